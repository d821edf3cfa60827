// Building the entry tree of an NTFS volume: the listing of one folder from its index,
// and the full scan that reads every MFT record, deleted ones included, and rebuilds
// the tree from the parent references, with the lost-and-found folder for the rest.
#pragma once
#include <functional>
#include <vector>

#include "kernel/filesystems/ntfs/NtfsItem.h"

// The children of one folder as its "$I30" index holds them, in index order. False
// when the folder record or its index cannot be read (items read before stand).
bool ListFolderItems(NtfsVolume &volume, u32 folderRecord, std::vector<sNtfsItem> &out);

// The root folder's item: record 5, or a substitute when it cannot be parsed.
sNtfsItem RootItem(NtfsVolume &volume);

struct sNtfsTree {
  // Item 0 is the root; item 1 the lost-and-found folder when it has children.
  std::vector<sNtfsItem> items;
  std::vector<i32> parent;      // index of the parent item, -1 for the root
  std::vector<u32> firstChild;  // index of the first child (children are contiguous)
  std::vector<u32> childCount;
  std::vector<u32> folderCount;
  bool stopped = false;
};

struct sNtfsScanReport {
  // Called after each record with the record reached, the record count and the files
  // and folders found so far; returns true to stop.
  std::function<bool(u64 record, u64 records, u64 files, u64 folders)> progress;
};

// Reads records 0..count-1 in blocks of 1 MiB and builds the tree. Items found outside
// the MFT (records a scan met where the present MFT does not reach) join the tree after
// the MFT's own; one whose record number the MFT already uses gets a number of its own
// from 0x78000000 up, so no two entries share a number.
void ScanVolume(NtfsVolume &volume, const sNtfsScanReport &report, sNtfsTree &tree,
                std::vector<sNtfsItem> *foundElsewhere = nullptr);

inline constexpr u32 kSyntheticRecordBase = 0x78000000;
