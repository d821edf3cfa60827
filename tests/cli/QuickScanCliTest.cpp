// quickscan and found on damaged disk files, with TestDisk's quick search as a second
// opinion.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

// Runs the program's partition search on ready-made images whose partitions were lost and checks
// what it lists, saves, reloads and reads files from. The images are built once in suite setup and
// shared, so tests must treat them as read-only and write into the suite's temporary folder or one
// of their own. Search results, whether from the program's JSON or TestDisk's log, are reduced to
// start, length and file system so that they can be compared. When the images cannot be built,
// each test of the suite is skipped.
struct Partition {
  unsigned long long start, sectors;
  std::string fs;
  bool operator==(const Partition &) const = default;
};

class QuickScanCli : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Created ahead of the tool check, so the folder exists even when setup returns early; ok_
    // then stays false and SetUp skips the tests.
    dir_ = new TempDir();  // what the tests write
    if (!HaveTools({"sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp", "flock"})) return;
    // The disks are built once for every test process and only read.
    CommandResult r = tw::test::Run("sh " + Quote(FixtureScript("lost-disks.sh")) + " --shared");
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    disks_ = r.out;
    ok_ = r.exitCode == 0 && !disks_.empty();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "the lost-partition disks cannot be made here";
  }
  static std::string Image(const std::string &name) { return disks_ + "/" + name; }
  static CommandResult Tarnwell(const std::string &image, const std::string &args) {
    return tw::test::Run(Quote(TarnwellProgram()) + " --disk " + Quote(image) + " " + args);
  }
  // The parsed document needs a name of its own: looping straight over parse(json)["found"] could
  // leave the loop reading from a destroyed temporary. The printed order is kept, so comparing two
  // lists compares their order too.
  static std::vector<Partition> Found(const std::string &json) {
    std::vector<Partition> list;
    nlohmann::json parsed = nlohmann::json::parse(json);
    for (const auto &f : parsed["found"]) list.push_back({f["start"], f["sectors"], f["file_system"]});
    return list;
  }
  static TempDir *dir_;
  static std::string disks_;
  static bool ok_;
};
TempDir *QuickScanCli::dir_ = nullptr;
std::string QuickScanCli::disks_;
bool QuickScanCli::ok_ = false;

TEST_F(QuickScanCli, ListsEveryLostPartitionWithItsGrade) {
  CommandResult r = Tarnwell(Image("chs-copiesonly.img"), "--json quickscan 128");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["found"].size(), 3u);
  const auto &f = j["found"];
  // The partitions follow 255-head, 63-sector cylinders of 16065 sectors: 63 + 80262 is 80325, or
  // five cylinders, and the next volume starts one 63-sector track later, at 80388.
  EXPECT_EQ(f[0]["start"], 63);
  EXPECT_EQ(f[0]["sectors"], 80262);
  EXPECT_EQ(f[0]["file_system"], "FAT32");
  EXPECT_EQ(f[0]["evidence"], 0x126);
  EXPECT_EQ(f[0]["quality_name"], "Acceptable");
  EXPECT_EQ(f[1]["start"], 80388);
  EXPECT_EQ(f[1]["file_system"], "FAT16");
  EXPECT_EQ(f[1]["quality"], 8);
  EXPECT_EQ(f[1]["quality_name"], "Excellent");
  EXPECT_EQ(f[1]["label"], "CHSFAT16");
  EXPECT_EQ(f[2]["start"], 128583);
  EXPECT_EQ(f[2]["sectors"], 64197);
  EXPECT_EQ(f[2]["file_system"], "NTFS");
  EXPECT_EQ(f[2]["label"], "CHSNTFS");
  // A JSON array stores its elements side by side, so the pointer difference is the element's
  // position. The printed index must equal it.
  for (const auto &p : f) EXPECT_EQ(p["index"], &p - &f[0]);
}

TEST_F(QuickScanCli, RangeAndFileSystemsAreHonoured) {
  CommandResult r = Tarnwell(Image("aligned-notable.img"), "--json quickscan 128 --start 30000 --fs ntfs,fat32");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The FAT16 partition at 2048 is ruled out twice, by its start and by its type.
  EXPECT_EQ(Found(r.out), (std::vector<Partition>{{34816, 81920, "FAT32"}, {116736, 49152, "NTFS"}}));
  r = Tarnwell(Image("aligned-notable.img"), "--json quickscan 128 --count 30000");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // This partition runs to sector 34815, beyond the 30000 asked for, yet is listed at full length:
  // the limit does not shorten what is found. The next one starts at 34816 and is left out.
  EXPECT_EQ(Found(r.out), (std::vector<Partition>{{2048, 32768, "FAT16"}}));
  r = Tarnwell(Image("aligned-notable.img"), "quickscan 128 --fs EXT4");
  // An unknown file system name gives 2, whereas results that cannot be used give 1 in the tests
  // below.
  EXPECT_EQ(r.exitCode, 2);
}

TEST_F(QuickScanCli, SavedResultsListTheSameInAnotherRun) {
  std::string file = dir_->file("aligned.scn");
  CommandResult scan = Tarnwell(Image("aligned-copiesonly.img"), "--json quickscan 128 --save " + Quote(file));
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  CommandResult found = Tarnwell(Image("aligned-copiesonly.img"), "--json found 128 --results " + Quote(file));
  ASSERT_EQ(found.exitCode, 0) << found.err;
  // Compares whole entries, so labels, grades and evidence must survive saving and loading, not
  // just positions.
  EXPECT_EQ(nlohmann::json::parse(found.out)["found"], nlohmann::json::parse(scan.out)["found"]);
  CommandResult table = Tarnwell(Image("aligned-copiesonly.img"), "found 128 --results " + Quote(file));
  EXPECT_NE(table.out.find("LOSTNTFS"), std::string::npos) << table.out;
  // Results belong to their disk: a disk of another size refuses them.
  std::string other = dir_->file("other.img");
  MakeSparseFile(other, 64ull << 20);
  CommandResult refused = Tarnwell(other, "found 128 --results " + Quote(file));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("do not belong"), std::string::npos) << refused.err;
  CommandResult missing = Tarnwell(other, "found 128 --results " + Quote(dir_->file("none.scn")));
  EXPECT_EQ(missing.exitCode, 1);
}

TEST_F(QuickScanCli, FoundPartitionsBrowseWithTheirDeletedFiles) {
  std::string image = Image("chs-copiesonly.img");
  std::string file = dir_->file("chs.scn");
  ASSERT_EQ(Tarnwell(image, "quickscan 128 --save " + Quote(file)).exitCode, 0);
  // The first case names no results file and the other two do, so both ways of choosing a found
  // partition are exercised.
  struct {
    std::string how;
    int index;
    std::string hello;
    bool deletedFile;
  } cases[] = {
      {"--found 0", 0, "hello from CHSFAT32\n", true},
      {"--found 1 --results " + Quote(file), 1, "hello from CHSFAT16\n", true},
      {"--found 2 --results " + Quote(file), 2, "hello from CHSNTFS\n",
       std::filesystem::exists(Image("ntfs-deleted"))},
  };
  for (const auto &c : cases) {
    CommandResult ls = Tarnwell(image, "--json ls 128 " + c.how + " --deleted");
    ASSERT_EQ(ls.exitCode, 0) << c.how << ": " << ls.err;
    nlohmann::json entries = nlohmann::json::parse(ls.out)["entries"];
    bool hello = false, deleted = false;
    for (const auto &e : entries) {
      hello = hello || e["name"] == "HELLO.TXT";
      // Recognised by size, since the name may have lost its first letter: "this file was deleted"
      // and its newline make 22 bytes.
      deleted = deleted || (e["deleted"] == true && e["size"] == 22);
    }
    EXPECT_TRUE(hello) << c.how << ls.out;
    EXPECT_EQ(deleted, c.deletedFile) << c.how << ls.out;
    CommandResult cat = Tarnwell(image, "cat 128 " + c.how + " HELLO.TXT");
    ASSERT_EQ(cat.exitCode, 0) << c.how << ": " << cat.err;
    EXPECT_EQ(cat.out, c.hello) << c.how;
  }
  // The deleted file's data (its first letter is gone from the name).
  CommandResult gone = Tarnwell(image, "cat 128 --found 1 --results " + Quote(file) + " _ONE.TXT");
  EXPECT_EQ(gone.out, "this file was deleted\n") << gone.err;
  // The image has three found partitions, so 7 is no valid index and gives 1. Naming no partition
  // at all gives 2.
  EXPECT_EQ(Tarnwell(image, "ls 128 --found 7").exitCode, 1);
  EXPECT_EQ(Tarnwell(image, "ls 128").exitCode, 2);
}

// TestDisk's quick search (testdisk /log /cmd IMG partition_i386,analyze) as a second
// opinion: every FAT16, FAT32 and NTFS partition it finds is found here too, at the same
// start.
std::vector<Partition> TestDiskFinds(const std::string &image, const std::string &logFolder) {
  // TestDisk writes its log into the working directory, hence the cd. Removing an old log first
  // keeps rows of an earlier run from being read as this one's.
  Run("cd " + Quote(logFolder) + " && rm -f testdisk.log && testdisk /log /cmd " + Quote(image) +
      " partition_i386,analyze");
  std::ifstream in(logFolder + "/testdisk.log");
  std::string line;
  std::vector<Partition> found;
  bool inResults = false;
  // " 1 * FAT32   0   1  1     4 254 63      80262 [CHSFAT32]": number, flag, type, CHS
  // start, CHS end, size.
  std::regex row(R"(^\s*\d+\s+[*PLE ]\s+(FAT16.*?|FAT32.*?|HPFS - NTFS)\s+(\d+)\s+(\d+)\s+(\d+)\s+\d+\s+\d+\s+\d+\s+(\d+))");
  while (std::getline(in, line)) {
    // Matching rows that come before this marker are passed over, and everything after it is
    // searched.
    if (line.find("interface_write()") != std::string::npos) inResults = true;
    std::smatch m;
    if (!inResults || !std::regex_search(line, m, row)) continue;
    unsigned long long c = std::stoull(m[2]), h = std::stoull(m[3]), s = std::stoull(m[4]);
    std::string type = m[1];
    // The pattern lets through just three kinds of type, so whatever begins with neither FAT16 nor
    // FAT32 is NTFS. Cutting the name down drops any suffix TestDisk adds.
    std::string fs = type.rfind("FAT16", 0) == 0 ? "FAT16" : type.rfind("FAT32", 0) == 0 ? "FAT32" : "NTFS";
    // Turns cylinder, head and sector into a sector number for 255 heads and 63 sectors per track;
    // sectors count from 1, hence the - 1. 0/1/1 gives 63, and 5/1/1 gives (5 * 255 + 1) * 63 =
    // 80388.
    found.push_back({(c * 255 + h) * 63 + s - 1, std::stoull(m[5]), fs});
  }
  return found;
}

TEST_F(QuickScanCli, FindsAtLeastWhatTestDiskFinds) {
  if (!HaveTools({"testdisk"})) GTEST_SKIP() << "testdisk is missing";
  for (const char *name : {"aligned-notable.img", "chs-notable.img", "aligned-copiesonly.img", "chs-copiesonly.img"}) {
    TempDir logs;
    std::vector<Partition> theirs = TestDiskFinds(Image(name), logs.path().string());
    // An empty list, as from a log that was never written, would let the loop below pass without
    // checking anything.
    EXPECT_FALSE(theirs.empty()) << name;
    CommandResult r = Tarnwell(Image(name), "--json quickscan 128");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<Partition> ours = Found(r.out);
    for (const Partition &t : theirs) {
      bool same = false;
      // Only start and file system have to agree. Lengths may differ, and partitions that TestDisk
      // does not list are no failure.
      for (const Partition &o : ours) same = same || (o.start == t.start && o.fs == t.fs);
      EXPECT_TRUE(same) << name << ": TestDisk found " << t.fs << " at " << t.start << " (" << t.sectors << ")";
    }
  }
}

}  // namespace
