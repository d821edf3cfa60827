// `tarnwell recover --extended [--all-unallocated]` on a disk whose table was destroyed
// (made by sfdisk, mkfs.fat, mkntfs and mtools), read back with sfdisk.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

class RecoverExtended : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools({"sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp"})) GTEST_SKIP() << "missing tools";
    CommandResult r = tw::test::Run("sh " + Quote(FixtureScript("lost-disks.sh")) + " " + Quote(dir_.path().string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    img_ = dir_.file("chs-notable.img");
  }
  CommandResult Tarnwell(const std::string &args) {
    return tw::test::Run("cd " + Quote(dir_.path().string()) + " && " + Quote(TarnwellProgram()) + " --disk " + Quote(img_) +
               " " + args);
  }
  // Found partition index by start sector.
  int FoundAt(uint64_t start) {
    CommandResult scan = Tarnwell("--json quickscan 128");
    if (scan.exitCode != 0) return -1;
    const nlohmann::json out = nlohmann::json::parse(scan.out);
    for (const auto &f : out["found"])
      if (f["start"].get<uint64_t>() == start) return f["index"].get<int>();
    return -1;
  }
  std::string Dump() { return tw::test::Run("sfdisk -d " + Quote(img_) + " | grep start= | sed 's/.*img//'").out; }
  TempDir dir_;
  std::string img_;
};

TEST_F(RecoverExtended, LogicalDrivesGoIntoANewContainer) {
  EXPECT_EQ(Tarnwell("recover 128 --found 0 --all-unallocated --no-backup --yes").exitCode, 2);  // needs --extended
  ASSERT_EQ(Tarnwell("recover 128 --found " + std::to_string(FoundAt(63)) + " --no-backup --yes").exitCode, 0);

  CommandResult r = Tarnwell("--json recover 128 --found " + std::to_string(FoundAt(80388)) +
                             " --extended --all-unallocated --no-backup --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["container"]["start"], 80325);
  EXPECT_EQ(out["container"]["sectors"], 262144 - 80325);
  // A second container is refused before anything is written.
  const std::string before = Dump();
  EXPECT_EQ(Tarnwell("recover 128 --found " + std::to_string(FoundAt(128583)) + " --extended --no-backup --yes")
                .exitCode,
            1);
  EXPECT_EQ(Dump(), before);
  ASSERT_EQ(Tarnwell("recover 128 --found " + std::to_string(FoundAt(128583)) + " --no-backup --yes").exitCode, 0);
  EXPECT_EQ(Dump(),
            "1 : start=          63, size=       80262, type=c\n"
            "2 : start=       80325, size=      181819, type=f\n"
            "5 : start=       80388, size=       48132, type=6\n"
            "6 : start=      128583, size=       64197, type=7\n")
      << tw::test::Run("sfdisk -d " + Quote(img_)).out;
}

TEST_F(RecoverExtended, ContainerAroundTheDriveEndsOnTheTrackAfterIt) {
  ASSERT_EQ(Tarnwell("recover 128 --found " + std::to_string(FoundAt(80388)) + " --extended --no-backup --yes")
                .exitCode,
            0);
  EXPECT_EQ(Dump(),
            "1 : start=       80325, size=       48195, type=f\n"
            "5 : start=       80388, size=       48132, type=6\n");
}

// The whole unallocated area starts at the first lost volume (FAT32 at 63): a container
// there would put its extended boot record over that volume's boot sector. The other
// found partitions are occupied, so the container starts after the FAT32, which then
// still comes back as it was.
TEST_F(RecoverExtended, AContainerNeverLandsOnAnotherFoundPartition) {
  auto bootSector = [&] {
    const std::vector<uint8_t> all = ReadFile(img_);
    return std::vector<uint8_t>(all.begin() + 63 * 512, all.begin() + 64 * 512);
  };
  const std::vector<uint8_t> bootBefore = bootSector();
  CommandResult r = Tarnwell("--json recover 128 --found " + std::to_string(FoundAt(80388)) +
                             " --extended --all-unallocated --no-backup --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["container"]["start"], 80325);
  EXPECT_EQ(bootSector(), bootBefore);
  ASSERT_EQ(Tarnwell("recover 128 --found " + std::to_string(FoundAt(63)) + " --no-backup --yes").exitCode, 0);
  EXPECT_EQ(Dump(),
            "1 : start=          63, size=       80262, type=c\n"
            "2 : start=       80325, size=      181819, type=f\n"
            "5 : start=       80388, size=       48132, type=6\n")
      << tw::test::Run("sfdisk -d " + Quote(img_)).out;
}

}  // namespace
