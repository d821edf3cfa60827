// The data stream of a FAT entry: its run list (one pair of first sector and sector
// count per contiguous piece), built once when the handle is opened.
#pragma once
#include <map>
#include <vector>

#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/ReadAheadWindow.h"

class CKDriveFAT;
class CKEntry;

class CKHandleFAT : public CKHandle {
public:
  struct Run {
    u64 sector;  // relative to the volume
    u64 count;
  };

  // entry may be null (the drive's own file operations); a chain found damaged while the
  // runs are built is then only reported through ChainDamaged().
  CKHandleFAT(CKDriveFAT &drive, u64 size, bool folder, bool root, bool deleted, u64 startCluster,
              CKEntry *entry = nullptr);

  u16 Read(u64 offset, u32 count, void *buffer) override;
  u16 Write(u64 offset, u32 count, const void *buffer);
  u64 HeldBytes() const override;

  u64 Size() const { return size_; }
  void SetSize(u64 size) { size_ = size; }
  bool IsFolder() const { return folder_; }
  const std::vector<Run> &Runs() const { return runs_; }
  u64 CoveredSectors() const { return covered_; }
  u64 LastCluster() const { return lastCluster_; }
  u64 ClusterCount() const { return clusters_; }
  bool ChainDamaged() const { return damaged_; }
  // Adds a cluster at the end of the run list (a file grown by the drive).
  void AppendCluster(u64 cluster);

private:
  void Build(u64 startCluster, bool root, bool deleted);
  bool Seen(u64 cluster) const;
  void Remember(u64 cluster);
  // The volume sector holding stream sector i, or kNotSet beyond the runs.
  u64 SectorAt(u64 index, u64 &runLeft) const;
  u16 Transfer(bool write, u64 offset, u32 count, u8 *buffer);

  CKDriveFAT &drive_;
  u64 size_;
  bool folder_;
  std::vector<Run> runs_;
  std::vector<u64> runStarts_;  // stream sector at which each run begins
  u64 covered_ = 0;             // sectors the runs hold
  u64 lastCluster_ = 0;
  u64 clusters_ = 0;
  bool damaged_ = false;
  std::map<u64, u64> visited_;  // cluster intervals [first, last] already in the runs
  ReadAheadWindow ahead_;
};
