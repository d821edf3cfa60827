// The layout of a FAT volume derived from its parameter block, with every value checked
// so that the rest of the driver can trust it.
#pragma once
#include "kernel/core/KTypes.h"

struct sBootInfo;

struct FatGeometry {
  u8 bits = 0;           // FAT entry width: 12, 16 or 32 (28 used)
  u32 reserved = 0;      // R: sectors before the first FAT
  u32 fats = 0;          // N
  u32 fatSectors = 0;    // F: sectors per FAT
  u32 rootEntries = 0;   // E (FAT12/16)
  u32 cluster = 0;       // C: sectors per cluster
  u64 total = 0;         // T: sectors of the file system
  u64 rootCluster = 0;   // FAT32
  u64 rootSectors = 0;   // D: sectors of the FAT12/16 root folder, rounded up
  u64 dataStart = 0;     // S: the sector of cluster 2
  u64 highest = 0;       // H: the number of the last cluster
  bool valid = false;

  // False (and valid false) when the block cannot describe a FAT volume of that kind.
  bool From(const sBootInfo &boot, u8 fileSystem);
  u64 RootStart() const { return reserved + u64(fats) * fatSectors; }
  // Sectors the file system covers: up to the end of its last whole cluster.
  u64 CoveredSectors() const { return dataStart + (total - dataStart) / cluster * cluster; }
  bool IsCluster(u64 c) const { return c >= 2 && c <= highest; }
};

// Values of GetFatEntry beyond plain cluster numbers.
inline constexpr u64 kFatEnd = ~u64(0);       // end of chain
inline constexpr u64 kFatBad = ~u64(0) - 1;   // bad cluster, or unreadable / out of range
inline constexpr u64 kFatReserved = ~u64(0) - 2;
inline constexpr u64 kFatFree = 0;
