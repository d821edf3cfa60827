/*
 * Derives a volume's layout from its boot parameters. From resets every field first, then computes
 * in order, since dataStart needs rootSectors and highest needs dataStart; valid turns true only
 * after the last check.
 */
#include "kernel/filesystems/fat/FatGeometry.h"

#include "kernel/devices/sBootInfo.h"

bool FatGeometry::From(const sBootInfo &boot, u8 fileSystem) {
  *this = FatGeometry();
  bits = fileSystem == fsFAT12 ? 12 : fileSystem == fsFAT16 ? 16 : fileSystem == fsFAT32 ? 32 : 0;
  reserved = boot.reservedSectors;
  fats = boot.fatCount;
  fatSectors = boot.sectorsPerFat;
  rootEntries = bits == 32 ? 0 : boot.rootEntries;
  cluster = boot.sectorsPerCluster;
  total = boot.totalSectors;
  rootCluster = bits == 32 ? boot.rootCluster : 0;
  if (!bits || boot.bytesPerSector != 512 || reserved == 0 || fats == 0 || fatSectors == 0 || cluster == 0 ||
      (cluster & (cluster - 1)) || (bits != 32 && rootEntries == 0))
    return false;
  // The root folder's last sector may be partly used: round up.
  rootSectors = (u64(rootEntries) * 32 + 511) / 512;
  dataStart = reserved + u64(fats) * fatSectors + rootSectors;
  if (total <= dataStart || (total - dataStart) / cluster == 0) return false;
  // Cluster numbers start at 2, so 100 clusters end at 101.
  highest = (total - dataStart) / cluster + 1;
  // No cluster beyond what the FAT has entries for, nor into the reserved values.
  const u64 entries = u64(fatSectors) * 512 * 8 / (bits == 32 ? 32 : bits);
  if (entries < 3) return false;
  // A 1-sector FAT16 table has 256 entries, so the highest cluster is at most 255, however large
  // the volume.
  if (highest > entries - 1) highest = entries - 1;
  const u64 limit = bits == 12 ? 0xFF6 : bits == 16 ? 0xFFF6 : 0x0FFFFFF6;
  if (highest > limit) highest = limit;
  if (highest < 2) return false;
  valid = true;
  return true;
}
