/*
 * Edits the four-entry partition table of a boot sector held in memory; the caller reads and
 * writes the sector. The functions that return a status change the buffer only on the path to
 * kEditDone, so a refused call leaves it as it was. Searches go in table order and the first match
 * counts. Inserting or replacing sorts the entries afterwards, while removing closes the gap.
 */
#include "kernel/editing/mbr/MbrEdit.h"

#include <algorithm>
#include <cstring>

#include "kernel/editing/EditStatus.h"

namespace {

// For index 1 this moves entries 2 and 3 up by one, then clears entry 3, which would otherwise
// remain as a duplicate. For index 3 nothing moves. The ranges overlap, hence memmove.
void RemoveAt(tSector &mbr, size_t index) {
  u8 *table = mbr.data() + kEntryTableOffset;
  std::memmove(table + index * kEntryBytes, table + (index + 1) * kEntryBytes, (kEntryCount - 1 - index) * kEntryBytes);
  ClearEntry(mbr, kEntryCount - 1);
}

ByteView View(const tSector &s) { return ByteView(s.data(), s.size()); }

}  // namespace

u8 InsertPrimaryEntry(tSector &mbr, u8 status, u8 type, u64 start, u64 count, const sDiskGeometry &geometry) {
  if (start == 0) return kEditOverlaps;
  if (start > kMaxTableField || count == 0 || count > kMaxTableField) return kEditOutOfDisk;
  for (size_t i = 0; i < kEntryCount; ++i) {
    // An entry of type 0 with other bytes left in it counts as used here, although the searches
    // below skip it as empty.
    if (!EntryIsZero(View(mbr), i)) continue;
    sTableEntry e{status, type, u32(start), u32(count)};
    WriteEntry(mbr, i, e, start, geometry);
    SortEntriesByStart(mbr);
    return kEditDone;
  }
  return kEditNoEntry;
}

u8 RemovePrimaryEntry(tSector &mbr, u64 start) {
  if (start == 0 || start > kMaxTableField) return kEditNoEntry;
  for (size_t i = 0; i < kEntryCount; ++i) {
    const sTableEntry e = ReadEntry(View(mbr), i);
    if (e.type != 0 && e.start == start) {
      RemoveAt(mbr, i);
      return kEditDone;
    }
  }
  return kEditNoEntry;
}

u8 RemoveFirstEntryOfType(tSector &mbr, const std::function<bool(u8)> &typeMatches) {
  for (size_t i = 0; i < kEntryCount; ++i) {
    const sTableEntry e = ReadEntry(View(mbr), i);
    if (e.type != 0 && typeMatches(e.type)) {
      RemoveAt(mbr, i);
      return kEditDone;
    }
  }
  return kEditNoEntry;
}

u8 MarkActiveEntry(tSector &mbr, u64 start, const std::function<bool(u8)> &typeHoldsFileSystem) {
  // kEntryCount means no entry is chosen. With kNotSet the search is skipped, so the final loop
  // clears all four flags.
  size_t chosen = kEntryCount;
  if (start != kNotSet) {
    if (start > kMaxTableField) return kEditNoEntry;
    for (size_t i = 0; i < kEntryCount && chosen == kEntryCount; ++i) {
      const sTableEntry e = ReadEntry(View(mbr), i);
      if (e.type != 0 && e.start == start && typeHoldsFileSystem(e.type)) chosen = i;
    }
    if (chosen == kEntryCount) return kEditNoEntry;
  }
  for (size_t i = 0; i < kEntryCount; ++i)
    mbr[kEntryTableOffset + i * kEntryBytes] = i == chosen ? 0x80 : 0x00;
  return kEditDone;
}

u8 ReplacePrimaryRange(tSector &mbr, u64 oldStart, u8 type, u64 start, u64 count, const sDiskGeometry &geometry) {
  if (start == 0) return kEditOverlaps;
  if (start > kMaxTableField || count == 0 || count > kMaxTableField) return kEditOutOfDisk;
  for (size_t i = 0; i < kEntryCount; ++i) {
    sTableEntry e = ReadEntry(View(mbr), i);
    if (e.type == 0 || e.start != oldStart) continue;
    // The status byte read from the entry is kept, so an active flag survives the change.
    e.type = type;
    e.start = u32(start);
    e.count = u32(count);
    WriteEntry(mbr, i, e, start, geometry);
    SortEntriesByStart(mbr);
    return kEditDone;
  }
  return kEditNoEntry;
}

void ApplyMbrRepair(tSector &mbr, const sMbrRepair &repair) {
  if (repair.signature) ByteWriter(mbr.data(), mbr.size()).U32(kDiskSignatureOffset, *repair.signature);
  if (repair.clearTable) std::memset(mbr.data() + kEntryTableOffset, 0, kEntryCount * kEntryBytes);
  SetBootSignature(mbr);
}
