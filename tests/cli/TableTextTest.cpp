// The readable tables a person reads rather than parses: sizes in human units beside the
// sector counts (as sfdisk made the partitions), and the evidence bits of found
// partitions named in words, per row with --explain, else in a legend under the table.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

using tw::test::Quote;

// The table row whose columns start with the given record or found index.
std::string RowOf(const std::string &table, const std::string &head) {
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line))
    if (std::regex_search(line, std::regex("^\\s+" + head + "\\s"))) return line;
  return {};
}

bool HasLine(const std::string &text, const std::string &prefix) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(TableText, DevicesShowEachRecordsSizeBesideItsSectors) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp");
  tw::test::TempDir dir;
  const std::string disk = dir.file("demo.img");
  ASSERT_EQ(tw::test::Run("sh " + Quote(tw::test::FixtureScript("demo-disk.sh")) + " " + Quote(disk)).exitCode, 0);
  const tw::test::CommandResult r = tw::test::Run(tw::test::TarnwellOn(disk, "devices"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("#\\s+kind\\s+table\\s+start\\s+sectors\\s+size\\s+type"))) << r.out;
  // demo-disk.sh: FAT32 40 MiB at 1 MiB, extended 86 MiB, FAT16 24 MiB and NTFS 32 MiB in it.
  const struct {
    const char *start, *sectors, *size;
  } rows[] = {{"2048", "81920", "40.0 MB"}, {"83968", "176128", "86.0 MB"}, {"86016", "49152", "24.0 MB"},
              {"137216", "65536", "32.0 MB"}};
  for (const auto &row : rows)
    EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("\\s") + row.start + "\\s+" + row.sectors + "\\s+" +
                                                    row.size + "\\s")))
        << row.start << "\n" << r.out;
}

TEST(TableText, FoundPartitionsShowTheirSizeAndNameTheirEvidence) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mcopy");
  tw::test::TempDir dir;
  const std::string disk = dir.file("wiped.img");
  ASSERT_EQ(tw::test::Run("sh " + Quote(tw::test::FixtureScript("wiped-table-disk.sh")) + " " + Quote(disk)).exitCode,
            0);
  // A FAT32 volume found through its boot-sector copy alone, and an intact FAT16 one.
  tw::test::CommandResult r = tw::test::Run(tw::test::TarnwellOn(disk, "quickscan 128"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string fat32 = RowOf(r.out, "0"), fat16 = RowOf(r.out, "1");
  EXPECT_TRUE(std::regex_search(fat32, std::regex("\\s2048\\s+81920\\s+40\\.0 MB\\s+FAT32\\s.*0x126\\s+PHOTOS")))
      << r.out;
  EXPECT_TRUE(std::regex_search(fat16, std::regex("\\s86016\\s+40960\\s+20\\.0 MB\\s+FAT16\\s.*0x127\\s+SMALL16")))
      << r.out;
  EXPECT_TRUE(HasLine(r.out,
                      "evidence: 0x001 boot sector where a volume starts, 0x002 boot-sector copy (set with 0x001 on "
                      "FAT12/16, which keep none), 0x004 first FAT (or first $MFT record), 0x020 volume label (or the "
                      "root folder), 0x100 second FAT agreeing with the first (or $MFTMirr)"))
      << r.out;

  r = tw::test::Run(tw::test::TarnwellOn(disk, "quickscan 128 --explain"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // FAT16 keeps no copy: its copy bit is not shown as one.
  EXPECT_TRUE(std::regex_search(RowOf(r.out, "0"), std::regex("0x126\\s+boot-copy\\+FAT1\\+label\\+FAT2\\s+PHOTOS")))
      << r.out;
  EXPECT_TRUE(std::regex_search(RowOf(r.out, "1"), std::regex("0x127\\s+boot\\+FAT1\\+label\\+FAT2\\s+SMALL16")))
      << r.out;
  EXPECT_FALSE(HasLine(r.out, "evidence:")) << r.out;
}

}  // namespace
