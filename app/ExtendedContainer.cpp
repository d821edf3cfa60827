#include "app/ExtendedContainer.h"

#include <memory>

#include "kernel/core/Interfaces.h"
#include "kernel/filesystems/DriveInterfaces.h"

namespace {

// The room in front of a logical drive on a disk that reports no tracks.
constexpr u64 kDefaultGap = 63;

// The layout as the request shows it: where the drive and the other found partitions
// start.
eLayoutAlignment LayoutOfRequest(const sContainerRequest &r) {
  sLayoutEvidence e;
  e.heads = r.heads;
  e.sectorsPerTrack = r.sectorsPerTrack;
  e.starts.push_back(r.driveStart);
  for (const sSectorArea &o : r.occupied) e.starts.push_back(o.start);
  return DetectLayoutAlignment(e);
}

}  // namespace

bool ContainerOffered(u64 hiddenSectors, u64 driveStart, bool diskHasExtended) {
  return hiddenSectors != driveStart && !diskHasExtended;
}

bool ContainerCheckedByDefault(u64 hiddenSectors, u64 driveStart, bool diskHasExtended) {
  return ContainerOffered(hiddenSectors, driveStart, diskHasExtended) && driveStart != 63;
}

std::optional<sSectorArea> ComputeContainer(const sContainerRequest &r) {
  // Places that run past the last sector number are garbage, not disks.
  if (r.driveSectors == 0 || r.driveStart == 0 || r.driveSectors > ~u64(0) - r.driveStart) return std::nullopt;
  const u64 driveEnd = r.driveStart + r.driveSectors;
  const sSectorArea *area = nullptr;
  for (const sSectorArea &a : r.unallocated) {
    if (a.sectors > ~u64(0) - a.start) continue;
    if (a.start <= r.driveStart && a.start + a.sectors >= driveEnd) {
      area = &a;
      break;
    }
  }
  if (!area) return std::nullopt;
  const u64 areaEnd = area->start + area->sectors;
  auto occupied = [&](u64 sector) {
    for (const sSectorArea &o : r.occupied)
      if (o.sectors <= ~u64(0) - o.start && sector >= o.start && sector < o.End()) return true;
    return false;
  };

  u64 start = area->start, end = areaEnd;
  if (!r.useAllUnallocated) {
    const eLayoutAlignment alignment = r.alignment ? *r.alignment : LayoutOfRequest(r);
    const u64 unit = r.sectorsPerTrack || alignment == eLayoutAlignment::mebibyte
                         ? AlignmentUnit(alignment, r.sectorsPerTrack)
                         : kDefaultGap;
    // Hidden sectors name the old extended boot record only when they point just in
    // front of the drive, at a sector nothing else holds.
    const u64 h = r.hiddenSectors;
    const bool named = h != 0 && h <= unit && h <= r.driveStart && r.driveStart - h >= area->start &&
                       !occupied(r.driveStart - h);
    const u64 gap = named ? h : unit;
    // A gap larger than the drive's start would wrap below sector 0: the container then
    // starts with the area.
    if (gap <= r.driveStart && r.driveStart - gap >= area->start) start = r.driveStart - gap;
    // The end: on the layout's next boundary, else on whole tracks from the start; never
    // past the area nor into another found partition behind the drive.
    if (alignment != eLayoutAlignment::none) {
      end = BoundaryAtOrAfter(driveEnd, alignment, r.heads, r.sectorsPerTrack);
    } else if (r.sectorsPerTrack) {
      const u64 size = driveEnd - start;
      const u64 tracks = size / r.sectorsPerTrack + (size % r.sectorsPerTrack ? 1 : 0);
      end = tracks > (~u64(0) - start) / r.sectorsPerTrack ? ~u64(0) : start + tracks * r.sectorsPerTrack;
    } else {
      end = driveEnd;
    }
    for (const sSectorArea &o : r.occupied)
      if (o.sectors <= ~u64(0) - o.start && o.start >= driveEnd && o.start < end) end = o.start;
    if (end > areaEnd) end = areaEnd;
  }
  // Sector 0 holds the master boot record: the container moves one track in (one
  // sector on a disk without tracks), keeping its end.
  if (start == 0) start = r.sectorsPerTrack && r.sectorsPerTrack < r.driveStart ? r.sectorsPerTrack : 1;
  // The first sector is written (the extended boot record): past any other found
  // partition it would fall in, which then stays outside the container.
  for (bool moved = true; moved;) {
    moved = false;
    for (const sSectorArea &o : r.occupied) {
      if (o.sectors > ~u64(0) - o.start || start < o.start || start >= o.End()) continue;
      start = o.End();
      moved = true;
    }
  }
  // The container's first sector is its extended boot record, in front of the drive.
  if (start >= r.driveStart || end < driveEnd) return std::nullopt;
  return sSectorArea{start, end - start};
}

bool DiskHasExtended(Device &device) {
  const u8 filter = pfPrimary | pfInTable;
  const u32 count = device.GetPartitionCount(filter);
  for (u32 i = 0; i < count; ++i) {
    std::unique_ptr<Part> part(device.GetPartition(i, filter));
    if (part && part->GetFileSystem() == fsExtended) return true;
  }
  return false;
}

sContainerRequest ContainerRequestFor(Device &device, Drive &drive, bool useAllUnallocated, bool keepVolumeSize) {
  sContainerRequest r;
  r.driveStart = drive.GetStartSector();
  r.driveSectors = drive.GetPartitionSectors();
  r.hiddenSectors = drive.GetHiddenSectors();
  r.sectorsPerTrack = device.GetSectorsPerTrack();
  r.heads = device.GetHeads();
  sFoundEntry entry;
  if (device.GetFoundEntry(&drive, entry)) {
    r.alignment = entry.alignment;
    if (!keepVolumeSize && entry.entrySectors >= r.driveSectors) r.driveSectors = entry.entrySectors;
  }
  r.useAllUnallocated = useAllUnallocated;
  const u8 filter = pfUnallocated | pfInTable;
  const u32 count = device.GetPartitionCount(filter);
  for (u32 i = 0; i < count; ++i) {
    std::unique_ptr<Part> part(device.GetPartition(i, filter));
    if (part && part->GetFileSystem() == fsUnallocated)
      r.unallocated.push_back({part->GetStartSector(), part->GetSectorCount()});
  }
  std::vector<sSectorSpan> found;
  device.GetFoundAreas(found);
  const sSectorSpan self{r.driveStart, r.driveSectors};
  for (const sSectorSpan &f : found)
    if (!f.Overlaps(self)) r.occupied.push_back({f.start, f.count});
  return r;
}
