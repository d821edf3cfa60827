// Planning the chain of extended boot records for a set of logical partitions. The
// planner keeps every surviving extended boot record where it stands, places a record
// only for a partition that has none (or whose record can no longer describe it), and
// never places one inside another partition or outside the extended partition. A new
// record stands where the disk keeps them: as far in front of its data as the surviving
// records stand (1 MiB on disks partitioned since about 2008, one track on older ones).
#pragma once
#include <vector>

#include "kernel/devices/TableSector.h"

struct sLogicalEntry {
  u64 start = 0;  // absolute
  u64 count = 0;
  u8 type = 0;
  u8 status = 0;
  u64 tableSector = kNotSet;  // its present extended boot record, kNotSet for a new one
  // For a new one: where its volume says its record stood (the sector its hidden
  // sectors count from), kNotSet when it says nothing.
  u64 preferredRecord = kNotSet;
};

struct sSectorRange {
  u64 first = 0;
  u64 count = 0;
  bool Contains(u64 sector) const { return sector >= first && sector - first < count; }
};

struct sChainSector {
  u64 sector = 0;
  tSector bytes{};
  bool placed = false;  // a sector that held no extended boot record of this chain before
};

struct sChainInput {
  u64 extendedStart = 0;
  u64 extendedCount = 0;
  sDiskGeometry geometry;
  std::vector<sLogicalEntry> logicals;  // any order
  std::vector<sSectorRange> occupied;   // other partitions: no record may land there
  // How far in front of its data a new record goes when no surviving record shows it
  // (the disk's alignment unit); 0: one track.
  u64 recordGap = 0;
};

// Fills out with the chain's sectors in chain order (the head at the extended start
// first). Status: 0, or 6 (no extended partition or a logical outside it), 11 (a field
// does not fit 32 bits), 12 (partitions overlap or no free sector for a record).
u8 PlanChain(const sChainInput &input, std::vector<sChainSector> &out);
