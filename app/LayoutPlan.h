// One plan for several found partitions written back together: which go in as primary
// partitions and which as logical drives, the one extended partition that holds the
// logical drives (the disk's own, grown where a found drive lies just outside it, or a
// new one spanning them), and the refusals that come before anything is written
// (partitions that overlap, an extended range broken by a primary, too few entries).
// No disk is read here: the flow gathers the facts and this decides.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/ExtendedContainer.h"

struct sPlanVolume {
  u32 index = 0;  // the found partition's index in its scan
  u64 start = 0;
  u64 sectors = 0;
  u64 hiddenSectors = 0;     // as its boot sector records them
  u64 recordDistance = 0;    // an extended boot record this far in front of it still describes it; 0: none
  std::string fileSystem;    // for the words
  bool logical = false;      // decided by the plan
  u64 End() const { return start + sectors; }
};

struct sStandingPartition {
  u64 start = 0;
  u64 sectors = 0;
  bool primary = true;
  bool extended = false;
  u64 tableSector = 0;  // the record that holds its entry
  u64 End() const { return start + sectors; }
};

struct sLayoutRequest {
  std::vector<sPlanVolume> volumes;
  std::vector<sStandingPartition> standing;  // the table's partitions that hold something
  std::vector<sSectorArea> unallocated;      // free areas outside the extended partition
  std::vector<sSectorArea> otherFound;       // found partitions not in the plan
  u32 sectorsPerTrack = 0;
  bool useAllUnallocated = false;            // a new extended partition takes its whole free area
  bool guidTable = false;                    // every partition an entry of its own: no extended partition, no four
};

struct sLayoutPlan {
  enum class eContainer : u8 { none, standing, made, grown };
  std::vector<sPlanVolume> volumes;  // to be written, in start order, each with its kind
  std::vector<sPlanVolume> present;  // already in the table as they are: nothing to write
  eContainer container = eContainer::none;
  sSectorArea extended;              // the extended partition after the plan (made or grown)
  u8 status = 0;                     // a table status code; not 0: refused
  std::string refusal;               // why, naming the partitions
};

// A found volume was a logical drive when an extended boot record in front of it still
// describes it, or its hidden sectors count from a sector before it (an extended boot
// record's) rather than from the disk's start. Hidden sectors of 0 tell nothing.
bool LooksLogical(const sPlanVolume &volume);

sLayoutPlan PlanLayout(const sLayoutRequest &request);

// "#2 (FAT16 at 80388, 48132 sectors)"
std::string VolumeWords(const sPlanVolume &volume);
