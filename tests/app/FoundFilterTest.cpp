// The found-partition filter's rules, as a table.
#include <gtest/gtest.h>

#include "app/FoundFilter.h"

namespace {

// Two tables drive PassesFilter and ReadFilterNumber, with each filter built as a copy of the
// default one and changed in a few fields. Sizes are given in bytes but judged in whole MiB, so
// the boundary cases sit one byte below a multiple of this constant.
constexpr u64 kMiB = 1048576;

TEST(FoundFilter, RulesInTheirOrder) {
  sFoundFilter all;
  sFoundFilter noFat32 = all;
  noFat32.showFat32 = false;
  sFoundFilter sized = all;
  sized.sizeLimit = true;
  sized.sizeFromMiB = 0;
  // The division rounds down: 10 MiB plus 1,048,575 bytes still counts as 10 and passes, while 11
  // MiB fails.
  sized.sizeToMiB = 10;
  sFoundFilter inverted = sized;
  // The range is now 20 to 10, so 15 MiB fails both ends.
  inverted.sizeFromMiB = 20;
  sFoundFilter advanced = all;
  advanced.basic = false;
  // Every bit of the mask must be present in the evidence: 0x0007 contains 0x0005, while 0x0004
  // lacks bit 0 and fails even at grade 8.
  advanced.ntfsMask = 0x0005;
  advanced.fatMask = 0x0100;
  sFoundFilter advancedEmpty = all;
  advancedEmpty.basic = false;
  sFoundFilter onlyExcellent = all;
  for (bool &q : onlyExcellent.quality) q = false;
  // Grades count from 1, so index 7 is grade 8. Grades 0 and 9 have no box and pass regardless.
  onlyExcellent.quality[7] = true;
  struct {
    const char *what;
    // Held by reference, so the filters above must outlive the table.
    const sFoundFilter &filter;
    u8 fs;
    u64 bytes;
    u8 quality;
    u32 evidence;
    bool passes;
  } cases[] = {
      {"initial settings list everything", all, fsNTFS, 5 * kMiB, 1, 0, true},
      {"hidden FAT32", noFat32, fsFAT32, kMiB, 8, 0x127, false},
      {"other codes ignore the file-system boxes", noFat32, fsUnknown, kMiB, 8, 0, true},
      {"1,048,575 bytes are 0 MiB", sized, fsFAT16, kMiB - 1, 8, 0, true},
      {"the upper limit is inside", sized, fsFAT16, 10 * kMiB + kMiB - 1, 8, 0, true},
      {"above the limit", sized, fsFAT16, 11 * kMiB, 8, 0, false},
      {"from above to rejects all", inverted, fsFAT16, 15 * kMiB, 8, 0, false},
      {"NTFS takes the NTFS mask", advanced, fsNTFS, kMiB, 1, 0x0007, true},
      {"NTFS with a bit missing", advanced, fsNTFS, kMiB, 8, 0x0004, false},
      {"other drives take the FAT mask", advanced, fsFAT12, kMiB, 1, 0x0107, true},
      {"a FAT drive without the mask's bit", advanced, fsFAT32, kMiB, 8, 0x0027, false},
      {"empty masks accept any grade", advancedEmpty, fsNTFS, kMiB, 1, 0, true},
      {"grade off", onlyExcellent, fsNTFS, kMiB, 7, 0, false},
      {"grade on", onlyExcellent, fsNTFS, kMiB, 8, 0, true},
      {"grade 0 always passes", onlyExcellent, fsNTFS, kMiB, 0, 0, true},
      {"grade 9 always passes", onlyExcellent, fsNTFS, kMiB, 9, 0, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(PassesFilter(c.filter, c.fs, c.bytes, c.quality, c.evidence), c.passes) << c.what;
  // The cast selects the overload taking a drive, since a bare nullptr would not name the type.
  EXPECT_FALSE(PassesFilter(all, static_cast<Drive *>(nullptr), 8, 0x127)) << "no drive";
}

TEST(FoundFilter, EditBoxesReadLeadingNumbers) {
  struct {
    const char *text;
    // Text without leading digits gives 0, and a number too large for 32 bits stops at the largest
    // i32.
    i32 value;
  } cases[] = {{"123", 123}, {"  42MiB", 42}, {"-7", -7}, {"+8", 8}, {"", 0}, {"abc", 0}, {"99999999999", 0x7FFFFFFF}};
  for (const auto &c : cases) EXPECT_EQ(ReadFilterNumber(c.text), c.value) << c.text;
}

}  // namespace
