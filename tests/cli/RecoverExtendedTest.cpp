// `tarnwell recover --extended [--all-unallocated]` on a disk whose table was destroyed
// (made by sfdisk, mkfs.fat, mkntfs and mtools), read back with sfdisk.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

// The backup a recover takes holds every sector it then writes: the FAT32's primary boot
// sector rebuilt from its copy included, so restoring the backup puts the whole disk back
// as it was before the recover.
TEST_F(RecoverExtended, RestoringTheRecoversBackupUndoesAllOfIt) {
  img_ = dir_.file("aligned-copiesonly.img");
  const std::vector<uint8_t> before = ReadFile(img_);
  const std::string backup = dir_.file("before-recover.bkp");
  CommandResult r = Tarnwell("--json recover 128 --found " + std::to_string(FoundAt(34816)) + " --backup " +
                             Quote(backup) + " --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json out = nlohmann::json::parse(r.out);
  bool bootWritten = false;
  for (const auto &s : out["written_sectors"]) bootWritten |= s.get<uint64_t>() == 34816;
  ASSERT_TRUE(bootWritten) << r.out;
  ASSERT_NE(ReadFile(img_), before);
  CommandResult back = Tarnwell("restore 128 " + Quote(backup) + " --yes");
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_TRUE(ReadFile(img_) == before);
}

// Sector 0 without its boot signature (wipefs clears just that) or full of random bytes
// holds no table: its old entries are not planned around. The recover writes a fresh
// master boot record with the one entry, and says so only when the disk holds it.
TEST_F(RecoverExtended, ASectorZeroWithoutItsSignatureGetsAFreshTable) {
  const struct {
    const char *what;
    const char *damage;  // %s: the disk
  } cases[] = {
      {"boot signature cleared", "dd if=/dev/zero of=%s bs=1 seek=510 count=2 conv=notrunc status=none"},
      {"random bytes", "head -c 510 /dev/urandom | dd of=%s bs=510 count=1 iflag=fullblock conv=notrunc status=none"
                       " && printf '\\001\\002' | dd of=%s bs=1 seek=510 count=2 conv=notrunc status=none"},
  };
  for (const auto &c : cases) {
    const std::string disk = dir_.file(std::string("damaged-") + c.what + ".img");
    ASSERT_EQ(tw::test::Run("cp " + Quote(dir_.file("aligned.img")) + " " + Quote(disk)).exitCode, 0);
    std::string damage = c.damage;
    for (size_t at; (at = damage.find("%s")) != std::string::npos;) damage.replace(at, 2, Quote(disk));
    ASSERT_EQ(tw::test::Run(damage).exitCode, 0) << c.what;
    img_ = disk;
    const int k = FoundAt(34816);
    ASSERT_GE(k, 0) << c.what;
    CommandResult r = Tarnwell("recover 128 --found " + std::to_string(k) + " --no-backup --yes");
    ASSERT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
    EXPECT_EQ(Dump(), "1 : start=       34816, size=       81920, type=c\n") << c.what;
    const std::vector<uint8_t> all = ReadFile(disk);
    EXPECT_EQ(all[510], 0x55) << c.what;
    EXPECT_EQ(all[511], 0xAA) << c.what;
  }
}

// Two recovers of different partitions at once: each that reports success has its
// entry in the table at the end (the second one either waits for the first and plans
// on its result, or is refused because the table changed under it).
TEST_F(RecoverExtended, TwoRecoversAtOnceLoseNoEntry) {
  const std::string fresh = dir_.file("aligned-notable.img");
  img_ = fresh;
  const int fat16 = FoundAt(2048), fat32 = FoundAt(34816);
  ASSERT_GE(fat16, 0);
  ASSERT_GE(fat32, 0);
  for (int round = 0; round < 8; ++round) {
    const std::string disk = dir_.file("race.img");
    ASSERT_EQ(tw::test::Run("cp " + Quote(fresh) + " " + Quote(disk)).exitCode, 0);
    const std::string one = Quote(TarnwellProgram()) + " --disk " + Quote(disk) + " recover 128 --no-backup --yes --found ";
    const std::string script = "cd " + Quote(dir_.path().string()) + "; (" + one + std::to_string(fat16) +
                               " >/dev/null 2>&1; echo a$?) & (" + one + std::to_string(fat32) +
                               " >/dev/null 2>&1; echo b$?) & wait";
    const std::string out = tw::test::Run(script).out;
    const std::string table = tw::test::Run("sfdisk -d " + Quote(disk)).out;
    if (out.find("a0") != std::string::npos) {
      EXPECT_NE(table.find("start=        2048"), std::string::npos) << "round " << round << ":\n" << table;
    }
    if (out.find("b0") != std::string::npos) {
      EXPECT_NE(table.find("start=       34816"), std::string::npos) << "round " << round << ":\n" << table;
    }
  }
}

// Stored results that no longer match the disk (here: the FAT32's size changed in the
// saved file) are refused before anything is written; the sound boot sector on the disk
// is never "repaired" from them.
TEST_F(RecoverExtended, StoredResultsThatNoLongerMatchTheDiskAreRefused) {
  img_ = dir_.file("aligned-notable.img");
  const std::string results = dir_.file("scan.results");
  ASSERT_EQ(Tarnwell("quickscan 128 --save " + Quote(results)).exitCode, 0);
  std::vector<uint8_t> bytes = ReadFile(results);
  const uint8_t size[] = {0x00, 0x40, 0x01, 0x00}, other[] = {0x90, 0x5F, 0x01, 0x00};  // 81920 -> 90000
  int changed = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (std::equal(size, size + 4, bytes.begin() + i)) {
      std::copy(other, other + 4, bytes.begin() + i);
      ++changed;
    }
  ASSERT_GT(changed, 0);
  {
    std::ofstream out(results, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
  const std::vector<uint8_t> before = ReadFile(img_);
  CommandResult found = Tarnwell("--json found 128 --results " + Quote(results));
  ASSERT_EQ(found.exitCode, 0) << found.err;
  int k = -1;
  const nlohmann::json listed = nlohmann::json::parse(found.out);
  for (const auto &f : listed["found"])
    if (f["start"].get<uint64_t>() == 34816) k = f["index"].get<int>();
  ASSERT_GE(k, 0) << found.out;
  CommandResult r = Tarnwell("recover 128 --found " + std::to_string(k) + " --results " + Quote(results) +
                             " --no-backup --yes");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("no longer matches the disk"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFile(img_) == before);
}

}  // namespace
