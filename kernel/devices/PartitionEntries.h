// The partitions a table walk finds, before records are built from them, and the steps
// that turn them into the full list: whole-medium cases, the MBR and its chain of
// extended boot records, and the unallocated gaps.
#pragma once
#include <vector>

#include "kernel/core/KTypes.h"

class CKDevice;

struct _part_info {
  u32 active = 0;
  u32 spare = 0;
  u64 tableSector = 0;
  u64 relativeStart = 0;
  u64 size = 0;
  u8 fileSystem = 0;
  u8 typeByte = 0;
  u16 spare2 = 0;

  u64 Start() const { return tableSector + relativeStart; }
  u64 End() const { return Start() + size; }
};

using tPartInfoList = std::vector<_part_info>;

// Upper bound on extended boot records followed in one walk.
inline constexpr u32 kMaxExtendedTables = 1024;

// Sorts by absolute start; equal starts keep their order.
void SortEntries(tPartInfoList &entries);

// Adds the unallocated gaps between primary entries (from the first track on) and
// between the logical entries of the extended partition. The cursors never step
// backwards, and no gap keeps a part that a partition covers, so overlapping, nested or
// misplaced entries never produce a gap over live data.
void AddUnallocatedGaps(tPartInfoList &entries, u64 totalSectors, u32 sectorsPerTrack);
