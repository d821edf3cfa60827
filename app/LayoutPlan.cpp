/*
 * Works out how found partitions can be put back into a partition table, without writing anything.
 * PlanLayout first sets aside what the table already holds and refuses conflicts, then splits the
 * rest into primaries and logical drives. The logical drives get one extended partition, which is
 * newly made, used as it stands or grown. Last come the room for each boot record and the count of
 * free table entries. The first rule that fails ends the work with a status and a sentence for the
 * user.
 */
#include "app/LayoutPlan.h"

#include <algorithm>

#include "kernel/interfaces/FrontEnd.h"

namespace {

constexpr u32 kPrimaryEntries = 4;

// Ends are exclusive, so neighbours do not overlap: 100 to 200 and 200 to 300 are clear of each
// other.
bool Overlap(u64 aStart, u64 aEnd, u64 bStart, u64 bEnd) { return aStart < bEnd && bStart < aEnd; }

std::string StandingWords(const sStandingPartition &p) {
  return std::string(p.extended ? "the extended partition" : p.primary ? "the primary partition" : "the logical drive") +
         " at " + std::to_string(p.start) + " (" + std::to_string(p.sectors) + " sectors) in the table";
}

// Adds the full stop and closing sentence itself, so reasons are passed without one. The plan
// comes back as far as it was filled; the status tells that it is refused.
sLayoutPlan Refuse(sLayoutPlan plan, u8 status, std::string why) {
  plan.status = status;
  plan.refusal = std::move(why) + ". Nothing was written.";
  return plan;
}

// The free area that holds [first, end), if one does.
const sSectorArea *FreeAreaHolding(const std::vector<sSectorArea> &areas, u64 first, u64 end) {
  // An area whose end would pass 64 bits is skipped before End() is used. One area must hold the
  // whole range; two adjoining ones do not count together.
  for (const sSectorArea &a : areas)
    if (a.sectors <= ~u64(0) - a.start && a.start <= first && a.End() >= end) return &a;
  return nullptr;
}

}  // namespace

// A boot sector's hidden sectors normally equal the start for a primary partition, but count from
// the extended boot record for a logical drive: at start 206848, a value of 206848 looks primary
// and 63 looks logical.
bool LooksLogical(const sPlanVolume &v) {
  return v.recordDistance != 0 || (v.hiddenSectors != 0 && v.hiddenSectors < v.start);
}

std::string VolumeWords(const sPlanVolume &v) {
  return "#" + std::to_string(v.index) + " (" + v.fileSystem + " at " + std::to_string(v.start) + ", " +
         std::to_string(v.sectors) + " sectors)";
}

sLayoutPlan PlanLayout(const sLayoutRequest &r) {
  sLayoutPlan plan;
  std::vector<sPlanVolume> volumes = r.volumes;
  // The order by start is relied on below: unique compares neighbours and keeps the first, here
  // the lower index, and the first and last logical drives mark the ends of their range.
  std::sort(volumes.begin(), volumes.end(), [](const sPlanVolume &a, const sPlanVolume &b) {
    return a.start != b.start ? a.start < b.start : a.index < b.index;
  });
  const sStandingPartition *extended = nullptr;
  for (const sStandingPartition &p : r.standing)
    if (p.extended && p.primary) extended = &p;

  // The same volume found twice (by its boot sector and by its copy, or in two scans)
  // is one partition.
  volumes.erase(std::unique(volumes.begin(), volumes.end(),
                            [](const sPlanVolume &a, const sPlanVolume &b) {
                              return a.start == b.start && a.sectors == b.sectors && a.fileSystem == b.fileSystem;
                            }),
                volumes.end());
  for (const sPlanVolume &v : volumes) {
    // Rejects a range whose end would overflow before End() is used on it. Sector 0 belongs to the
    // partition table's own structures, so no volume can start there.
    if (v.sectors == 0 || v.sectors > ~u64(0) - v.start || v.start == 0)
      return Refuse(plan, kEditOutOfDisk, "Found partition " + VolumeWords(v) + " has no place on this disk");
    bool present = false;
    for (const sStandingPartition &p : r.standing) {
      // A logical drive rightly lies inside an extended partition, so that is no conflict here;
      // crossing its edge is tested after this loop.
      if (p.extended) continue;
      if (p.start == v.start && p.sectors == v.sectors) {
        present = true;
        break;
      }
      if (Overlap(v.start, v.End(), p.start, p.End()))
        return Refuse(plan, kEditOverlaps,
                      "Found partition " + VolumeWords(v) + " overlaps " + StandingWords(p));
    }
    // Already in the table with the same start and size: it is reported but needs no entry, and
    // takes no part in the steps below.
    if (present) {
      plan.present.push_back(v);
      continue;
    }
    // Straddling the extended partition's edge: neither inside it nor outside.
    if (extended && Overlap(v.start, v.End(), extended->start, extended->End()) &&
        !(v.start > extended->start && v.End() <= extended->End()))
      return Refuse(plan, kEditOverlaps, "Found partition " + VolumeWords(v) + " overlaps " + StandingWords(*extended));
    plan.volumes.push_back(v);
  }
  for (size_t i = 0; i < plan.volumes.size(); ++i)
    for (size_t j = i + 1; j < plan.volumes.size(); ++j)
      if (Overlap(plan.volumes[i].start, plan.volumes[i].End(), plan.volumes[j].start, plan.volumes[j].End()))
        return Refuse(plan, kEditOverlaps,
                      "Found partitions " + VolumeWords(plan.volumes[i]) + " and " + VolumeWords(plan.volumes[j]) +
                          " overlap: only one of them can be the partition that stands there (see the `overlaps` of "
                          "the found list for the likelier present one)");

  // These point into plan.volumes, which must not grow or be reordered from here on.
  std::vector<const sPlanVolume *> logicals, primaries;
  for (sPlanVolume &v : plan.volumes) {
    // The start must lie past the extended partition's first sector, which holds a boot record. A
    // GUID table has no logical drives, so with one the whole container step is skipped.
    const bool inside = extended && v.start > extended->start && v.End() <= extended->End();
    v.logical = !r.guidTable && (inside || LooksLogical(v));
    (v.logical ? logicals : primaries).push_back(&v);
  }
  if (!logicals.empty()) {
    const sPlanVolume &first = *logicals.front(), &last = *logicals.back();
    // One extended partition is one range: nothing else may stand between its drives.
    u64 lo = first.start, hi = last.End();
    // A standing extended partition counts in full, even where it reaches beyond the found drives:
    // drives at 5000 to 6000 in one from 4000 to 9000 give 4000 to 9000.
    if (extended) lo = std::min(lo, extended->start), hi = std::max(hi, extended->End());
    for (const sPlanVolume *p : primaries)
      if (Overlap(p->start, p->End(), lo, hi))
        return Refuse(plan, kEditBadExtended,
                      "Found partition " + VolumeWords(*p) + " is a primary partition between the logical drives " +
                          VolumeWords(first) + " and " + VolumeWords(last) +
                          ", which one extended partition must hold as one range");
    for (const sStandingPartition &s : r.standing)
      if (s.primary && !s.extended && Overlap(s.start, s.End(), lo, hi))
        return Refuse(plan, kEditBadExtended,
                      "The logical drives " + VolumeWords(first) + " to " + VolumeWords(last) +
                          " cannot share one extended partition: " + StandingWords(s) + " stands between them");

    // Describes the logical drives as one block, from the start of the first to the end of the
    // last, with any gaps between them included.
    sContainerRequest c;
    c.driveStart = first.start;
    c.driveSectors = last.End() - first.start;
    // Where the first drive's extended boot record stood: the record still there, else
    // its hidden sectors when they count from it. The device sees free space inside an
    // extended partition only from one track past each record, so a record closer to
    // its drive would leave the drive nowhere.
    u64 gap = first.recordDistance ? first.recordDistance : LooksLogical(first) ? first.hiddenSectors : 0;
    // With 63 sectors per track a distance of 1 becomes 63, while 0, no known record, stays 0.
    if (gap != 0 && gap < r.sectorsPerTrack) gap = r.sectorsPerTrack;
    c.hiddenSectors = gap;
    c.sectorsPerTrack = r.sectorsPerTrack;
    c.useAllUnallocated = r.useAllUnallocated && !extended;
    c.occupied = r.otherFound;
    for (const sPlanVolume *p : primaries) c.occupied.push_back({p->start, p->sectors});
    if (!extended) {
      c.unallocated = r.unallocated;
      std::optional<sSectorArea> made = ComputeContainer(c);
      if (made) {
        // The primaries of the plan stay outside it.
        u64 start = made->start, end = made->End();
        // Cuts the computed range back to the nearest primaries. With drives from 3000 to 7000, a
        // range of 1000 to 9000 and primaries at 1000 to 2000 and 7500 to 8000, it becomes 2000 to
        // 7500.
        for (const sPlanVolume *p : primaries) {
          if (p->End() <= first.start) start = std::max(start, p->End());
          if (p->start >= last.End()) end = std::min(end, p->start);
        }
        // The cut range must still leave a track before the first drive and reach the end of the
        // last. Otherwise the result is dropped and refused like a computation that found nothing.
        if (start < first.start && first.start - start >= r.sectorsPerTrack && end >= last.End())
          plan.extended = {start, end - start};
        else made.reset();
      }
      if (!made)
        return Refuse(plan, kEditOverlaps,
                      "No unallocated area holds the logical drives " + VolumeWords(first) + " to " +
                          VolumeWords(last) + " with room for an extended partition in front of them");
      plan.container = sLayoutPlan::eContainer::made;
    } else if (first.start > extended->start && last.End() <= extended->End()) {
      plan.container = sLayoutPlan::eContainer::standing;
      plan.extended = {extended->start, extended->sectors};
    } else {
      // A found drive just outside the disk's extended partition: the partition grows
      // over the free space between to take it in.
      u64 start = extended->start, end = std::max(extended->End(), last.End());
      const std::string outside = "Found partition " + VolumeWords(first.start < extended->start ? first : last) +
                                  " lies outside " + StandingWords(*extended);
      // To grow upwards, one free area must cover everything from the present end to the end of
      // the last drive.
      if (last.End() > extended->End() && !FreeAreaHolding(r.unallocated, extended->End(), last.End()))
        return Refuse(plan, kEditBadExtended, outside + ", and the space between is not free");
      if (first.start < extended->start) {
        const sSectorArea *before = nullptr;
        // To grow downwards, the free area must end exactly where the extended partition starts
        // and reach back to the first drive; a gap between them would belong to something else.
        for (const sSectorArea &a : r.unallocated)
          if (a.sectors <= ~u64(0) - a.start && a.End() == extended->start && a.start <= first.start) before = &a;
        if (!before) return Refuse(plan, kEditBadExtended, outside + ", and the space between is not free");
        // The free area and the extended partition are offered as one area, with the drives' block
        // stretched to the new end. Only the start is taken from the answer; the end was settled
        // above.
        c.unallocated = {{before->start, end - before->start}};
        c.driveSectors = end - first.start;
        c.useAllUnallocated = false;
        const std::optional<sSectorArea> grown = ComputeContainer(c);
        if (!grown) return Refuse(plan, kEditBadExtended, outside + ", with no room for its extended boot record");
        start = grown->start;
        if (first.start - start < r.sectorsPerTrack)
          return Refuse(plan, kEditBadExtended, outside + ", with no room for its extended boot record");
      }
      plan.container = sLayoutPlan::eContainer::grown;
      plan.extended = {start, end - start};
    }
  }

  // Each logical drive needs its extended boot record in front of it, a track before the
  // data at the latest, clear of the partition before it.
  if (plan.container != sLayoutPlan::eContainer::none)
    for (const sPlanVolume *v : logicals) {
      // Finds the nearest thing in front of the drive: the extended partition's start, or the
      // highest end of a standing or planned logical drive before it.
      u64 previous = plan.extended.start;
      for (const sStandingPartition &s : r.standing)
        if (!s.extended && !s.primary && s.End() <= v->start) previous = std::max(previous, s.End());
      for (const sPlanVolume *o : logicals)
        if (o->End() <= v->start) previous = std::max(previous, o->End());
      // If the space before ends at 10000 and a track has 63 sectors, the drive may start at 10063
      // at the earliest. A track size of 0 still demands one sector.
      if (v->start - previous < std::max<u64>(r.sectorsPerTrack, 1))
        return Refuse(plan, kEditOverlaps,
                      "Found partition " + VolumeWords(*v) + " leaves no room in front of it for the extended boot "
                                                             "record a logical drive needs (one track)");
    }

  // The limit of four entries belongs to the master boot record alone.
  if (r.guidTable) return plan;
  u32 used = 0;
  for (const sStandingPartition &s : r.standing) used += s.primary ? 1 : 0;
  // Only a newly made extended partition costs an entry; a standing or grown one is already in the
  // used count. Two standing primaries, one found primary and a made container fill all four; one
  // more found primary is refused.
  const u32 needed = u32(primaries.size()) + (plan.container == sLayoutPlan::eContainer::made ? 1 : 0);
  if (used + needed > kPrimaryEntries)
    return Refuse(plan, kEditNoEntry,
                  "The plan needs " + std::to_string(needed) + " entries of the master boot record (" +
                      std::to_string(primaries.size()) + " primary partitions" +
                      (plan.container == sLayoutPlan::eContainer::made ? " and the extended partition" : "") +
                      "), but only " + std::to_string(kPrimaryEntries - std::min(used, kPrimaryEntries)) +
                      " are free");
  return plan;
}
