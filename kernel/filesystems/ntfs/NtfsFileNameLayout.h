#pragma once
#include <cstddef>

// Offsets of a $FILE_NAME value. A folder's index key is the same bytes, so the index
// code reads its keys through these too.
namespace ntfsname {
inline constexpr size_t kParent = 0, kCreated = 8, kModified = 16, kChanged = 24, kAccessed = 32, kAllocated = 40,
                        kDataSize = 48, kFlags = 56, kNameLength = 64, kNamespace = 65, kName = 66;
// The namespace byte of a name kept only as the short (8.3) form of another.
inline constexpr unsigned char kDosNamespace = 2;
}  // namespace ntfsname
