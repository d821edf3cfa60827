// How a disk's layout is told from its partitions' places, and what it gives a lost
// partition put back: the entry's end, the room for its record, the type byte.
#include <gtest/gtest.h>

#include "kernel/core/LayoutAlignment.h"

namespace {

constexpr u64 kDisk = 262144;  // 128 MiB

TEST(LayoutAlignment, ToldFromWhereThePartitionsStart) {
  // With 255 heads and 63 sectors a cylinder has 16065 sectors: 80325 is 5 cylinders, and 80388 is
  // one track further. 34816 is 17 times 2048, so it fits the 1 MiB layout. One start that breaks
  // the pattern is enough to give none, as 5000 does beside 2048.
  struct Case {
    const char *what;
    std::vector<u64> starts;
    eLayoutAlignment expected;
  } cases[] = {
      {"sfdisk's layout", {2048, 34816, 116736}, eLayoutAlignment::mebibyte},
      {"one found volume at 1 MiB", {2048}, eLayoutAlignment::mebibyte},
      {"DOS: a track in, logicals a track after their cylinder", {63, 80325, 80388, 128583}, eLayoutAlignment::cylinder},
      {"DOS: later primaries on their cylinder", {63, 128520}, eLayoutAlignment::cylinder},
      {"one found volume at 63", {63}, eLayoutAlignment::cylinder},
      {"a start on neither", {2048, 5000}, eLayoutAlignment::none},
      {"a start a track into a 1 MiB layout", {2048, 34879}, eLayoutAlignment::none},
      {"an old volume at 63 under a 1 MiB layout", {63, 2048}, eLayoutAlignment::none},
      {"nothing to go by", {}, eLayoutAlignment::none},
  };
  for (const Case &c : cases) {
    sLayoutEvidence e;
    e.heads = 255;
    e.sectorsPerTrack = 63;
    e.starts = c.starts;
    EXPECT_EQ(DetectLayoutAlignment(e), c.expected) << c.what;
  }
  // With one head a cylinder is a single track, so a start at 63 no longer tells a cylinder layout
  // from any other; the same start gave cylinder with 255 heads.
  sLayoutEvidence oneHead;
  oneHead.heads = 1;
  oneHead.sectorsPerTrack = 63;
  oneHead.starts = {63};
  EXPECT_EQ(DetectLayoutAlignment(oneHead), eLayoutAlignment::none);
}

TEST(LayoutAlignment, EntryEndsOnTheNextBoundaryWhenThatIsFree) {
  const auto mib = eLayoutAlignment::mebibyte, cyl = eLayoutAlignment::cylinder, none = eLayoutAlignment::none;
  // The result is a sector count, not an end. A volume at 2048 with 32760 sectors ends at 34808;
  // the next multiple of 2048 is 34816, so the entry gets 32768. roomEnd is exclusive: 34816 is
  // enough and 34815 is not. When the boundary does not fit, or start plus volume would overflow
  // 64 bits, the volume's own size comes back unchanged.
  struct Case {
    const char *what;
    u64 start, volume;
    eLayoutAlignment alignment;
    u64 roomEnd, expected;
  } cases[] = {
      {"mkfs.fat's whole tracks of a 16 MiB partition", 2048, 32760, mib, kDisk, 32768},
      {"the next volume right at the boundary", 2048, 32760, mib, 34816, 32768},
      {"the space up to the boundary not free", 2048, 32760, mib, 34815, 32760},
      {"already on the boundary", 2048, 32768, mib, kDisk, 32768},
      {"a cylinder layout", 80388, 48128, cyl, kDisk, 48132},
      {"no layout to go by", 2048, 32760, none, kDisk, 32760},
      {"the boundary past the disk's end", kDisk - 2048, 2000, mib, kDisk - 10, 2000},
      {"no room at all", 2048, 32760, mib, 0, 32760},
      {"a volume past the last sector number", ~u64(0) - 5, 100, mib, ~u64(0), 100},
  };
  for (const Case &c : cases)
    EXPECT_EQ(EntrySectorsOnBoundary(c.start, c.volume, c.alignment, 255, 63, c.roomEnd), c.expected) << c.what;
  // Only the 1 MiB layout uses 2048; the others use the track length, and a track length of 0
  // falls back to 63.
  EXPECT_EQ(AlignmentUnit(mib, 63), 2048u);
  EXPECT_EQ(AlignmentUnit(cyl, 63), 63u);
  EXPECT_EQ(AlignmentUnit(none, 32), 32u);
  EXPECT_EQ(AlignmentUnit(none, 0), 63u);
}

TEST(LayoutAlignment, EntriesPastWhatChsAddressesGetLbaTypes) {
  // This is 16450560 sectors. The end passed in is exclusive, so an entry ending exactly at the
  // limit still has its last sector within reach and keeps its type; one sector more switches 0x04
  // and 0x06 to 0x0E, 0x0B to 0x0C and 0x05 to 0x0F. 0x07 and 0x01 stay as they are.
  const u64 limit = 1024ull * 255 * 63;
  EXPECT_EQ(ChsAddressableSectors(255, 63), limit);
  struct Case {
    u8 type;
    u64 end;
    u8 expected;
  } cases[] = {
      {0x06, limit, 0x06},     {0x06, limit + 1, 0x0E}, {0x04, limit + 1, 0x0E}, {0x0B, limit, 0x0B},
      {0x0B, limit + 1, 0x0C}, {0x0C, limit + 1, 0x0C}, {0x05, limit + 1, 0x0F}, {0x07, limit + 1, 0x07},
      {0x01, limit + 1, 0x01},
  };
  for (const Case &c : cases)
    EXPECT_EQ(TypeForEntryEnd(c.type, c.end, 255, 63), c.expected) << int(c.type) << " ending at " << c.end;
  // The limit follows the disk's geometry: 504 MiB with 16 heads.
  EXPECT_EQ(TypeForEntryEnd(0x06, 1024ull * 16 * 63 + 1, 16, 63), 0x0E);
  // A geometry of zeros gives no limit to measure against, so the type is left alone instead of
  // every entry counting as too far out.
  EXPECT_EQ(TypeForEntryEnd(0x06, 1024ull * 16 * 63 + 1, 0, 0), 0x06);
}

}  // namespace
