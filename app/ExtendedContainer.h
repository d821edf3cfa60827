// The extended partition (container) that a found logical drive is put back into: when
// it is offered, and where it starts and ends. Shared by the window's Recover and the
// command line's `recover --extended`.
#pragma once
#include <optional>
#include <vector>

#include "kernel/core/KTypes.h"
#include "kernel/core/LayoutAlignment.h"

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
  u64 driveSectors = 0;   // the sector count of the entry it gets
  u64 hiddenSectors = 0;  // as its boot sector records it
  u32 sectorsPerTrack = 0;
  u32 heads = 0;
  // How the disk is partitioned; unset: told from where the drive and the other found
  // partitions start.
  std::optional<eLayoutAlignment> alignment;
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
// inside another found partition. It starts where the drive's hidden sectors say its
// extended boot record stood when they name a free sector at most one alignment unit
// in front of it, else one unit in front (1 MiB on a 1 MiB layout, one track otherwise):
// hidden sectors that count from the disk's start (mkfs run on Linux's /dev/sda5) say
// nothing of the container. It ends on the layout's next boundary after the drive (on
// whole tracks from its start when the layout shows none), short of any other found
// partition.
std::optional<sSectorArea> ComputeContainer(const sContainerRequest &request);

// The same over the kernel interfaces: the disk's unallocated areas, geometry and
// layout, the drive's place, entry (its volume's length with keepVolumeSize) and
// boot-sector record.
sContainerRequest ContainerRequestFor(Device &device, Drive &drive, bool useAllUnallocated,
                                      bool keepVolumeSize = false);
bool DiskHasExtended(Device &device);
