// Edits on GUID disks at their limits: a table whose every entry is in use, and the
// conversion to MBR of a GUID table written over an MBR layout by mistake, which holds
// none of the volumes still on the disk. sfdisk, mmls, sgdisk and fls judge the results.
#include <gtest/gtest.h>

#include "kernel/core/KNames.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/editing/CKTableEditor.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/editing/gpt/GptConvert.h"
#include "tests/editing/EditDisk.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

constexpr u64 kMiB = 2048;

void MakeGptDisk(const std::string &img, const std::string &layout) {
  const CommandResult r = tw::test::Run("sh " + Quote(FixtureScript("gpt-disk.sh")) + " " + Quote(img) + " " + layout);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// "start size type" per partition as sfdisk -d lists them.
std::vector<std::string> SfdiskRows(const std::string &img) {
  const CommandResult d = tw::test::Run("sfdisk -d " + Quote(img) + " | grep '^/' | sed 's/.*: //; s/ //g'");
  std::vector<std::string> rows;
  size_t at = 0;
  while (at < d.out.size()) {
    const size_t end = d.out.find('\n', at);
    rows.push_back(d.out.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return rows;
}

// A table whose 128 entries are all in use has no room for a recovered partition, and
// the Part's maximum of 128 entries leaves no room to grow it: the recovery is refused
// with the GUID table's own words (not the MBR's "four records") and nothing is written.
TEST(GptEditLimits, RecoveryIntoAFullTableIsRefusedInWords) {
  TW_REQUIRE_TOOLS("sgdisk", "mkfs.fat");
  TempDir dir;
  const std::string img = dir.file("full.img");
  MakeGptDisk(img, "full");
  const std::string before = Sha(img);
  {
    EditDisk disk(img);
    CKTableEditor editor(disk.Device());
    editor.SetDryRun(true);
    EXPECT_EQ(editor.RecoverPartition(12288, 16 * kMiB, fsFAT16, 0, true, false, kNoLetter), kEditNoEntry);
    EXPECT_TRUE(editor.Writes().empty());
    CKTableEditor real(disk.Device());
    EXPECT_EQ(real.RecoverPartition(12288, 16 * kMiB, fsFAT16, 0, true, false, kNoLetter), kEditNoEntry);
  }
  EXPECT_EQ(Sha(img), before);
  const std::string words = EditRecoverStatusText(kEditNoEntry, true);
  EXPECT_NE(words.find("every entry of the GUID partition table is in use"), std::string::npos) << words;
  EXPECT_EQ(words.find("four records"), std::string::npos) << words;
  EXPECT_EQ(EditRecoverStatusText(kEditOverlaps, true), EditStatusText(kEditOverlaps));
  EXPECT_EQ(EditRecoverStatusText(kEditNoEntry, false), EditStatusText(kEditNoEntry));
}

class GptOverMbr : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools({"parted", "sfdisk", "mkfs.fat", "mkntfs", "mmls", "fls", "sgdisk"})) GTEST_SKIP() << "missing tools";
    img_ = dir_.file("disk.img");
    MakeGptDisk(img_, "mbr-under");
  }
  TempDir dir_;
  std::string img_;
  // The volumes of the former MBR layout (mbr-disk.sh "aligned"), as a scan finds them.
  const sFoundPlace fat16_{2048, 16 * kMiB, fsFAT16};
  const sFoundPlace fat12_{18 * kMiB, 8 * kMiB, fsFAT12};
  const sFoundPlace ntfs_{27 * kMiB, 16 * kMiB, fsNTFS};
};

// The found volumes become the primary entries of the new MBR, by start; the GUID
// headers go, and every volume reads again.
TEST_F(GptOverMbr, ConvertingPlacesTheFoundPartitions) {
  {
    EditDisk disk(img_);
    ASSERT_NE(disk.Device().GptHeaderSector(), kNotSet);
    CKTableEditor editor(disk.Device());
    ASSERT_EQ(editor.ConvertToMbr(false, true, ~u32(0), {ntfs_, fat16_, fat12_}), kEditDone);
  }
  EXPECT_EQ(SfdiskRows(img_), (std::vector<std::string>{"start=2048,size=32768,type=6", "start=36864,size=16384,type=1",
                                                        "start=55296,size=32768,type=7"}));
  const CommandResult mmls = tw::test::Run("mmls -t dos " + Quote(img_));
  EXPECT_EQ(mmls.exitCode, 0) << mmls.err;
  for (const char *start : {"0000002048", "0000036864", "0000055296"})
    EXPECT_NE(mmls.out.find(start), std::string::npos) << start << "\n" << mmls.out;
  for (const sFoundPlace &p : {fat16_, fat12_, ntfs_})
    EXPECT_EQ(tw::test::Run("fls -o " + std::to_string(p.start) + " " + Quote(img_)).exitCode, 0) << p.start;
  // No GUID header is left for a tool to bring the empty table back.
  EXPECT_NE(tw::test::Run("sgdisk -p " + Quote(img_)).out.find("Found invalid GPT and valid MBR"), std::string::npos);
}

// What cannot be placed is refused before anything is written: found partitions that
// overlap each other, more than four, one off the disk or over sector 0, one whose file
// system an MBR type cannot name.
TEST_F(GptOverMbr, UnplaceableFoundPartitionsAreRefused) {
  const std::string before = Sha(img_);
  struct Case {
    const char *what;
    std::vector<sFoundPlace> found;
    u8 status;
  };
  const sFoundPlace inside{20 * kMiB, kMiB, fsFAT16};
  const Case cases[] = {
      {"overlapping", {fat12_, inside}, kEditOverlaps},
      {"five", {fat16_, fat12_, ntfs_, {44 * kMiB, kMiB, fsFAT16}, {46 * kMiB, kMiB, fsFAT16}}, kEditOverlaps},
      {"past the end", {{60 * kMiB, 8 * kMiB, fsFAT16}}, kEditOutOfDisk},
      {"over sector 0", {{0, kMiB, fsFAT16}}, kEditOutOfDisk},
      {"unknown file system", {{44 * kMiB, kMiB, fsUnknown}}, kEditNotAligned},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    EXPECT_EQ(editor.ConvertToMbr(false, true, ~u32(0), c.found), c.status);
    EXPECT_TRUE(editor.Writes().empty());
  }
  EXPECT_EQ(Sha(img_), before);
}

// A found partition that reaches the GUID copy header in the last sector keeps that
// sector: nothing is written inside a partition.
TEST_F(GptOverMbr, NoHeaderIsZeroedInsideAPlacedPartition) {
  const u64 total = 64 * kMiB;
  EditDisk disk(img_);
  CKTableEditor editor(disk.Device());
  editor.SetDryRun(true);
  ASSERT_EQ(editor.ConvertToMbr(false, true, ~u32(0), {fat16_, {44 * kMiB, total - 44 * kMiB, fsFAT32}}), kEditDone);
  std::vector<u64> sectors;
  for (const sPlannedWrite &w : editor.Writes()) sectors.push_back(w.sector);
  EXPECT_EQ(sectors, (std::vector<u64>{0, 1}));
}

}  // namespace
