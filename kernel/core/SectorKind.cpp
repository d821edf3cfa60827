/*
 * Maps each sector kind to a fixed English phrase in static storage, so callers need not free it.
 */
#include "kernel/core/SectorKind.h"

const char *SectorKindName(eSectorKind kind) {
  switch (kind) {
    case eSectorKind::masterBootRecord: return "master boot record";
    case eSectorKind::extendedBootRecord: return "extended boot record";
    case eSectorKind::clearedFirstSector: return "first sector cleared";
    case eSectorKind::savedSector: return "saved sector";
    case eSectorKind::bootSector: return "boot sector";
    case eSectorKind::gptHeader: return "GPT header";
    case eSectorKind::gptHeaderCopy: return "GPT header (copy)";
    case eSectorKind::gptEntries: return "GPT entries";
    case eSectorKind::gptEntriesCopy: return "GPT entries (copy)";
  }
  // The switch covers every enumerator, so only a value cast from outside the enumeration gets
  // here.
  return "sector";
}
