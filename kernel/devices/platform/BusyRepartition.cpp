/*
 * Works out how to bring the system's partitions in line with a new layout while some are in use.
 * Existing partitions are sorted first into those that stay, those that are blocked and those to
 * delete; then the layout's remaining numbers are added. Nothing is carried out here: the caller
 * runs the steps in order.
 */
#include "kernel/devices/platform/BusyRepartition.h"

#include <algorithm>

namespace {

// Byte positions, or false when they would not fit in the 64-bit fields BLKPG takes.
bool ToBytes(u64 sectors, u32 unit, u64 &bytes) {
  if (unit && sectors > (u64(INT64_MAX) / unit)) return false;
  bytes = sectors * unit;
  return true;
}

}  // namespace

sRepartitionPlan PlanBusyRepartition(const std::vector<sSysPartition> &current, const std::set<std::string> &busy,
                                     const std::vector<sPartitionSpan> &layout, u32 bytesPerSector) {
  sRepartitionPlan plan;
  std::vector<u32> keep;  // numbers that stay as the system has them
  for (const sSysPartition &p : current) {
    auto wanted = std::find_if(layout.begin(), layout.end(), [&](const sPartitionSpan &s) { return s.number == p.number; });
    u64 start = 0, length = 0;
    // The layout counts in the disk's sectors and the system in 512-byte units, so both are
    // compared in bytes: start 256 at 4096 equals 2048 at 512.
    bool same = wanted != layout.end() && ToBytes(wanted->start, bytesPerSector, start) &&
                ToBytes(wanted->sectors, bytesPerSector, length) && start == p.start * 512 && length == p.sectors * 512;
    if (same) {
      keep.push_back(p.number);
    } else if (busy.count(p.name)) {
      plan.blocked.push_back(p.number);
      keep.push_back(p.number);
    } else {
      plan.steps.push_back({false, p.number, 0, 0});
    }
  }
  std::vector<u32> added;
  for (const sPartitionSpan &s : layout) {
    if (s.number == 0 || s.sectors == 0) continue;
    // Blocked numbers are in keep too, so no addition is planned over a partition in use.
    if (std::find(keep.begin(), keep.end(), s.number) != keep.end()) continue;
    if (std::find(added.begin(), added.end(), s.number) != added.end()) continue;  // a number given twice
    sRepartitionStep step{true, s.number, 0, 0};
    if (!ToBytes(s.start, bytesPerSector, step.startBytes) || !ToBytes(s.sectors, bytesPerSector, step.lengthBytes))
      continue;
    plan.steps.push_back(step);
    added.push_back(s.number);
  }
  return plan;
}
