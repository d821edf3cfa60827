// The layout a FAT drive derives from its parameter block, and reads over sectors the
// disk cannot give.
#include <gtest/gtest.h>

#include "kernel/devices/sBootInfo.h"
#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/EntryPath.h"
#include "tests/filesystems/FatTestSupport.h"

using namespace tw::test;

namespace {

// The casts cut values to the width of the boot fields, so a cluster of 256 sectors would arrive
// as 0. Cases must stay within 255 for fats and cluster and 65535 for reserved and rootEntries.
sBootInfo Block(u8 fs, u32 reserved, u32 fats, u32 fatSectors, u32 rootEntries, u32 cluster, u64 total) {
  sBootInfo b;
  b.fileSystem = fs;
  b.bytesPerSector = 512;
  b.reservedSectors = u16(reserved);
  b.fatCount = u8(fats);
  b.sectorsPerFat = fatSectors;
  b.rootEntries = u16(rootEntries);
  b.sectorsPerCluster = u8(cluster);
  b.totalSectors = total;
  b.rootCluster = 2;
  return b;
}

// The floppy shows the sums: 224 entries of 32 bytes fill 14 sectors, data starts at 1 + 2 * 9 +
// 14 = 33, and the 2847 clusters left are numbered from 2, so the highest is 2848. Where the FAT
// is too small its entry count decides: 32 sectors of FAT16 hold 8192 entries, hence 8191.
TEST(FatGeometry, DerivedValuesAndTheirLimits) {
  struct Case {
    const char *what;
    sBootInfo block;
    bool valid;
    u64 rootSectors, dataStart, highest;
  } cases[] = {
      {"floppy", Block(fsFAT12, 1, 2, 9, 224, 1, 2880), true, 14, 33, 2848},
      {"root entries not a multiple of 16 round up", Block(fsFAT16, 1, 2, 32, 100, 4, 40000), true, 7, 72, 8191},
      {"more clusters than the FAT has entries", Block(fsFAT16, 1, 1, 1, 16, 1, 100000), true, 1, 3, 255},
      {"FAT12 never reaches the reserved values", Block(fsFAT12, 1, 1, 12, 16, 1, 10000), true, 1, 14, 0xFF6},
      {"FAT32 root folder has no region", Block(fsFAT32, 32, 2, 100, 512, 1, 20000), true, 0, 232, 12799},
      {"FATs pass the end", Block(fsFAT16, 1, 2, 100, 512, 4, 150), false, 0, 0, 0},
      {"cluster size not a power of two", Block(fsFAT16, 1, 2, 32, 512, 3, 40000), false, 0, 0, 0},
      {"no reserved sector", Block(fsFAT16, 0, 2, 32, 512, 4, 40000), false, 0, 0, 0},
      {"no FAT", Block(fsFAT16, 1, 0, 32, 512, 4, 40000), false, 0, 0, 0},
      {"FAT16 without root entries", Block(fsFAT16, 1, 2, 32, 0, 4, 40000), false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    FatGeometry g;
    EXPECT_EQ(g.From(c.block, c.block.fileSystem), c.valid) << c.what;
    // For a refused block only the return value counts; its zeros in the table are fillers.
    if (!c.valid) continue;
    EXPECT_EQ(g.rootSectors, c.rootSectors) << c.what;
    EXPECT_EQ(g.dataStart, c.dataStart) << c.what;
    EXPECT_EQ(g.highest, c.highest) << c.what;
  }
}

TEST(FatGeometry, UnreadableSectorsReadAsZerosAndReportTheError) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir dir;
  MemoryFat fat = MemoryFat::FromFile(MakeFatVolume(dir, "fat16"));
  fat.drive->Open(cmLive);
  CKEntry *big = FindEntryByPath(*fat.drive, u"big.bin", false);
  ASSERT_NE(big, nullptr);
  // The reference has to be read before the sector is marked bad.
  const auto good = ReadEntry(*big);
  const u64 sector = fat.drive->ClusterToSector(big->startCluster_) + 5;
  fat.sectors->MarkBad(sector);
  uint16_t rc = 0;
  const auto read = ReadEntry(*big, &rc);
  EXPECT_EQ(rc, kErrCrc);
  ASSERT_EQ(read.size(), good.size());
  for (size_t i = 0; i < read.size(); ++i) {
    // Sector 5 of the file is bytes 2560 to 3071. Only these may turn to zero; data before and
    // after them must still arrive although the read reports an error.
    const bool inBad = i / 512 == 5;
    if (inBad) ASSERT_EQ(read[i], 0) << i;
    else ASSERT_EQ(read[i], good[i]) << i;
  }
}

}  // namespace
