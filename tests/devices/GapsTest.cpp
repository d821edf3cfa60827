// Unallocated gaps computed from table entries, on small hand-made lists.
#include <gtest/gtest.h>

#include "kernel/devices/PartitionEntries.h"

namespace {

_part_info Entry(u64 table, u64 rel, u64 size, u8 fs) {
  _part_info e;
  e.tableSector = table;
  e.relativeStart = rel;
  e.size = size;
  e.fileSystem = fs;
  e.typeByte = fs == 1 ? 5 : 6;
  return e;
}

std::vector<std::pair<u64, u64>> Gaps(tPartInfoList entries, u64 total, u32 spt) {
  AddUnallocatedGaps(entries, total, spt);
  std::vector<std::pair<u64, u64>> out;
  for (const _part_info &e : entries) {
    if (e.fileSystem == 0) out.emplace_back(e.Start(), e.size);
  }
  return out;
}

using Spans = std::vector<std::pair<u64, u64>>;

TEST(Gaps, TrailingSpaceOfOneTrackOrLessShowsNothing) {
  EXPECT_EQ(Gaps({Entry(0, 63, 1000, 4)}, 1063 + 63, 63), Spans{});
  EXPECT_EQ(Gaps({Entry(0, 63, 1000, 4)}, 1063 + 64, 63), (Spans{{1063, 64}}));
}

TEST(Gaps, FirstPartitionAt2048LeavesRoomAfterTheFirstTrack) {
  EXPECT_EQ(Gaps({Entry(0, 2048, 1000, 4)}, 3048, 63), (Spans{{63, 1985}}));
}

TEST(Gaps, EmptyDiskIsOneGapFromTheFirstTrack) {
  EXPECT_EQ(Gaps({}, 10000, 63), (Spans{{63, 10000 - 63}}));
  // Without geometry the master boot record still stays out.
  EXPECT_EQ(Gaps({}, 10000, 0), (Spans{{1, 9999}}));
}

TEST(Gaps, ExtendedWithoutLogicalsIsOneGapAfterItsFirstTrack) {
  tPartInfoList entries = {Entry(0, 63, 937, 4), Entry(0, 1000, 5000, 1)};
  tPartInfoList withGaps = entries;
  AddUnallocatedGaps(withGaps, 6000, 63);
  ASSERT_EQ(withGaps.size(), 3u);
  EXPECT_EQ(withGaps[2].fileSystem, 0);
  EXPECT_EQ(withGaps[2].tableSector, 1000u);
  EXPECT_EQ(withGaps[2].relativeStart, 63u);
  EXPECT_EQ(withGaps[2].End(), 6000u);
}

TEST(Gaps, NestedAndOverlappingEntriesNeverGetAGapOverThem) {
  // A big primary with a nested one inside it, and one that overlaps its end.
  tPartInfoList entries = {Entry(0, 63, 10000, 4), Entry(0, 500, 100, 4), Entry(0, 9000, 3000, 4)};
  EXPECT_EQ(Gaps(entries, 20000, 63), (Spans{{12000, 8000}}));
  // A logical that a bad link put beyond the extended end and onto a primary.
  entries = {Entry(0, 63, 937, 4), Entry(0, 1000, 2000, 1), Entry(0, 3000, 1000, 4), Entry(3400, 63, 100, 4)};
  for (auto [start, size] : Gaps(entries, 4000, 63)) {
    EXPECT_TRUE(start + size <= 1000 + 0 || start >= 1000) << start;
    EXPECT_FALSE(start < 4000 && start + size > 3000) << start << "+" << size;
  }
}

}  // namespace
