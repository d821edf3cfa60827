// The fixed numbers of one NTFS volume: sector, cluster, MFT record and index block
// sizes, forced into the ranges this driver can read, and where the MFT copies lie.
#pragma once
#include "kernel/core/KTypes.h"

struct NtfsGeometry {
  u32 bytesPerSector = 512;
  u32 bytesPerCluster = 4096;
  u32 sectorsPerCluster = 8;
  u32 recordSize = 1024;       // bytes of one MFT record
  u32 sectorsPerRecord = 2;
  u32 indexBlockSize = 4096;   // bytes of one INDX block
  u32 recordsPerClusterThreshold = 4;
  u64 mftCluster = 0;
  u64 mirrorCluster = 0;
  u64 totalSectors = 0;        // sectors of the volume, boot-sector copy included
  u64 totalClusters = 0;       // clusters that lie wholly inside the file system

  // bytesPerSector, sectorsPerCluster, record and index-block sizes in sectors, the
  // two MFT clusters and the volume's sector count as the boot parameters hold them.
  static NtfsGeometry From(u32 bytesPerSector, u32 sectorsPerCluster, u32 recordSectors, u32 indexSectors,
                           u64 mftCluster, u64 mirrorCluster, u64 totalSectors);

  u32 SectorShift() const;
  u32 ClusterShift() const;
  // Sectors the file system covers: the last sector holds the boot copy.
  u64 FileSystemSectors() const;
  bool ClusterInside(u64 cluster, u64 count) const {
    return cluster < totalClusters && count <= totalClusters - cluster;
  }
};

// log2 of a power of two (0 for 0).
u32 Log2Of(u64 powerOfTwo);
// The power of two nearest below value, clamped into [low, high]; fallback for 0.
u32 ForcePowerOfTwo(u64 value, u32 low, u32 high, u32 fallback);
