// The commands on GUID disks end to end: `tarnwell --disk IMG ...` on sgdisk-made disks,
// every write judged by sgdisk -v and sgdisk -p / -i, the volumes by The Sleuth Kit.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

constexpr uint64_t kTotal = 64ull * 2048;

class GptCommands : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools({"sgdisk", "mkfs.fat", "mkntfs", "fls"})) GTEST_SKIP() << "missing tools";
    img_ = dir_.file("disk.img");
    Make("basic");
  }
  void Make(const std::string &layout) {
    CommandResult r = tw::test::Run("sh " + Quote(FixtureScript("gpt-disk.sh")) + " " + Quote(img_) + " " + layout);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  CommandResult Tarnwell(const std::string &args) {
    return tw::test::Run("cd " + Quote(dir_.path().string()) + " && " + Quote(TarnwellProgram()) + " --disk " +
                         Quote(img_) + " " + args);
  }
  std::string Sha() { return tw::test::Run("sha256sum " + Quote(img_) + " | cut -c1-64").out; }
  // number -> "start end code name" as sgdisk -p lists the partitions.
  std::map<int, std::string> Listed() {
    const CommandResult p = tw::test::Run("sgdisk -p " + Quote(img_));
    EXPECT_EQ(p.out.find("Creating new GPT entries"), std::string::npos) << "sgdisk found no table";
    std::map<int, std::string> out;
    std::istringstream lines(p.out);
    std::string line;
    const std::regex row(R"(^\s+(\d+)\s+(\d+)\s+(\d+)\s+\S+\s+\S+\s+(\S+)\s*(.*)$)");
    while (std::getline(lines, line)) {
      std::smatch m;
      if (std::regex_search(line, m, row)) out[std::stoi(m[1])] = m[2].str() + " " + m[3].str() + " " + m[4].str() + " " + m[5].str();
    }
    return out;
  }
  // Everything sgdisk tells of one entry: GUIDs, place, attributes, name.
  std::string Entry(int number) { return tw::test::Run("sgdisk -i " + std::to_string(number) + " " + Quote(img_)).out; }
  void ExpectNoProblems() {
    const CommandResult v = tw::test::Run("sgdisk -v " + Quote(img_));
    EXPECT_NE(v.out.find("No problems found"), std::string::npos) << v.out;
  }
  int FoundAt(uint64_t start) {
    const CommandResult r = Tarnwell("--json quickscan 128");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json scan = nlohmann::json::parse(r.out);
    for (const auto &f : scan["found"])
      if (f["start"].get<uint64_t>() == start) return f["index"].get<int>();
    ADD_FAILURE() << "nothing found at " << start << ":\n" << r.out << r.err;
    return -1;
  }
  TempDir dir_;
  std::string img_;
};

// A deleted entry is found by QuickScan and recovered with its exact start and end; no
// other entry changes in any field.
TEST_F(GptCommands, DeletedEntryComesBackWhereItStood) {
  const auto before = Listed();
  ASSERT_EQ(before.size(), 4u);
  struct Case {
    int number;
    uint64_t start;
    const char *file;  // a file of the volume, as fls lists it
  };
  for (const Case &c : {Case{1, 2048, "FAT16"}, Case{2, 34816, "$MFT"}}) {
    SCOPED_TRACE(c.number);
    std::map<int, std::string> others;
    for (int n = 1; n <= 4; ++n)
      if (n != c.number) others[n] = Entry(n);
    ASSERT_EQ(tw::test::Run("sgdisk -d " + std::to_string(c.number) + " " + Quote(img_)).exitCode, 0);
    const int k = FoundAt(c.start);
    ASSERT_GE(k, 0);
    CommandResult r = Tarnwell("recover 128 --found " + std::to_string(k) + " --extended --no-backup --yes");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("GUID partition table"), std::string::npos) << r.err;
    r = Tarnwell("--json recover 128 --found " + std::to_string(k) + " --no-backup --yes");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectNoProblems();
    const auto after = Listed();
    ASSERT_EQ(after.size(), 4u);
    // The place is the deleted one's; the entry is a basic data partition again.
    EXPECT_EQ(after.at(c.number).substr(0, after.at(c.number).find(" 0700")),
              before.at(c.number).substr(0, before.at(c.number).find(" 0700")));
    for (const auto &[n, text] : others) EXPECT_EQ(Entry(n), text) << "entry " << n << " changed";
    const CommandResult fls = tw::test::Run("fls -o " + std::to_string(c.start) + " " + Quote(img_));
    EXPECT_NE(fls.out.find(c.file), std::string::npos) << fls.out << fls.err;
  }
  // devices --json describes the entries as the table holds them.
  const nlohmann::json devices = nlohmann::json::parse(Tarnwell("--json devices").out);
  int gpt = 0;
  for (const auto &p : devices["devices"][0]["partitions"]) {
    if (p["kind"] != "gpt") continue;
    ++gpt;
    EXPECT_EQ(p["unique_guid"].get<std::string>().size(), 36u);
    if (p["start"] == 67584) {
      EXPECT_EQ(p["type_guid"], "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    }
  }
  EXPECT_EQ(gpt, 4);
}

TEST_F(GptCommands, DeleteRemovesOneEntryOnly) {
  std::map<int, std::string> others{{1, Entry(1)}, {3, Entry(3)}, {4, Entry(4)}};
  CommandResult r = Tarnwell("delete 128 --start 34816 --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectNoProblems();
  const auto after = Listed();
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(after.count(2), 0u);
  for (const auto &[n, text] : others) EXPECT_EQ(Entry(n), text) << "entry " << n << " changed";
}

// Reading a damaged table writes nothing; repair-gpt mends it from the sound copy after
// a backup, and says so when there is nothing left to mend.
TEST_F(GptCommands, ReadingOnlyReadsAndRepairMendsTheDamagedCopy) {
  const auto listed = Listed();
  const std::string pristine = dir_.file("pristine.img");
  ASSERT_EQ(tw::test::Run("cp " + Quote(img_) + " " + Quote(pristine)).exitCode, 0);
  struct Case {
    const char *what;
    uint64_t offset;
    uint64_t bytes;
  };
  for (const Case &c : {Case{"primary header", 512, 512}, Case{"copy header", (kTotal - 1) * 512, 512},
                        Case{"primary array", 2 * 512 + 100, 4}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(tw::test::Run("cp " + Quote(pristine) + " " + Quote(img_)).exitCode, 0);
    ASSERT_EQ(tw::test::Run("dd if=/dev/urandom of=" + Quote(img_) + " bs=1 seek=" + std::to_string(c.offset) +
                            " count=" + std::to_string(c.bytes) + " conv=notrunc status=none")
                  .exitCode,
              0);
    const std::string damaged = Sha();
    CommandResult r = Tarnwell("--json devices");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("reading sector"), std::string::npos) << r.err;
    r = Tarnwell("repair-gpt 128");  // no terminal, no --yes
    EXPECT_EQ(Sha(), damaged);
    const std::string backup = dir_.file(std::string("before-") + std::to_string(c.offset) + ".bkp");
    r = Tarnwell("repair-gpt 128 --yes --backup " + Quote(backup));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(backup));
    ExpectNoProblems();
    EXPECT_EQ(Listed(), listed);
    r = Tarnwell("repair-gpt 128 --yes --no-backup");
    EXPECT_NE(r.out.find("nothing to write"), std::string::npos) << r.out << r.err;
  }
}

// A backup holds both copies of the table: restoring it undoes a delete.
TEST_F(GptCommands, BackupAndRestoreBringTheTableBack) {
  const auto listed = Listed();
  const std::string backup = dir_.file("gpt.bkp");
  ASSERT_EQ(Tarnwell("backup 128 " + Quote(backup)).exitCode, 0);
  ASSERT_EQ(Tarnwell("delete 128 --start 2048 --yes").exitCode, 0);
  ASSERT_EQ(Listed().size(), 3u);
  CommandResult r = Tarnwell("restore 128 " + Quote(backup) + " --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectNoProblems();
  EXPECT_EQ(Listed(), listed);
}

// An MBR disk initialised as GPT by mistake (parted mklabel gpt): QuickScan finds its
// volumes and recover enters them as GPT entries, each readable again.
TEST_F(GptCommands, VolumesUnderAnEmptyGptComeBack) {
  if (!HaveTools({"parted", "sfdisk"})) GTEST_SKIP() << "parted is missing";
  Make("mbr-under");
  ASSERT_TRUE(Listed().empty());
  // The FAT16 primary and the NTFS logical one (QuickScan looks for FAT16, FAT32, NTFS).
  for (const uint64_t start : {uint64_t(2048), uint64_t(27 * 2048)}) {
    SCOPED_TRACE(start);
    const int k = FoundAt(start);
    ASSERT_GE(k, 0);
    const CommandResult r = Tarnwell("recover 128 --found " + std::to_string(k) + " --no-backup --yes");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectNoProblems();
    EXPECT_EQ(tw::test::Run("fls -o " + std::to_string(start) + " " + Quote(img_)).exitCode, 0);
  }
  EXPECT_EQ(Listed().size(), 2u);
}

// A GUID table written over an MBR layout holds none of its volumes: converting it as it
// stands would write an empty MBR, so convert refuses and names what a QuickScan finds;
// with those named by --found they become the primary partitions of the new MBR, and
// every one reads again.
TEST_F(GptCommands, ConvertAfterPartedPlacesTheFoundPartitions) {
  if (!HaveTools({"parted", "sfdisk", "mmls"})) GTEST_SKIP() << "missing tools";
  Make("mbr-under");
  const std::string before = Sha();
  const CommandResult refused = Tarnwell("convert 128 --to mbr --no-backup --yes");
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.err.find("QuickScan finds 3"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("#0 FAT16 at 2048"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--found K"), std::string::npos) << refused.err;
  EXPECT_EQ(Sha(), before);

  const int fat16 = FoundAt(2048), fat12 = FoundAt(18 * 2048), ntfs = FoundAt(27 * 2048);
  ASSERT_GE(fat16, 0);
  ASSERT_GE(fat12, 0);
  ASSERT_GE(ntfs, 0);
  const CommandResult r = Tarnwell("convert 128 --to mbr --found " + std::to_string(ntfs) + " --found " +
                                   std::to_string(fat16) + " --found " + std::to_string(fat12) + " --no-backup --yes");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const CommandResult dump = tw::test::Run("sfdisk -d " + Quote(img_));
  EXPECT_NE(dump.out.find("label: dos"), std::string::npos) << dump.out;
  // Each as large as its file system says (mkfs.fat leaves the last sectors of a
  // partition out), by start.
  EXPECT_NE(dump.out.find("img1 : start=        2048, size=       32760, type=6"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("img2 : start=       36864, size=       16380, type=1"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("img3 : start=       55296, size=       32768, type=7"), std::string::npos) << dump.out;
  const CommandResult mmls = tw::test::Run("mmls -t dos " + Quote(img_));
  EXPECT_NE(mmls.out.find("0000002048   0000034807"), std::string::npos) << mmls.out;
  EXPECT_NE(mmls.out.find("0000036864   0000053243"), std::string::npos) << mmls.out;
  EXPECT_NE(mmls.out.find("0000055296   0000088063"), std::string::npos) << mmls.out;
  for (const char *start : {"2048", "36864", "55296"})
    EXPECT_EQ(tw::test::Run("fls -o " + std::string(start) + " " + Quote(img_)).exitCode, 0) << start;
  EXPECT_NE(tw::test::Run("sgdisk -p " + Quote(img_)).out.find("Found invalid GPT and valid MBR"), std::string::npos);
}

// Found partitions that cannot all stand in an MBR are refused in words, nothing written;
// --found names partitions for an MBR only.
TEST_F(GptCommands, FoundPartitionsThatCannotBePlacedAreRefused) {
  if (!HaveTools({"parted", "sfdisk"})) GTEST_SKIP() << "missing tools";
  Make("mbr-under");
  const std::string before = Sha();
  const int fat = FoundAt(2048);
  ASSERT_GE(fat, 0);
  const std::string k = std::to_string(fat);
  for (const std::string &args : {"convert 128 --to mbr --found " + k + " --found " + k + " --no-backup --yes",
                                  std::string("convert 128 --to mbr --found 99 --no-backup --yes"),
                                  "convert 128 --to gpt --found " + k + " --no-backup --yes"}) {
    SCOPED_TRACE(args);
    const CommandResult r = Tarnwell(args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("convert: "), std::string::npos) << r.err;
  }
  EXPECT_EQ(Sha(), before);
}

// A blank GUID disk (nothing found on it either) still converts to an empty MBR.
TEST_F(GptCommands, ABlankGuidDiskConvertsToAnEmptyMbr) {
  if (!HaveTools({"sfdisk"})) GTEST_SKIP() << "missing tools";
  std::filesystem::remove(img_);
  ASSERT_EQ(tw::test::Run("truncate -s 16M " + Quote(img_) + " && sgdisk -o " + Quote(img_) + " >/dev/null").exitCode, 0);
  const CommandResult r = Tarnwell("convert 128 --to mbr --no-backup --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const CommandResult dump = tw::test::Run("sfdisk -d " + Quote(img_));
  EXPECT_NE(dump.out.find("label: dos"), std::string::npos) << dump.out << dump.err;
  EXPECT_EQ(dump.out.find("start="), std::string::npos) << dump.out;
}

// Every one of the 128 entries in use: the found volume behind them cannot go in, and
// the refusal says so in the GUID table's words (not the MBR's four records).
TEST_F(GptCommands, RecoverIntoAFullTableIsRefusedInWords) {
  Make("full");
  const std::string before = Sha();
  const int k = FoundAt(12288);
  ASSERT_GE(k, 0);
  const CommandResult r = Tarnwell("recover 128 --found " + std::to_string(k) + " --no-backup --yes");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("every entry of the GUID partition table is in use"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("four records"), std::string::npos) << r.err;
  EXPECT_EQ(Sha(), before);
  EXPECT_NE(tw::test::Run("sgdisk -v " + Quote(img_)).out.find("No problems found"), std::string::npos);
}

TEST_F(GptCommands, EditsOnOtherThan512ByteSectorsAreRefusedInWords) {
  if (!HaveTools({"fdisk"})) GTEST_SKIP() << "fdisk is missing";
  Make("sector4k");
  const std::string before = Sha();
  const CommandResult r = tw::test::Run("cd " + Quote(dir_.path().string()) + " && " + Quote(TarnwellProgram()) +
                                        " --sector-size 4096 --disk " + Quote(img_) + " delete 128 --start 256 --yes");
  EXPECT_NE(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("4096-byte sectors"), std::string::npos) << r.err;
  EXPECT_EQ(Sha(), before);
}

}  // namespace

namespace {

using namespace tw::test;

// MBR to GPT and back: every volume stays readable by fls, each table passes its own
// tool's check, and what cannot be converted is refused before anything is written.
TEST(GptConvert, RoundTripKeepsEveryVolume) {
  if (!HaveTools({"sgdisk", "sfdisk", "mkfs.fat", "mkntfs", "fls"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("mbr.img");
  ASSERT_EQ(tw::test::Run("sh " + Quote(FixtureScript("mbr-disk.sh")) + " " + Quote(img) + " aligned").exitCode, 0);
  auto tarnwell = [&](const std::string &args) {
    return tw::test::Run("cd " + Quote(dir.path().string()) + " && " + Quote(TarnwellProgram()) + " --disk " +
                         Quote(img) + " " + args);
  };
  auto sha = [&] { return tw::test::Run("sha256sum " + Quote(img) + " | cut -c1-64").out; };
  auto volumesRead = [&] {
    for (const uint64_t start : {uint64_t(2048), uint64_t(18 * 2048), uint64_t(27 * 2048)})
      EXPECT_EQ(tw::test::Run("fls -o " + std::to_string(start) + " " + Quote(img)).exitCode, 0) << start;
  };
  std::string before = sha();
  // Sector 34 to 65569 is taken by the first volume: no reserved partition fits.
  CommandResult r = tarnwell("convert 128 --to gpt --reserved --no-backup --yes");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(sha(), before);

  r = tarnwell("convert 128 --to gpt --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const CommandResult v = tw::test::Run("sgdisk -v " + Quote(img));
  EXPECT_NE(v.out.find("No problems found"), std::string::npos) << v.out;
  EXPECT_NE(tw::test::Run("sgdisk -p " + Quote(img)).out.find("55296           88063"), std::string::npos);
  volumesRead();

  r = tarnwell("convert 128 --to mbr --no-backup --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const CommandResult s = tw::test::Run("sfdisk -V " + Quote(img));
  EXPECT_NE(s.out.find("No errors detected"), std::string::npos) << s.out << s.err;
  const std::string dump = tw::test::Run("sfdisk -d " + Quote(img)).out;
  EXPECT_NE(dump.find("start=       55296, size=       32768"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("img4"), std::string::npos) << dump;  // three primaries, no fourth
  volumesRead();
  // Both GPT headers are gone: sgdisk finds no GUID table to bring back.
  EXPECT_NE(tw::test::Run("sgdisk -p " + Quote(img)).out.find("Found invalid GPT and valid MBR"), std::string::npos);
}

// A partition the MBR cannot describe (a Linux one) is refused with 7, nothing written.
TEST(GptConvert, UnknownPartitionStaysOnGpt) {
  if (!HaveTools({"sgdisk", "mkfs.fat", "mkntfs"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("gpt.img");
  ASSERT_EQ(tw::test::Run("sh " + Quote(FixtureScript("gpt-disk.sh")) + " " + Quote(img) + " basic").exitCode, 0);
  const std::string before = tw::test::Run("sha256sum " + Quote(img)).out;
  const CommandResult r = tw::test::Run(Quote(TarnwellProgram()) + " --disk " + Quote(img) +
                                        " convert 128 --to mbr --no-backup --yes");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(tw::test::Run("sha256sum " + Quote(img)).out, before);
}

}  // namespace
