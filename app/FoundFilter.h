// Which found partitions a SuperScan result lists: by file system, by size in MiB, and
// either by quality grade (basic) or by evidence flags that must all be present
// (advanced, one mask for NTFS drives and one for every other drive). One process-wide
// set of settings, changed only by the filter dialog and never saved.
#pragma once
#include <string>

#include "kernel/core/KTypes.h"

class Drive;

struct sFoundFilter {
  bool showFat12 = true, showFat16 = true, showFat32 = true, showNtfs = true;
  bool sizeLimit = false;
  i32 sizeFromMiB = 0;
  i32 sizeToMiB = 999999;
  bool quality[8] = {true, true, true, true, true, true, true, true};  // grade 1 .. 8
  bool basic = true;
  u32 ntfsMask = 0;
  u32 fatMask = 0;
};

// The process-wide settings.
sFoundFilter &FoundFilterSettings();

// The test, in this order: a drive must exist; its file system must be shown; with the
// size limit, its size in whole MiB must lie within [from, to]; advanced filtering wants
// every bit of the drive's mask in the evidence; basic filtering wants the grade's flag
// (a grade outside 1-8 always passes).
bool PassesFilter(const sFoundFilter &filter, Drive *drive, u8 quality, u32 evidence);
bool PassesFilter(Drive *drive, u8 quality, u32 evidence);

// The filter's parts as one place applies them to a size in bytes and a file-system code
// (for callers that know the partition but have not opened its drive).
bool PassesFilter(const sFoundFilter &filter, u8 fileSystem, u64 bytes, u8 quality, u32 evidence);

// How the edit boxes read a number: leading blanks and a sign, digits up to the first
// other character; no digits give 0.
i32 ReadFilterNumber(const std::string &text);
