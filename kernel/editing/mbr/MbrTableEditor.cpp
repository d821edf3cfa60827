/*
 * Carries out partition changes on a disk with a master boot record. Primary entries are changed
 * in a copy of sector 0 through the MbrEdit functions; logical partitions are collected from the
 * device's records and handed to PlanChain, whose sectors are then written. A type change patches
 * its single byte directly. Creating or resizing the extended container writes the chain before
 * sector 0, so a refused plan leaves the table alone. Refusals return early; once the table is
 * written, the operation ends in the table editor's Finish.
 */
#include "kernel/editing/mbr/MbrTableEditor.h"

#include <algorithm>

#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/editing/CKTableEditor.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/editing/mbr/MbrEdit.h"

namespace {

bool HoldsFileSystem(const CKPartition *r) { return r->FileSystem() != fsUnallocated; }

bool IsExtendedType(u8 type) { return FileSystemFromType(type) == fsExtended; }

// Depends on the order of the file system numbers: everything up to and including fsExtended is
// refused, and fsDynamic as well.
bool TypeCanBoot(u8 type) {
  const u8 fs = FileSystemFromType(type);
  return fs > fsExtended && fs != fsDynamic;
}

ByteView View(const tSector &s) { return ByteView(s.data(), s.size()); }

}  // namespace

CKMbrTableEditor::CKMbrTableEditor(CKTableEditor &edit) : edit_(edit), device_(edit.Device()) {}

// ---- the chain of extended boot records ----------------------------------------

u8 CKMbrTableEditor::WriteChain(const std::vector<sChainSector> &chain) {
  // Tail first: a record is written before anything links to it, so a failure part-way
  // leaves the old chain standing rather than a link into unwritten space.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    tSector present{};
    // A record already on disk with the same bytes is not written again. A newly placed sector is
    // written without this comparison, and a failed read also leads to a write.
    if (!it->placed && edit_.ReadTable(it->sector, present) == kEditDone && present == it->bytes) continue;
    if (edit_.WriteTable(it->sector, it->bytes, eSectorKind::extendedBootRecord) != kEditDone) return kEditWriteFailed;
  }
  return kEditDone;
}

CKPartition *CKMbrTableEditor::ExtendedRecord() const {
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    CKPartition *r = device_.Record(i);
    if (r->IsExtended() && r->IsPrimary() && !r->IsFound()) return r;
  }
  return nullptr;
}

// Collects the logical partitions that the table holds now. The record passed as except is left
// out by pointer, which is how a deletion drops it from the new chain; nullptr keeps them all.
std::vector<sLogicalEntry> CKMbrTableEditor::LogicalEntries(const CKPartition *except) const {
  std::vector<sLogicalEntry> list;
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    const CKPartition *r = device_.Record(i);
    if (r == except || r->IsPrimary() || r->IsFound() || !HoldsFileSystem(r)) continue;
    sLogicalEntry e;
    e.start = r->StartSector();
    e.count = r->SectorCount();
    e.type = r->TypeByte();
    e.status = r->IsActive() ? 0x80 : 0;
    // Passing on the present record sector lets the planner leave that record where it stands.
    e.tableSector = r->TableSector();
    list.push_back(e);
  }
  return list;
}

std::vector<sSectorRange> CKMbrTableEditor::OccupiedOutsideChain(u64 newStart, u64 newSectors) const {
  std::vector<sSectorRange> ranges;
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    const CKPartition *r = device_.Record(i);
    // Logical partitions already in the table are skipped because the planner receives them as its
    // list, and the container because the records must lie inside it.
    if (!HoldsFileSystem(r) || r->IsExtended() || (!r->IsPrimary() && !r->IsFound())) continue;
    // A found partition that is the one being entered does not block its own record.
    const bool overlapsNew = r->StartSector() < newStart + newSectors && newStart < r->EndSector();
    if (r->IsFound() && overlapsNew) continue;
    ranges.push_back({r->StartSector(), r->SectorCount()});
  }
  // What a scan holds found is occupied too, unless it is what is being entered.
  for (const sSectorSpan &f : device_.FoundAreas()) {
    const bool overlapsNew = f.start < newStart + newSectors && newStart < f.End();
    if (!overlapsNew) ranges.push_back({f.start, f.count});
  }
  return ranges;
}

u8 CKMbrTableEditor::RebuildChain(u64 extendedStart, u64 extendedSectors, std::vector<sLogicalEntry> logicals) {
  sChainInput in;
  in.extendedStart = extendedStart;
  in.extendedCount = extendedSectors;
  in.geometry = edit_.Geometry();
  in.logicals = std::move(logicals);
  // The span runs from the lowest start to the highest end: logicals at 2048 to 4096 and 8192 to
  // 10240 give start 2048 and 8192 sectors. Without logicals it is 0 and 0, which overlaps
  // nothing, so no found area is left out.
  u64 lo = kNotSet, hi = 0;
  for (const sLogicalEntry &e : in.logicals) {
    lo = std::min(lo, e.start);
    hi = std::max(hi, e.start + e.count);
  }
  in.occupied = OccupiedOutsideChain(lo == kNotSet ? 0 : lo, lo == kNotSet ? 0 : hi - lo);
  std::vector<sChainSector> chain;
  // The plan is complete before WriteChain writes its first sector, so a refusal here leaves the
  // disk unchanged.
  const u8 status = PlanChain(in, chain);
  if (status != kEditDone) return status;
  return WriteChain(chain);
}

// ---- operations ----------------------------------------------------------------

u8 CKMbrTableEditor::RecoverPartition(u64 s, u64 n, u8 f, u8 t, bool skipAlignment, bool clearFirst, u8 letter) {
  u8 status = edit_.CommonPreconditions();
  if (status != kEditDone) return status;
  const u64 total = device_.TotalSectors();
  // Testing s against total first keeps total - s from wrapping, and comparing n with that
  // difference avoids an overflow in s + n.
  if (n == 0 || s >= total || n > total - s) return kEditOutOfDisk;
  // The last sector must fit the limit too, even when start and count each fit alone.
  if (s > kMaxTableField || n > kMaxTableField || s + n - 1 > kMaxTableField) return kEditOutOfDisk;
  if (!skipAlignment) {
    const u64 spt = edit_.Geometry().sectorsPerTrack, cylinder = spt * edit_.Geometry().heads;
    // The start must lie on a track boundary and the end on a cylinder boundary. With 63 sectors
    // and 255 heads a cylinder is 16065 sectors: start 63 with 16002 sectors passes, while start
    // 2048 leaves a remainder of 32 and is refused.
    if (s % spt != 0 || (s + n) % cylinder != 0) return kEditNotAligned;
  }
  if (f == fsUnallocated) return kEditNotAligned;
  if (s == 0) return kEditOverlaps;

  CKPartition *extended = ExtendedRecord();
  const CKPartition *gap = RecordHolding(device_, s, n, edit_.WidenEmptyDisk());
  if (!gap || HoldsFileSystem(gap)) return kEditOverlaps;

  // The free area that holds the range decides where the partition goes: a primary one leads to an
  // entry in sector 0, any other to the chain.
  if (gap->IsPrimary()) {
    if (f == fsExtended && extended) return kEditExtendedExists;
    tSector mbr{};
    if (edit_.ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
    // A type byte given by the caller wins; 0 means it is derived from the file system.
    const u8 type = t ? t : TypeFromFileSystem(f, true);
    if (type == 0) return kEditNotAligned;
    // Only the buffer changes here, so a full table is refused before RebuildChain writes
    // anything.
    status = InsertPrimaryEntry(mbr, 0, type, s, n, edit_.Geometry());
    if (status != kEditDone) return status;
    if (f == fsExtended) {
      // The new container starts with an empty extended boot record; check it first.
      status = RebuildChain(s, n, {});
      if (status != kEditDone) return status;
    }
    // Written last: until then no entry points to the new container.
    if (edit_.WriteTable(0, mbr, eSectorKind::masterBootRecord) != kEditDone) return kEditWriteFailed;
  } else {
    if (f == fsExtended) return kEditExtendedExists;
    if (!extended) return kEditBadExtended;
    const u8 type = t ? t : TypeFromFileSystem(f, false);
    if (type == 0) return kEditNotAligned;
    std::vector<sLogicalEntry> list = LogicalEntries(nullptr);
    // kNotSet marks a partition without a record, so the planner chooses a sector for it.
    list.push_back({s, n, type, 0, kNotSet});
    status = RebuildChain(extended->StartSector(), extended->SectorCount(), list);
    if (status != kEditDone) return status;
  }
  u8 result = kEditDone;
  // The first sector of a new container has just received its empty boot record, so it must not be
  // cleared. A failure here only changes the result, because the partition is already in the table
  // and Finish must still run.
  if (clearFirst && f != fsExtended) {
    tSector zero{};
    if (edit_.WriteTable(s, zero, eSectorKind::clearedFirstSector) != kEditDone) result = kEditWriteFailed;
  }
  return edit_.Finish(result, s, letter);
}

u8 CKMbrTableEditor::SetActive(u64 start) {
  u8 status = edit_.CommonPreconditions();
  if (status != kEditDone) return status;
  tSector mbr{};
  if (edit_.ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
  // Only sector 0 is searched, so a logical partition's start normally gives kEditNoEntry. A start
  // of kNotSet clears the flags.
  status = MarkActiveEntry(mbr, start, TypeCanBoot);
  if (status != kEditDone) return status;
  if (edit_.WriteTable(0, mbr, eSectorKind::masterBootRecord) != kEditDone) return kEditWriteFailed;
  return edit_.Finish(kEditDone, start, kNoLetter);
}

u8 CKMbrTableEditor::SetPartitionType(u64 start, u8 fs, u8 t) {
  if (!device_.HasMedia()) return kEditNoMedium;
  if (device_.BytesPerSector() != kSectorBytes || edit_.IsGuidDisk()) return kEditNotSupported;
  const CKPartition *record = nullptr;
  for (u32 i = 0; i < device_.RecordCount() && !record; ++i) {
    const CKPartition *r = device_.Record(i);
    if (!r->IsFound() && HoldsFileSystem(r) && r->StartSector() == start) record = r;
  }
  if (!record) return kEditNoEntry;
  const u8 type = t ? t : TypeFromFileSystem(fs, record->IsPrimary());
  if (type == 0) return kEditNotAligned;
  // A logical entry must never become a link, nor a data entry the extended partition.
  if (IsExtendedType(type) != record->IsExtended()) return kEditNotAligned;
  tSector table{};
  if (edit_.ReadTable(record->TableSector(), table) != kEditDone) return kEditReadFailed;
  for (size_t i = 0; i < kEntryCount; ++i) {
    const sTableEntry e = ReadEntry(View(table), i);
    // Data entries count from the sector that holds them: in a record at sector 2048, a stored
    // start of 2048 means sector 4096. In sector 0 the sum is the stored start itself.
    if (e.type == 0 || record->TableSector() + e.start != start) continue;
    // A link counts from the container's start instead, so its sum could match by chance, and
    // changing its type would break the chain.
    if (!record->IsPrimary() && IsExtendedType(e.type)) continue;
    table[kEntryTableOffset + i * kEntryBytes + 4] = type;
    const eSectorKind kind = record->IsPrimary() ? eSectorKind::masterBootRecord : eSectorKind::extendedBootRecord;
    if (edit_.WriteTable(record->TableSector(), table, kind) != kEditDone) return kEditWriteFailed;
    return edit_.Finish(kEditDone, start, kNoLetter);
  }
  return kEditNoEntry;
}

u8 CKMbrTableEditor::DeletePartition(u64 start) {
  u8 status = edit_.CommonPreconditions();
  if (status != kEditDone) return status;
  const CKPartition *record = TableRecordAt(device_, start);
  if (!record || !HoldsFileSystem(record)) return kEditNoEntry;
  // Without force, a container that still holds logical partitions is refused.
  if (record->IsExtended()) return DeleteExtended(false);
  u8 result = kEditDone;
  if (record->IsPrimary()) {
    tSector mbr{};
    if (edit_.ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
    status = RemovePrimaryEntry(mbr, start);
    if (status != kEditDone) return status;
    if (edit_.WriteTable(0, mbr, eSectorKind::masterBootRecord) != kEditDone) return kEditWriteFailed;
  } else {
    const CKPartition *extended = ExtendedRecord();
    if (!extended) return kEditBadExtended;
    // The remaining records are linked past the deleted one. If no logical is left, the plan is a
    // single empty record at the container's start.
    status = RebuildChain(extended->StartSector(), extended->SectorCount(), LogicalEntries(record));
    if (status != kEditDone) return status;
  }
  // The letter is released only after the table is written and never in a dry run. A failure is
  // reported although the partition is already gone from the table.
  if (!edit_.DryRun() && record->OwnLetter() < 26 && device_.ReleaseLetter(record->OwnLetter()) != 0)
    result = kEditLetterFailed;
  return edit_.Finish(result, start, kNoLetter);
}

u8 CKMbrTableEditor::DeleteExtended(bool force) {
  u8 status = edit_.CommonPreconditions();
  if (status != kEditDone) return status;
  tSector mbr{};
  if (edit_.ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
  status = RemoveFirstEntryOfType(mbr, IsExtendedType);
  if (status != kEditDone) return status;
  // The entry has so far been removed only from the buffer, so returning here changes nothing on
  // disk. With force the logical partitions go with the container; their boot records are not
  // overwritten.
  if (!force && !LogicalEntries(nullptr).empty()) return kEditOverlaps;
  if (edit_.WriteTable(0, mbr, eSectorKind::masterBootRecord) != kEditDone) return kEditWriteFailed;
  return edit_.Finish(kEditDone, 0, kNoLetter);
}

u8 CKMbrTableEditor::ResizeExtended(u64 s, u64 n, bool skipAlignment) {
  u8 status = edit_.CommonPreconditions();
  if (status != kEditDone) return status;
  const u64 total = device_.TotalSectors();
  if (n == 0 || s == 0 || s >= total || n > total - s) return kEditOutOfDisk;
  if (s > kMaxTableField || n > kMaxTableField || s + n - 1 > kMaxTableField) return kEditOutOfDisk;
  if (!skipAlignment) {
    const u64 spt = edit_.Geometry().sectorsPerTrack, cylinder = spt * edit_.Geometry().heads;
    if (s % spt != 0 || (s + n) % cylinder != 0) return kEditNotAligned;
  }
  const CKPartition *extended = ExtendedRecord();
  if (!extended || extended->StartSector() == 0) return kEditNoEntry;
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    const CKPartition *r = device_.Record(i);
    if (r->IsFound() || !HoldsFileSystem(r) || r->IsExtended()) continue;
    // A logical must start after the container's first sector, which is kept for the head of the
    // chain: in a container at 2048 it may start at 2049 at the earliest. A primary partition must
    // lie wholly outside, though it may touch either end.
    const bool inside = r->StartSector() > s && r->EndSector() <= s + n;
    const bool outside = r->EndSector() <= s || r->StartSector() >= s + n;
    if (r->IsPrimary() ? !outside : !inside) return kEditBadExtended;
  }
  tSector mbr{};
  if (edit_.ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
  // The type becomes 0x0F whatever extended type the entry had before.
  status = ReplacePrimaryRange(mbr, extended->StartSector(), 0x0F, s, n, edit_.Geometry());
  if (status != kEditDone) return status;
  // The chain is checked before the table changes: the new head must be placeable.
  std::vector<sLogicalEntry> list = LogicalEntries(nullptr);
  // A record in the old head loses its place when the container moves; if it belongs to the first
  // logical, the planner puts it in the new head. Links count from the container's start, so they
  // change even in records that stay put.
  if (s != extended->StartSector()) {
    for (sLogicalEntry &e : list)
      if (e.tableSector == extended->StartSector()) e.tableSector = kNotSet;
  }
  status = RebuildChain(s, n, list);
  if (status != kEditDone) return status;
  if (edit_.WriteTable(0, mbr, eSectorKind::masterBootRecord) != kEditDone) return kEditWriteFailed;
  return edit_.Finish(kEditDone, s, kNoLetter);
}


// Adds nothing to the list and still reports success.
bool CKMbrTableEditor::ListTableSectors(std::vector<u64> &, std::string &) {
  // The extended boot records are listed with the records they hold.
  return true;
}
