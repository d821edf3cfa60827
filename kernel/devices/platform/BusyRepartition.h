// When the system refuses to re-read a disk's table because partitions on it are in use,
// the partitions that are not in use can still be told one by one. This plans those
// steps; the backend carries them out with BLKPG.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "kernel/devices/platform/Platform.h"
#include "kernel/devices/platform/Sysfs.h"

struct sRepartitionStep {
  bool add = false;  // false: delete
  u32 number = 0;
  u64 startBytes = 0, lengthBytes = 0;  // for additions
  bool operator==(const sRepartitionStep &) const = default;
};

struct sRepartitionPlan {
  std::vector<sRepartitionStep> steps;  // deletions first, then additions
  std::vector<u32> blocked;             // changed partitions that are in use: left as they are
};

// current: the partitions the system knows (sysfs, 512-byte units); busy: names of those
// in use; layout: the partitions the new table holds, in bytesPerSector units.
sRepartitionPlan PlanBusyRepartition(const std::vector<sSysPartition> &current, const std::set<std::string> &busy,
                                     const std::vector<sPartitionSpan> &layout, u32 bytesPerSector);
