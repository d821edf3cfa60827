// Names read from a disk made into names of a host folder. A name from a damaged or
// hostile volume may hold separators, "..", NUL or control characters, a device name
// Windows reserves, or more bytes than the target folder allows; what comes out is
// always one component that stays inside the folder it is created in.
#pragma once
#include <string>
#include <string_view>

#include "kernel/core/KTypes.h"

// The longest name any target gets, whatever its file system claims.
inline constexpr size_t kMaxHostName = 255;

// The longest name a target takes: in bytes of UTF-8 (host file systems) or in UTF-16
// units (NTFS and FAT long names, 255 each).
struct sNameLimit {
  size_t max = kMaxHostName;
  bool utf16 = false;
};

struct sHostName {
  std::string base;       // before the extension
  std::string extension;  // from the last "." on (a leading "." belongs to the base)
  std::string Joined() const { return base + extension; }
};

// The disk name as one safe component, split into base and extension.
sHostName SafeHostName(std::u16string_view diskName);

// The disk name as one component of a Windows file system written by the kernel: also
// none of the characters Win32 names refuse (":" would name a stream on NTFS).
sHostName SafeWin32Name(std::u16string_view diskName);

// base + suffix + extension within the limit (bytes when given as a number): the base
// is cut first (on a character boundary), then the extension when it alone is too long.
std::string FitHostName(const sHostName &name, std::string_view suffix, sNameLimit limit);
inline std::string FitHostName(const sHostName &name, std::string_view suffix, size_t nameMax) {
  return FitHostName(name, suffix, sNameLimit{nameMax, false});
}

// The name the n-th duplicate gets: base + "(0000n)" + extension.
std::string NumberedHostName(const sHostName &name, u32 n, sNameLimit limit);
inline std::string NumberedHostName(const sHostName &name, u32 n, size_t nameMax) {
  return NumberedHostName(name, n, sNameLimit{nameMax, false});
}
