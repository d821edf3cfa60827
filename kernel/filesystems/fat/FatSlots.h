// The 32-byte directory slot of FAT folders: field offsets and the name helpers shared
// by the reader and the writer.
#pragma once
#include <string>

#include "kernel/core/ByteReader.h"
#include "kernel/core/CKString.h"

inline constexpr u32 kSlotBytes = 32;
inline constexpr u32 kSlotsPerSector = 16;
inline constexpr u8 kSlotDeleted = 0xE5;
inline constexpr u8 kAttrLongName = 0x0F;
// The most long-name slots one name may take (13 characters each): 273 characters.
inline constexpr u32 kMaxLongNameSlots = 21;
inline constexpr u32 kMaxLongNameChars = kMaxLongNameSlots * 13;

namespace fatslot {
inline constexpr size_t kName = 0, kExt = 8, kAttr = 11, kCase = 12, kCreatedTime = 14, kCreatedDate = 16,
                        kAccessedDate = 18, kClusterHigh = 20, kModifiedTime = 22, kModifiedDate = 24,
                        kClusterLow = 26, kSize = 28;
inline constexpr size_t kShortNameBytes = 11;  // base and extension, blank-padded
inline constexpr u8 kLowerCaseBase = 0x08, kLowerCaseExt = 0x10;  // bits of kCase
}

// A long-name slot: 13 UTF-16 characters in three runs around the fields a short slot
// has at the same places (the attribute, and a zero first cluster).
namespace lfnslot {
inline constexpr size_t kOrdinal = 0;   // u8: 1 next to the short slot, 0x40 on the last one
inline constexpr size_t kName1 = 1;     // 5 characters
inline constexpr size_t kAttr = 11;     // kAttrLongName
inline constexpr size_t kType = 12;     // u8, 0
inline constexpr size_t kChecksum = 13; // u8: ShortNameChecksum of the short slot's name
inline constexpr size_t kName2 = 14;    // 6 characters
inline constexpr size_t kCluster = 26;  // u16, 0
inline constexpr size_t kName3 = 28;    // 2 characters
inline constexpr u8 kLastOrdinal = 0x40;
inline constexpr size_t kChars = 13;
}  // namespace lfnslot

// The short name of a slot: base and extension with trailing blanks cut, bytes taken as
// ANSI; a deleted slot's first character shows as "_". With dot false the parts are
// joined without the "." (the volume label).
CKString SlotShortName(ByteView slot, bool deleted, bool dot);
// The short name as Windows NT shows a name that has no long name: byte 12 of the slot
// marks an all-lower-case base (0x08) or extension (0x10).
CKString SlotDisplayName(ByteView slot, bool deleted);
// Puts the characters of a long-name slot in front of `name`. Ordinals and checksums
// are not looked at: a deleted group (first byte 0xE5) keeps its characters.
void PrependLongNamePiece(ByteView slot, std::u16string &name);
// The standard rotate-right checksum of an 11-byte short name.
u8 ShortNameChecksum(const u8 *name11);
// "." or ".." slot with the folder attribute (the first 12 bytes).
bool IsDotSlot(ByteView slot, bool dotdot);
u64 SlotCluster(ByteView slot);
