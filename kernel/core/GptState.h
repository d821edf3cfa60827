// What a front end shows of a GUID partition table: both copies of its header as they
// stand on the disk, and which one the table is read from.
#pragma once
#include "kernel/core/CKString.h"
#include "kernel/core/KTypes.h"

struct sGptHeaderState {
  u64 sector = 0;          // where the header was looked for
  u16 error = 0;           // 0: sound; the read's error number, 13 (invalid) or 23 (CRC mismatch)
  bool arrayError = false;  // the error is that of its entry array (the header itself is sound)
  bool signature = false;   // "EFI PART" stands there: the fields below were read
  u32 revision = 0;
  u32 headerSize = 0;
  u32 headerCrc = 0;
  u64 myLba = 0;
  u64 alternateLba = 0;
  u64 firstUsable = 0;
  u64 lastUsable = 0;
  CKString diskGuid;  // "11111111-2222-3333-4444-555555555555"
  u64 entryArrayLba = 0;
  u32 entryCount = 0;
  u32 entrySize = 0;
  u32 entryArrayCrc = 0;
};

struct sGptState {
  sGptHeaderState primary;
  sGptHeaderState copy;
  bool primaryInUse = true;
  bool disagree = false;  // both sound, but they describe different tables
};
