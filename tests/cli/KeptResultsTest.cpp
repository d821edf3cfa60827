// The commands that name a found partition use the disk's latest scan, kept in the state
// folder, so its indexes are the ones the user saw; without one they say they scan.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

TEST(KeptResults, FoundPartitionsKeepTheIndexesOfTheLatestScan) {
  if (!HaveTools({"sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  ASSERT_EQ(tw::test::Run("sh " + Quote(FixtureScript("lost-disks.sh")) + " " + Quote(dir.path().string())).exitCode, 0);
  const std::string disk = dir.file("aligned-notable.img");
  const std::string state = "XDG_STATE_HOME=" + Quote(dir.file("state")) + " ";
  auto tarnwell = [&](const std::string &args) {
    return tw::test::Run(state + Quote(TarnwellProgram()) + " --disk " + Quote(disk) + " " + args);
  };

  CommandResult none = tarnwell("found 128");
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("no scan of this disk is kept"), std::string::npos) << none.err;

  // A range scan finds the FAT32 alone: it is found partition 0 from then on.
  CommandResult scan = tarnwell("--json quickscan 128 --start 34000 --count 80000");
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  const nlohmann::json scanned = nlohmann::json::parse(scan.out);
  ASSERT_EQ(scanned["found"].size(), 1u) << scan.out;
  EXPECT_EQ(scanned["found"][0]["start"], 34816);

  CommandResult listed = tarnwell("--json found 128");
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(nlohmann::json::parse(listed.out)["found"], scanned["found"]);
  EXPECT_NE(listed.err.find("latest scan"), std::string::npos) << listed.err;
  // ls of found partition 0 is the FAT32 of that scan, not the first of a whole-disk rescan.
  CommandResult ls = tarnwell("--json ls 128 --found 0");
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  EXPECT_EQ(ls.err.find("running a QuickScan now"), std::string::npos) << ls.err;
  CommandResult recover = tarnwell("--json recover 128 --found 0 --no-backup --yes");
  ASSERT_EQ(recover.exitCode, 0) << recover.err;
  EXPECT_EQ(nlohmann::json::parse(recover.out)["start"], 34816);
}

}  // namespace
