// The extended partition (container) that a found logical drive is put back into: when
// it is offered, and where it starts and ends. Shared by the window's Recover and the
// command line's `recover --extended`.
#pragma once
#include <optional>
#include <vector>

#include "kernel/core/KTypes.h"

class Device;
class Drive;

struct sSectorArea {
  u64 start = 0;
  u64 sectors = 0;
  u64 End() const { return start + sectors; }
  bool operator==(const sSectorArea &) const = default;
};

struct sContainerRequest {
  u64 driveStart = 0;     // absolute first sector of the found drive
  u64 driveSectors = 0;   // its partition's sector count
  u64 hiddenSectors = 0;  // as its boot sector records it
  u32 sectorsPerTrack = 0;
  bool useAllUnallocated = false;
  std::vector<sSectorArea> unallocated;  // the disk's unallocated areas in the table
  // Other partitions a scan found there: the container's extended boot record must not
  // land on one (it would destroy a volume yet to be recovered).
  std::vector<sSectorArea> occupied;
};

// A drive whose boot sector records another start than where it stands was a logical
// drive (its hidden sectors count from its extended boot record): a container is
// offered for it when the disk has none yet.
bool ContainerOffered(u64 hiddenSectors, u64 driveStart, bool diskHasExtended);
// Whether the offer starts checked: not for a drive at sector 63, where a primary
// partition of the old cylinder layout begins.
bool ContainerCheckedByDefault(u64 hiddenSectors, u64 driveStart, bool diskHasExtended);

// The container for the drive; none when no unallocated area holds the whole drive or
// no container can stand in front of it. The container holds the whole drive, starts at
// least one sector before it (its extended boot record), never at sector 0 and never
// inside another found partition.
std::optional<sSectorArea> ComputeContainer(const sContainerRequest &request);

// The same over the kernel interfaces: the disk's unallocated areas and geometry, the
// drive's place and boot-sector record.
sContainerRequest ContainerRequestFor(Device &device, Drive &drive, bool useAllUnallocated);
bool DiskHasExtended(Device &device);
