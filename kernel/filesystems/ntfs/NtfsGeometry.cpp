/*
 * Turns the sizes of the boot parameters into powers of two that fit each other. The sector size
 * is settled first, because the cluster, record and index block sizes are all worked out from it.
 */
#include "kernel/filesystems/ntfs/NtfsGeometry.h"

u32 Log2Of(u64 v) {
  u32 n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

u32 ForcePowerOfTwo(u64 value, u32 low, u32 high, u32 fallback) {
  if (value == 0) return fallback;
  if (value <= low) return low;
  if (value >= high) return high;
  // Rounds down: 3000 has a log of 11 and becomes 2048.
  return u32(1) << Log2Of(value);
}

NtfsGeometry NtfsGeometry::From(u32 bps, u32 spc, u32 recordSectors, u32 indexSectors, u64 mft, u64 mirror,
                                u64 total) {
  NtfsGeometry g;
  g.bytesPerSector = ForcePowerOfTwo(bps, 512, 2048, 512);
  g.bytesPerCluster = ForcePowerOfTwo(u64(g.bytesPerSector) * spc, 512, 65536, 4096);
  if (g.bytesPerCluster < g.bytesPerSector) g.bytesPerCluster = g.bytesPerSector;
  g.sectorsPerCluster = g.bytesPerCluster / g.bytesPerSector;
  u64 record = u64(g.bytesPerSector) * recordSectors;
  // Record sizes that are not a power of two cannot be fixed up piece by piece.
  g.recordSize = (record == 0 || record > 4096 || (record & (record - 1))) ? 1024 : u32(record);
  // Keeps sectorsPerRecord at 1 or more; it is a divisor below.
  if (g.recordSize < g.bytesPerSector) g.recordSize = g.bytesPerSector;
  g.sectorsPerRecord = g.recordSize / g.bytesPerSector;
  u64 index = u64(g.bytesPerSector) * indexSectors;
  g.indexBlockSize = ForcePowerOfTwo(index, 1024, 65536, 4096);
  if (g.indexBlockSize < g.bytesPerSector) g.indexBlockSize = g.bytesPerSector;
  u32 threshold = g.sectorsPerCluster / g.sectorsPerRecord;
  g.recordsPerClusterThreshold = threshold < 4 ? 4 : threshold;
  g.mftCluster = mft;
  g.mirrorCluster = mirror;
  g.totalSectors = total;
  g.totalClusters = g.FileSystemSectors() / g.sectorsPerCluster;
  return g;
}

u32 NtfsGeometry::SectorShift() const { return Log2Of(bytesPerSector); }
u32 NtfsGeometry::ClusterShift() const { return Log2Of(bytesPerCluster); }

u64 NtfsGeometry::FileSystemSectors() const {
  if (totalSectors == 0) return 0;
  // Leaves out the last sector, then cuts to whole clusters: with 8 sectors per cluster, 8001
  // sectors give 8000, but 8000 give 7992.
  return (totalSectors - 1) / sectorsPerCluster * sectorsPerCluster;
}
