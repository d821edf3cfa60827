/*
 * Turns numeric codes and byte sizes into display text, converts between partition type bytes and
 * file system codes, and fills buffers with a pattern or pseudo-random bytes. The text functions
 * keep no state and answer unexpected codes with an empty string, "Unknown" or the plain number.
 * The random functions share one seed under a mutex; FillBytes draws from RandomByte whenever it
 * has no usable pattern. Calling SeedRandom first makes the sequence repeatable, otherwise the
 * first draw takes the clock.
 */
#include "kernel/core/KNames.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "kernel/core/KMessageTable.h"

namespace {

CKString Ascii(const char *text) { return CKString::FromAnsi(text); }

CKString RightAligned(long long value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*lld", width, value);
  return Ascii(buf);
}

}  // namespace

CKString KernelMessage(int index) {
  if (index < 0 || index >= kKernelMessageCount) return CKString();
  return CKString(kKernelMessages[index]);
}

// Matches one single-bit code at a time; a combined mask such as fsFAT16 | fsFAT32 (12) gives
// "Unknown".
CKString FileSystemName(u8 fs) {
  switch (fs) {
    case fsUnallocated: return Ascii("Unallocated");
    case fsExtended: return Ascii("Extended");
    case fsFAT12: return Ascii("FAT12");
    case fsFAT16: return Ascii("FAT16");
    case fsFAT32: return Ascii("FAT32");
    case fsNTFS: return Ascii("NTFS");
    case fsCDFS: return Ascii("CDFS");
    case fsUDF: return Ascii("UDF");
    case fsDynamic: return Ascii("Dynamic");
    default: return Ascii("Unknown");
  }
}

CKString DeviceTypeName(u8 type) {
  // Indexed directly by eDeviceType, so the order must follow that enum; values from 12 up fall
  // outside.
  static const char *const kNames[] = {"Local Disk", "Floppy Disk", "Hard Disk", "Removable Disk",
                                       "CDRom Drive", "Remote Disk", "RamDisk",   "Dynamic",
                                       "Image",       "Backup",      "Hard Raid", "Virtual"};
  return type < sizeof kNames / sizeof kNames[0] ? Ascii(kNames[type]) : Ascii("Unknown");
}

CKString QualityName(u8 quality) {
  static const char *const kNames[] = {"Very Bad", "Bad", "Poor", "Not Bad", "Acceptable", "Good", "Very Good", "Excellent"};
  // Quality codes start at 1, hence the shift by one; 0 is "Unknown".
  return (quality >= 1 && quality <= 8) ? Ascii(kNames[quality - 1]) : Ascii("Unknown");
}

CKString ErrorText(u16 error) {
  switch (error) {
    case 1: return Ascii("incorrect function");
    case 2: return Ascii("the system cannot find the file specified");
    case 3: return Ascii("the system cannot find the path specified");
    case 5: return Ascii("access is denied");
    case 6: return Ascii("the handle is invalid");
    case 13: return Ascii("the data is invalid");
    case 15: return Ascii("the system cannot find the drive specified");
    case 21: return Ascii("the device is not ready");
    case 23: return Ascii("data error (cyclic redundancy check)");
    case 27: return Ascii("the drive cannot find the sector requested");
    case 38: return Ascii("reached the end of the file");
    case 80: return Ascii("the file exists");
    case 112: return Ascii("the disk is full");
    case 122: return Ascii("the data area passed to a system call is too small");
    case 123: return Ascii("the filename, directory name, or volume label syntax is incorrect");
    case 145: return Ascii("the directory is not empty");
    case 206: return Ascii("the filename or extension is too long");
    case 0xFFFF: return Ascii("unknown");
    // Codes without a text still show their number, for example 19 gives "19".
    default: return Ascii(std::to_string(error).c_str());
  }
}

// Each result is eight characters wide, so sizes line up in a column: 999 gives "  999 B " and
// 1536 gives "1.500 KB". Negative values take the byte branch.
CKString SizeText(i64 n) {
  if (n < 1000) {
    CKString s = RightAligned(n, 5);
    s.Append(u" B ");
    return s;
  }
  static const char kUnits[] = {'K', 'M', 'G', 'T'};
  int unit = 0;
  double x = double(n) / 1024.0;
  // The half anticipates rounding: a value of 999.5 or more would need four whole digits, so it
  // moves to the next unit, up to T.
  while (x + 0.5 >= 1000.0 && unit < 3) {
    x /= 1024.0;
    ++unit;
  }
  // Still too large in T: show whole units, with the fraction cut off by the shift.
  if (x + 0.5 >= 1000.0) {
    CKString s = RightAligned(n >> 40, 5);
    s.Append(u" TB");
    return s;
  }
  double y = x + 0.5;
  // d is the number of whole digits, and the scaling leaves 4 - d decimals, so v never exceeds
  // four digits.
  int d = y < 10 ? 1 : (y < 100 ? 2 : 3);
  for (int i = 0; i < 4 - d; ++i) x *= 10;
  long long v = static_cast<long long>(x + 0.5);
  // Adding 100001 forces exactly six digits, keeping leading zeros: 1.5 scales to 1500 and becomes
  // "115001". The loop below moves the whole digits left over the leading 1 and sets the point,
  // "1.5001", then the last digit becomes a blank.
  std::string text = std::to_string(v * 10 + 100001);
  text += kUnits[unit];
  text += 'B';
  for (int pos = 0; pos < d; ++pos) {
    text[pos] = text[pos + 1];
    text[pos + 1] = '.';
  }
  text[5] = ' ';
  return Ascii(text.c_str());
}

u8 FileSystemFromType(u8 typeByte) {
  switch (typeByte) {
    case 0x00: return fsUnallocated;
    case 0x01: return fsFAT12;
    case 0x04:
    case 0x06:
    case 0x0E: return fsFAT16;
    case 0x05:
    case 0x0F: return fsExtended;
    case 0x07:
    case 0x27: return fsNTFS;
    case 0x0B:
    case 0x0C: return fsFAT32;
    case 0x42: return fsDynamic;
    default: return fsUnknown;
  }
}

// Not an exact inverse of FileSystemFromType: 0x04 and 0x0E both come back as 0x06, and 0x27 as
// 0x07. Keep the original byte where it matters.
u8 TypeFromFileSystem(u8 fs, bool masterRecord) {
  switch (fs) {
    case fsExtended: return masterRecord ? 0x0F : 0x05;
    case fsFAT12: return 0x01;
    case fsFAT16: return 0x06;
    case fsFAT32: return masterRecord ? 0x0C : 0x0B;
    case fsNTFS: return 0x07;
    case fsUDF: return 0x06;
    case fsUnknown: return 0xFF;
    default: return 0;
  }
}

namespace {
// Guards both the seed and its flag; it is not recursive, so a holder must not call RandomByte or
// SeedRandom.
std::mutex g_randomLock;
bool g_seeded = false;
u32 g_seed = 0;
}  // namespace

void SeedRandom(u32 seed) {
  std::lock_guard<std::mutex> lock(g_randomLock);
  g_seed = seed;
  g_seeded = true;
}

u8 RandomByte() {
  std::lock_guard<std::mutex> lock(g_randomLock);
  if (!g_seeded) {
    g_seed = u32(std::time(nullptr));
    g_seeded = true;
  }
  // Unsigned arithmetic wraps modulo 2^32 by design; the byte returned comes from bits 16 to 23,
  // as the low bits of such a generator repeat quickly.
  g_seed = g_seed * 214013u + 2531011u;
  return u8(g_seed >> 16);
}

void FillBytes(u8 *buffer, size_t length, const u8 *pattern, size_t patternLength) {
  if (!buffer) return;
  // Only the first four pattern bytes are used; a longer pattern is cut, not rejected.
  if (patternLength > 4) patternLength = 4;
  for (size_t i = 0; i < length; ++i) buffer[i] = (patternLength && pattern) ? pattern[i % patternLength] : RandomByte();
}
