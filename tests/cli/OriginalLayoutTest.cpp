// `tarnwell recover` gives back the table a disk had, lengths and types included, on
// disks partitioned the way people do (1 MiB-aligned by sfdisk, cylinder-aligned as DOS
// did, volumes made on Linux), formatted by mkfs.fat (which rounds its volume down to
// whole tracks) and mkntfs, whose table was then wiped. sfdisk reads the result back and
// The Sleuth Kit lists every volume's files.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

class OriginalLayout : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!HaveTools({"sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp", "fls"})) return;
    CommandResult r = tw::test::Run("sh " + Quote(FixtureScript("layout-disks.sh")) + " --shared");
    if (r.exitCode == 0) shared_ = r.out.substr(0, r.out.find('\n'));
  }
  void SetUp() override {
    if (!HaveTools({"sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp", "fls"})) GTEST_SKIP() << "missing tools";
    ASSERT_FALSE(shared_.empty()) << "the layout disks could not be made";
  }
  // A copy of NAME-notable.img to work on.
  void UseWiped(const std::string &name, const std::string &globals = "") {
    img_ = dir_.file(name + ".img");
    globals_ = globals;
    ASSERT_EQ(tw::test::Run("cp --sparse=always " + Quote(shared_ + "/" + name + "-notable.img") + " " + Quote(img_)).exitCode, 0);
  }
  CommandResult Tarnwell(const std::string &args) {
    return tw::test::Run("cd " + Quote(dir_.path().string()) + " && " + Quote(TarnwellProgram()) + " --disk " + Quote(img_) +
               " " + globals_ + " " + args);
  }
  // The found partitions' indexes by their start sectors.
  std::map<uint64_t, int> Scan() {
    std::map<uint64_t, int> out;
    CommandResult r = Tarnwell("--json quickscan 128");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return out;
    const nlohmann::json scan = nlohmann::json::parse(r.out);
    for (const auto &f : scan["found"]) out[f["start"].get<uint64_t>()] = f["index"].get<int>();
    return out;
  }
  // The table's partitions as sfdisk dumps them: start, size, type (and bootable), one a line.
  static std::string Entries(const std::string &image) {
    return tw::test::Run("sfdisk -d " + Quote(image) + " | grep start= | sed 's/^[^:]*://'").out;
  }
  std::string Original(const std::string &name) { return Entries(shared_ + "/" + name + ".img"); }

  static inline std::string shared_;
  TempDir dir_;
  std::string img_, globals_;
};

struct Step {
  uint64_t start;
  const char *flags;
};

TEST_F(OriginalLayout, EveryDiskGetsItsOriginalTableBack) {
  const struct {
    const char *disk;
    const char *globals;
    std::vector<Step> steps;  // in the order a user recovers them
    std::vector<uint64_t> volumes;  // where the file systems start
  } cases[] = {
      // 1 MiB layout: mkfs.fat left 8 and 20 sectors of each partition outside its FAT.
      {"mib-rounded", "", {{2048, ""}, {34816, ""}, {116736, ""}}, {2048, 34816, 116736}},
      // Cylinder layout with volumes rounded to 32-sector tracks; the logical drive's
      // container starts where its hidden sectors say its record stood.
      {"chs-rounded", "", {{63, ""}, {80388, "--extended"}, {128520, ""}}, {63, 80388, 128520}},
      // The logical drive made on Linux records the disk's start as its hidden sectors:
      // its container starts 1 MiB in front of it (not over the free MiB before it),
      // and ends where the partition did, so that the NTFS behind it comes back too.
      {"linux-logical", "", {{38912, "--extended"}, {79872, ""}, {2048, ""}}, {2048, 38912, 79872}},
      {"linux-ntfs", "", {{63, ""}, {80388, "--extended"}}, {63, 80388}},
      // Past what CHS reaches on a 16-head disk: types 0Eh and 0Ch.
      {"lba", "--geometry 16/63", {{1044480, "--extended"}, {1001472, ""}, {2048, ""}}, {2048, 1001472, 1044480}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.disk);
    UseWiped(c.disk, c.globals);
    const std::map<uint64_t, int> found = Scan();
    for (const Step &s : c.steps) {
      ASSERT_TRUE(found.count(s.start)) << "nothing found at " << s.start;
      CommandResult r = Tarnwell("recover 128 --found " + std::to_string(found.at(s.start)) + " " + s.flags +
                                 " --no-backup --yes");
      ASSERT_EQ(r.exitCode, 0) << s.start << ": " << r.err;
    }
    EXPECT_EQ(Entries(img_), Original(c.disk)) << tw::test::Run("sfdisk -d " + Quote(img_)).out;
    CommandResult verify = tw::test::Run("sfdisk -V " + Quote(img_));
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("No errors detected"), std::string::npos) << verify.out;
    for (uint64_t start : c.volumes) {
      CommandResult fls = tw::test::Run("fls -o " + std::to_string(start) + " " + Quote(img_));
      EXPECT_EQ(fls.exitCode, 0) << start << ": " << fls.err;
      EXPECT_NE(fls.out.find("HELLO.TXT"), std::string::npos) << start << ": " << fls.out;
    }
  }
}

// The plan says which length is written and why; --volume-size writes the volume's.
TEST_F(OriginalLayout, VolumeSizeKeepsTheVolumesLength) {
  UseWiped("mib-rounded");
  const std::map<uint64_t, int> found = Scan();
  ASSERT_TRUE(found.count(2048) && found.count(34816));
  CommandResult plan = Tarnwell("recover 128 --found " + std::to_string(found.at(2048)) + " --no-backup");
  EXPECT_EQ(plan.exitCode, 3);
  EXPECT_NE(plan.err.find("the entry gets 32768 sectors: the volume holds 32760"), std::string::npos) << plan.err;
  EXPECT_EQ(Entries(img_), "");

  CommandResult kept = Tarnwell("--json recover 128 --found " + std::to_string(found.at(2048)) +
                                " --volume-size --no-backup --yes");
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  const nlohmann::json out = nlohmann::json::parse(kept.out);
  EXPECT_EQ(out["sectors"], 32760);
  EXPECT_EQ(out["volume_sectors"], 32760);
  EXPECT_EQ(Entries(img_), " start=        2048, size=       32760, type=6\n");
  // The next one still gets its partition's length: the layout is told by starts.
  CommandResult next = Tarnwell("--json recover 128 --found " + std::to_string(found.at(34816)) + " --no-backup --yes");
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(nlohmann::json::parse(next.out)["sectors"], 81920);
  EXPECT_EQ(nlohmann::json::parse(next.out)["volume_sectors"], 81900);
}

// One plan for every found partition gives the same lengths as recovering them one by
// one, and says per partition which length its entry got.
TEST_F(OriginalLayout, OnePlanForAllGivesTheOriginalLengths) {
  UseWiped("mib-rounded");
  ASSERT_EQ(Scan().size(), 3u);
  CommandResult r = Tarnwell("--json recover 128 --found all --no-backup --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> entries;  // start -> entry, volume
  const nlohmann::json out = nlohmann::json::parse(r.out);
  for (const auto &p : out["partitions"])
    entries[p["start"].get<uint64_t>()] = {p["sectors"].get<uint64_t>(), p["volume_sectors"].get<uint64_t>()};
  EXPECT_EQ(entries[2048].first, 32768u);
  EXPECT_EQ(entries[2048].second, 32760u);
  EXPECT_EQ(entries[34816].first, 81920u);
  EXPECT_EQ(Entries(img_), Original("mib-rounded"));
}

}  // namespace
