/*
 * Decides whether a found partition is listed. The overloads narrow down to one test on plain
 * values: the shortest supplies the process-wide settings, the next reads file system and size
 * from the drive, and the last applies the rules.
 */
#include "app/FoundFilter.h"

#include <cctype>

#include "kernel/filesystems/DriveInterfaces.h"

sFoundFilter &FoundFilterSettings() {
  static sFoundFilter settings;
  return settings;
}

bool PassesFilter(const sFoundFilter &f, u8 fs, u64 bytes, u8 quality, u32 evidence) {
  if ((fs == fsFAT12 && !f.showFat12) || (fs == fsFAT16 && !f.showFat16) || (fs == fsFAT32 && !f.showFat32) ||
      (fs == fsNTFS && !f.showNtfs))
    return false;
  if (f.sizeLimit) {
    // Rounds down: 1.5 MiB counts as 1 and passes a limit of 1 to 1.
    i64 mib = i64(bytes / 1048576);
    if (mib < f.sizeFromMiB || mib > f.sizeToMiB) return false;
  }
  if (!f.basic) {
    u32 mask = fs == fsNTFS ? f.ntfsMask : f.fatMask;
    // An empty mask lets everything through; mask 0x005 rejects evidence 0x004.
    return (evidence & mask) == mask;
  }
  if (quality >= 1 && quality <= 8) return f.quality[quality - 1];
  return true;
}

bool PassesFilter(const sFoundFilter &f, Drive *drive, u8 quality, u32 evidence) {
  if (!drive) return false;
  return PassesFilter(f, drive->GetFileSystem(), drive->GetTotalSectors() * drive->GetBytesPerSector(), quality,
                      evidence);
}

bool PassesFilter(Drive *drive, u8 quality, u32 evidence) {
  return PassesFilter(FoundFilterSettings(), drive, quality, evidence);
}

i32 ReadFilterNumber(const std::string &text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  i64 value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping after each digit keeps a long number from overflowing, so "-9999999999" gives
    // -2147483647.
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  }
  return i32(negative ? -value : value);
}
