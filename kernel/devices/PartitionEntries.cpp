#include "kernel/devices/PartitionEntries.h"

#include <algorithm>

void SortEntries(tPartInfoList &entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const _part_info &a, const _part_info &b) { return a.Start() < b.Start(); });
}

namespace {
_part_info Gap(u64 tableSector, u64 relativeStart, u64 size) {
  _part_info gap;
  gap.tableSector = tableSector;
  gap.relativeStart = relativeStart;
  gap.size = size;
  return gap;
}
// Damaged tables (overlapping primaries, an extended partition smaller than its chain)
// can put a computed gap over a partition; such a gap would invite a recovery over live
// data, so every gap loses the parts that any partition (other than the extended
// container) covers.
void ClipGaps(tPartInfoList &gaps, const tPartInfoList &entries) {
  for (const _part_info &live : entries) {
    if (live.fileSystem == 1 || live.size == 0) continue;
    tPartInfoList kept;
    for (const _part_info &g : gaps) {
      if (live.End() <= g.Start() || g.End() <= live.Start()) {
        kept.push_back(g);
        continue;
      }
      if (g.Start() < live.Start()) kept.push_back(Gap(g.tableSector, g.relativeStart, live.Start() - g.Start()));
      if (live.End() < g.End())
        kept.push_back(Gap(g.tableSector, live.End() - g.tableSector, g.End() - live.End()));
    }
    gaps.swap(kept);
  }
}

}  // namespace

void AddUnallocatedGaps(tPartInfoList &entries, u64 totalSectors, u32 sectorsPerTrack) {
  // Unknown geometry still keeps the master boot record out of every gap.
  const u64 track = sectorsPerTrack ? sectorsPerTrack : 1;
  SortEntries(entries);
  tPartInfoList gaps;
  u64 cursor = track;
  bool haveExtended = false;
  u64 logicalCursor = 0;
  u64 extendedEnd = 0;
  for (const _part_info &e : entries) {
    if (e.tableSector != 0) continue;
    u64 s = e.Start();
    if (s > cursor) gaps.push_back(Gap(0, cursor, s - cursor));
    cursor = std::max(cursor, e.End());
    if (e.fileSystem == 1) {
      haveExtended = true;
      logicalCursor = s + track;
      extendedEnd = e.End();
    }
  }
  if (totalSectors > cursor + track) gaps.push_back(Gap(0, cursor, totalSectors - cursor));

  if (haveExtended) {
    for (const _part_info &e : entries) {
      if (e.tableSector == 0) continue;
      u64 s = e.Start();
      // Room for the next extended boot record stays before s. A logical entry that a
      // damaged link put outside the extended partition gets no gap beyond its end,
      // where primary partitions may live.
      if (s > logicalCursor + track) {
        u64 gapEnd = std::min(s - track, extendedEnd);
        if (gapEnd > logicalCursor) gaps.push_back(Gap(logicalCursor - track, track, gapEnd - logicalCursor));
      }
      logicalCursor = std::max(logicalCursor, e.End() + track);
    }
    if (extendedEnd > logicalCursor + track)
      gaps.push_back(Gap(logicalCursor - track, track, extendedEnd - logicalCursor));
  }
  ClipGaps(gaps, entries);
  // Entries that run past the disk's end must not carry a gap beyond it.
  tPartInfoList inside;
  for (const _part_info &g : gaps) {
    if (g.Start() >= totalSectors) continue;
    _part_info c = g;
    if (c.End() > totalSectors) c.size = totalSectors - c.Start();
    inside.push_back(c);
  }
  entries.insert(entries.end(), inside.begin(), inside.end());
  SortEntries(entries);
}
