#include "kernel/editing/FoundEntry.h"

#include <algorithm>

#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/editing/CKTableEditor.h"

namespace {

bool InTable(const CKPartition &r) { return !r.IsFound() && r.FileSystem() != fsUnallocated; }

bool Overlaps(u64 aStart, u64 aEnd, u64 bStart, u64 bEnd) { return aStart < bEnd && bStart < aEnd; }

bool IsFat(u8 fs) { return fs == fsFAT12 || fs == fsFAT16 || fs == fsFAT32; }

}  // namespace

eLayoutAlignment DiskLayoutAlignment(const CKDevice &device, const CKPartition *entering) {
  sLayoutEvidence e;
  e.heads = device.Heads();
  e.sectorsPerTrack = device.SectorsPerTrack();
  // Volumes count, not the extended partition: where it starts follows its first
  // logical drive's record, which may stand a track in front on any layout.
  for (u32 i = 0; i < device.RecordCount(); ++i) {
    const CKPartition *r = device.Record(i);
    if (InTable(*r) && !r->IsExtended()) e.starts.push_back(r->StartSector());
  }
  // Found volumes count by their starts, except those that lie over a table entry or
  // over the volume being entered: left over from an older layout, they tell nothing
  // about this one.
  for (const sSectorSpan &f : device.FoundAreas()) {
    if (f.count == 0 || f.count > ~u64(0) - f.start) continue;
    bool stale = entering && Overlaps(f.start, f.End(), entering->StartSector(), entering->EndSector());
    for (u32 i = 0; i < device.RecordCount() && !stale; ++i) {
      const CKPartition *r = device.Record(i);
      stale = InTable(*r) && !r->IsExtended() && Overlaps(f.start, f.End(), r->StartSector(), r->EndSector());
    }
    if (!stale) e.starts.push_back(f.start);
  }
  if (entering) e.starts.push_back(entering->StartSector());
  return DetectLayoutAlignment(e);
}

u64 FoundEntrySectors(const CKDevice &device, const CKPartition &found) {
  const u64 s = found.StartSector(), n = found.SectorCount();
  // NTFS keeps its boot-sector copy on the partition's last sector: its length is the
  // partition's already. A GUID disk has no cylinders and its own usable range.
  if (!IsFat(found.FileSystem()) || device.GptHeaderSector() != kNotSet) return n;
  const u64 total = device.TotalSectors();
  if (n == 0 || s >= total || n > total - s) return n;
  const CKPartition *holder = RecordHolding(device, s, n, true);
  if (!holder || holder->FileSystem() != fsUnallocated) return n;
  const u64 end = s + n;
  u64 roomEnd = std::min(holder->EndSector(), total);
  // The extended boot records of the chain are occupied too (the free areas of an
  // extended partition reach up to a track before each logical drive).
  for (u32 i = 0; i < device.RecordCount(); ++i) {
    const CKPartition *r = device.Record(i);
    if (InTable(*r) && !r->IsPrimary() && r->TableSector() >= end) roomEnd = std::min(roomEnd, r->TableSector());
  }
  for (const sSectorSpan &f : device.FoundAreas()) {
    if (f.count == 0 || f.count > ~u64(0) - f.start) continue;
    if (f.start == s && f.count == n) continue;  // the volume itself
    if (f.start >= end) roomEnd = std::min(roomEnd, f.start);
    else if (f.End() > end) roomEnd = end;  // another volume runs on past this one's end
  }
  const eLayoutAlignment alignment = DiskLayoutAlignment(device, &found);
  return EntrySectorsOnBoundary(s, n, alignment, device.Heads(), device.SectorsPerTrack(), roomEnd);
}

u64 FoundRecordSector(const CKDevice &device, const CKPartition &found) {
  const u64 hidden = found.RelativeStart();
  const u64 unit = AlignmentUnit(DiskLayoutAlignment(device, &found), device.SectorsPerTrack());
  if (hidden == 0 || hidden > unit || found.TableSector() == 0) return kNotSet;
  return found.TableSector();
}
