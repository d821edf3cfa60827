// `tarnwell recover DEV --found K,J,...|all`: several found partitions written back in
// one plan. The disks are made by sfdisk, mkfs.fat, mkntfs and dd and then damaged; the
// table written back is judged by sfdisk (-d against the disk as it was, -V) and every
// volume of it by fls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

class RecoverSeveral : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!HaveTools({"sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp", "fls"})) return;
    folder_ = new TempDir;
    CommandResult made =
        tw::test::Run("sh " + Quote(FixtureScript("logical-disks.sh")) + " " + Quote(folder_->path().string()));
    CommandResult lost = tw::test::Run("sh " + Quote(FixtureScript("lost-disks.sh")) + " " +
                                       Quote((folder_->path() / "lost").string()));
    built_ = made.exitCode == 0 && lost.exitCode == 0;
    if (!built_) why_ = made.err + lost.err;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!folder_) GTEST_SKIP() << "missing tools";
    ASSERT_TRUE(built_) << why_;
  }
  // A copy of a fixture disk to damage or write.
  std::string Copy(const std::string &name) {
    const std::string to = dir_.file("disk-" + std::to_string(++copies_) + ".img");
    EXPECT_EQ(tw::test::Run("cp " + Quote(folder_->file(name)) + " " + Quote(to)).exitCode, 0);
    return to;
  }
  CommandResult Tarnwell(const std::string &img, const std::string &args, const std::string &geometry = "") {
    return tw::test::Run("cd " + Quote(dir_.path().string()) + " && " + Quote(TarnwellProgram()) + " --disk " +
                         Quote(img) + (geometry.empty() ? "" : " --geometry " + geometry) + " " + args);
  }
  // The found index of the partition at start.
  int FoundAt(const std::string &img, uint64_t start, const std::string &geometry = "") {
    CommandResult scan = Tarnwell(img, "--json quickscan 128", geometry);
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    if (scan.exitCode != 0) return -1;
    const nlohmann::json out = nlohmann::json::parse(scan.out);
    for (const auto &f : out["found"])
      if (f["start"].get<uint64_t>() == start) return f["index"].get<int>();
    ADD_FAILURE() << "nothing found at " << start << ":\n" << scan.out << scan.err;
    return -1;
  }
  // The table's entries, without the disk's name.
  static std::string Dump(const std::string &img) {
    return tw::test::Run("sfdisk -d " + Quote(img) + " | grep start= | sed 's/^[^:]*//'").out;
  }
  // Every partition of the table that holds a volume lists HELLO.TXT.
  static void ExpectEveryVolumeReads(const std::string &img) {
    const std::string dump = Dump(img);
    const std::regex entry("start= *([0-9]+), size= *([0-9]+), type=([0-9a-f]+)");
    int volumes = 0;
    for (std::sregex_iterator it(dump.begin(), dump.end(), entry), end; it != end; ++it) {
      const std::string type = (*it)[3];
      if (type == "5" || type == "f" || type == "85") continue;
      ++volumes;
      CommandResult fls = tw::test::Run("fls -o " + std::string((*it)[1]) + " " + Quote(img));
      EXPECT_NE(fls.out.find("HELLO.TXT"), std::string::npos) << "at " << (*it)[1] << ":\n" << fls.out << fls.err;
    }
    EXPECT_GT(volumes, 0) << dump;
  }
  static void ExpectSound(const std::string &img) {
    CommandResult v = tw::test::Run("sfdisk -V " + Quote(img));
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    ExpectEveryVolumeReads(img);
  }

  static TempDir *folder_;
  static bool built_;
  static std::string why_;
  TempDir dir_;
  int copies_ = 0;
};
TempDir *RecoverSeveral::folder_ = nullptr;
bool RecoverSeveral::built_ = false;
std::string RecoverSeveral::why_;

// Three logical drives and a primary partition with the master boot record's entries
// gone: one `--found all` puts the whole table back as it was, the extended partition
// included. Also when the volumes' hidden sectors count from the disk's start (made on
// /dev/sda5 by Linux): their extended boot records still tell they were logical drives.
TEST_F(RecoverSeveral, LogicalDrivesWithTheTableGoneComeBackAsTheyWere) {
  for (const std::string family : {"logicals", "linux"}) {
    const std::string img = Copy(family + "-notable.img");
    ASSERT_EQ(Dump(img), "") << family;
    CommandResult r = Tarnwell(img, "--json recover 128 --found all --no-backup --yes", "64/32");
    ASSERT_EQ(r.exitCode, 0) << family << ": " << r.err;
    const nlohmann::json out = nlohmann::json::parse(r.out);
    EXPECT_EQ(out["container"]["kind"], "made") << r.out;
    ASSERT_EQ(out["partitions"].size(), 4u) << r.out;
    for (const auto &p : out["partitions"])
      EXPECT_EQ(p["kind"], p["start"] == 2048 ? "primary" : "logical") << r.out;
    EXPECT_EQ(Dump(img), Dump(folder_->file(family + ".img"))) << family;
    ExpectSound(img);
  }
}

// Primaries and logical drives named in one unordered list (a cylinder-aligned disk):
// one backup before the one plan, and restoring it gives back the damaged disk byte for
// byte, so it held every sector the plan wrote.
TEST_F(RecoverSeveral, PrimariesAndLogicalDrivesFromOneListWithOneBackup) {
  const std::string img = Copy("lost/chs-notable.img");
  const std::vector<uint8_t> before = ReadFile(img);
  const int fat32 = FoundAt(img, 63), fat16 = FoundAt(img, 80388), ntfs = FoundAt(img, 128583);
  ASSERT_TRUE(fat32 >= 0 && fat16 >= 0 && ntfs >= 0);
  const std::string backup = dir_.file("before.bkp");
  CommandResult r = Tarnwell(img, "recover 128 --found " + std::to_string(ntfs) + "," + std::to_string(fat32) + "," +
                                      std::to_string(fat16) + " --backup " + Quote(backup) + " --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One question with the whole plan (answered by --yes), one backup.
  EXPECT_NE(r.err.find("#" + std::to_string(fat32) + " (FAT32 at 63, 80262 sectors): primary partition"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("#" + std::to_string(ntfs) + " (NTFS at 128583, 64197 sectors): logical drive"),
            std::string::npos)
      << r.err;
  // As sfdisk wrote the disk, but for the extended partition's end and type byte: a
  // lost container's length is not on the disk any more.
  const std::string original = Dump(folder_->file("lost/chs.img"));
  EXPECT_EQ(Dump(img), std::regex_replace(original, std::regex("start= *80325, size= *176715, type=5"),
                                          "start=       80325, size=      112455, type=f"));
  ExpectSound(img);
  ASSERT_EQ(Tarnwell(img, "restore 128 " + Quote(backup) + " --yes").exitCode, 0);
  EXPECT_TRUE(ReadFile(img) == before);
}

// A logical drive just outside the disk's extended partition (its entry was cut short
// and the link to the drive lost): the extended partition grows over the free space to
// take it in, for the drive alone and within `--found all` (which leaves what the table
// holds as it is).
TEST_F(RecoverSeveral, ALogicalDriveJustOutsideGrowsTheExtendedPartition) {
  for (const bool all : {false, true}) {
    const std::string img = Copy("outside-shrunk.img");
    const int k = FoundAt(img, 120832, "64/32");
    ASSERT_GE(k, 0);
    CommandResult r =
        Tarnwell(img, "--json recover 128 --found " + (all ? std::string("all") : std::to_string(k)) + " --no-backup --yes",
                 "64/32");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json out = nlohmann::json::parse(r.out);
    EXPECT_EQ(out["container"]["kind"], "grown") << r.out;
    EXPECT_EQ(out["partitions"].size(), 1u) << r.out;
    EXPECT_EQ(out["already_in_table"].size(), all ? 2u : 0u) << r.out;
    EXPECT_EQ(Dump(img), Dump(folder_->file("outside.img"))) << (all ? "all" : "one");
    ExpectSound(img);
  }
}

// Plans with partitions that share sectors are refused before anything is written, and
// the refusal names both: two found volumes (an old FAT32 under a newer FAT16), and a
// found volume under a partition the table holds.
TEST_F(RecoverSeveral, OverlappingPlansAreRefusedNamingBoth) {
  const std::string ghost = dir_.file("ghost.img");
  ASSERT_EQ(tw::test::Run("truncate -s 64M " + Quote(ghost) + " && mkfs.fat -F 32 --offset 63 " + Quote(ghost) +
                          " 60000 >/dev/null && mkfs.fat -F 16 --offset 2048 " + Quote(ghost) + " 16384 >/dev/null")
                .exitCode,
            0);
  const std::string standing = Copy("lost/aligned-notable.img");
  ASSERT_EQ(tw::test::Run("printf 'label: dos\\n40000,10000,83\\n' | sfdisk -q --no-reread " + Quote(standing)).exitCode,
            0);
  const struct {
    std::string img, found;
    std::vector<std::string> named;
  } cases[] = {
      {ghost, "all", {"FAT32 at 63, 120000 sectors", "FAT16 at 2048, 32768 sectors"}},
      {standing, std::to_string(FoundAt(standing, 2048)) + "," + std::to_string(FoundAt(standing, 34816)),
       {"FAT32 at 34816, 81920 sectors", "the primary partition at 40000 (10000 sectors) in the table"}},
  };
  for (const auto &c : cases) {
    const std::vector<uint8_t> before = ReadFile(c.img);
    CommandResult r = Tarnwell(c.img, "recover 128 --found " + c.found + " --no-backup --yes");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    for (const std::string &name : c.named) EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Nothing was written"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(c.img) == before) << c.img;
  }
}

// The list itself: bad forms are usage errors, an index past the scan is refused.
TEST_F(RecoverSeveral, FoundListsThatNameNothingAreRefused) {
  const std::string img = Copy("lost/aligned-notable.img");
  for (const char *bad : {"1,,2", "x", "1,-2", "all,1"})
    EXPECT_EQ(Tarnwell(img, std::string("recover 128 --no-backup --yes --found ") + bad).exitCode, 1) << bad;
  CommandResult past = Tarnwell(img, "recover 128 --no-backup --yes --found 0,99");
  EXPECT_EQ(past.exitCode, 1);
  EXPECT_NE(past.err.find("no found partition 99"), std::string::npos) << past.err;
  EXPECT_EQ(Dump(img), "");
}

}  // namespace
