// Where a sparse disk file holds data. A hole reads as zeros, and a sector of zeros is
// never a boot sector, so a QuickScan of a disk file steps over its holes without
// reading them. Other devices have no such map: every sector may hold data.
#pragma once
#include <string>

#include "kernel/core/KTypes.h"

class SparseFileMap {
public:
  SparseFileMap() = default;
  SparseFileMap(const SparseFileMap &) = delete;
  SparseFileMap &operator=(const SparseFileMap &) = delete;
  ~SparseFileMap();

  // Read-only; false (and the map stays empty) when the file cannot be opened.
  bool Open(const std::string &path, u32 bytesPerSector, u64 totalSectors);

  // The first sector at or after `sector` that may hold data; sectors before it read as
  // zeros. Without a map, `sector` itself.
  u64 NextDataSector(u64 sector);

private:
  int fd_ = -1;
  u32 bps_ = 512;
  u64 total_ = 0;
  // The last extent looked up: [first, end) is data when data_, else a hole.
  u64 first_ = 0, end_ = 0;
  bool data_ = false;
};
