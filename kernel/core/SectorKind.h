// The kinds of sector an edit writes, and the words both front ends show for each.
#pragma once
#include "kernel/core/KTypes.h"

enum class eSectorKind : u8 {
  masterBootRecord,
  extendedBootRecord,
  clearedFirstSector,  // a recovered partition's first sector, zeroed on request
  savedSector,         // a sector a restore writes back
  bootSector,          // a boot sector or its copy, repaired before the table is written
  gptHeader,
  gptHeaderCopy,
  gptEntries,
  gptEntriesCopy,
};

// "master boot record", "extended boot record", ...
const char *SectorKindName(eSectorKind kind);
