// A volume of a former layout under the present one: an old FAT32 at 63 whose boot
// sector survived, and the NTFS made later at 2048 over it. The QuickScan must show both,
// mark them as overlapping and name the NTFS as the likelier present volume; the window's
// skipping scan (--skip-found) is the one that would hide it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

TEST(GhostVolume, BothVolumesAreFoundAndTheNewerIsNamed) {
  if (!HaveTools({"sfdisk", "mkfs.fat", "mcopy", "mkntfs", "ntfscp", "touch"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("ghost.img"), old = dir.file("old.txt"), fresh = dir.file("new.txt");
  const std::string script =
      "set -e; truncate -s 160M " + Quote(img) +
      "; printf 'old layout\\n' >" + Quote(old) + "; touch -d '2015-03-01 10:00' " + Quote(old) +
      "; mkfs.fat -F 32 --offset 63 " + Quote(img) + " 200000 >/dev/null" +
      "; mcopy -m -i " + Quote(img) + "@@32256 " + Quote(old) + " ::OLD.TXT" +
      // The present layout: one NTFS at 2048, the table then lost.
      "; printf 'label: dos\\n2048,120000,7\\n' | sfdisk -q " + Quote(img) +
      "; truncate -s 0 " + Quote(dir.file("v")) + "; truncate -s 61440000 " + Quote(dir.file("v")) +
      "; mkntfs -F -Q -q -p 2048 -H 255 -S 63 " + Quote(dir.file("v")) + " >/dev/null 2>&1" +
      "; printf 'present\\n' >" + Quote(fresh) + "; ntfscp -q " + Quote(dir.file("v")) + " " + Quote(fresh) +
      " new.txt" + "; dd if=" + Quote(dir.file("v")) + " of=" + Quote(img) +
      " bs=512 seek=2048 conv=notrunc status=none" +
      "; dd if=/dev/zero of=" + Quote(img) + " bs=1 seek=446 count=64 conv=notrunc status=none";
  CommandResult made = tw::test::Run("bash -c " + Quote(script));
  ASSERT_EQ(made.exitCode, 0) << made.err;

  const std::string program = Quote(TarnwellProgram()) + " --disk " + Quote(img);
  CommandResult r = tw::test::Run(program + " --json quickscan 128");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json found = nlohmann::json::parse(r.out)["found"];
  int fat = -1, ntfs = -1;
  for (const auto &f : found) {
    if (f["start"] == 63 && f["file_system"] == "FAT32") fat = f["index"];
    if (f["start"] == 2048 && f["file_system"] == "NTFS") ntfs = f["index"];
  }
  ASSERT_GE(fat, 0) << r.out;
  ASSERT_GE(ntfs, 0) << r.out;
  EXPECT_EQ(found[fat]["overlaps"], nlohmann::json::array({ntfs})) << r.out;
  EXPECT_EQ(found[ntfs]["overlaps"], nlohmann::json::array({fat})) << r.out;
  EXPECT_TRUE(found[ntfs]["likelier_current"].get<bool>()) << r.out;
  EXPECT_FALSE(found[fat]["likelier_current"].get<bool>()) << r.out;

  // The readable table says so too.
  CommandResult table = tw::test::Run(program + " quickscan 128");
  EXPECT_NE(table.out.find("overlaps #" + std::to_string(fat) + " -- the likelier present volume"), std::string::npos)
      << table.out;
}

}  // namespace
