/*
 * Checks that SparseFileMap steps over the holes of a sparse file but not over data, and that it
 * answers with the sector asked for when it knows nothing.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kernel/scan/SparseFileMap.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

TEST(SparseFileMap, HolesAreSteppedOverAndDataIsNot) {
  TempDir tmp;
  std::string path = tmp.file("disk.img");
  MakeSparseFile(path, 64ull << 20);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string data(512, 'x');
    // The 64 MiB file has 131072 sectors; two neighbours and a distant one leave holes before,
    // between and after the data.
    for (u64 sector : {u64(8192), u64(8193), u64(100000)}) {
      f.seekp(std::streamoff(sector * 512));
      f.write(data.data(), 512);
    }
  }
  SparseFileMap map;
  ASSERT_TRUE(map.Open(path, 512, 131072));
  u64 first = map.NextDataSector(0);
  if (first == 0) GTEST_SKIP() << "this file system does not report holes";
  // Data is reported no later than where it stands (file systems map whole blocks).
  EXPECT_LE(first, 8192u);
  EXPECT_GT(first, 4096u);
  EXPECT_EQ(map.NextDataSector(8192), 8192u);
  EXPECT_EQ(map.NextDataSector(8193), 8193u);
  u64 second = map.NextDataSector(8300);
  EXPECT_LE(second, 100000u);
  EXPECT_GT(second, 8300u);
  EXPECT_EQ(map.NextDataSector(100000), 100000u);
  EXPECT_EQ(map.NextDataSector(100100), 131072u);  // only a hole follows
  EXPECT_EQ(map.NextDataSector(200000), 200000u);  // past the end: no knowledge
}

TEST(SparseFileMap, WithoutAFileEverySectorMayHoldData) {
  SparseFileMap map;
  EXPECT_FALSE(map.Open("/nonexistent/disk.img", 512, 100));
  // A map that failed to open returns its argument, so a caller skips nothing.
  EXPECT_EQ(map.NextDataSector(5), 5u);
}

}  // namespace
