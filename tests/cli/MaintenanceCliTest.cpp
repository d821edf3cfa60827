// `tarnwell fix-boot-sector` and `tarnwell report` on disk files made by sfdisk,
// sgdisk, mkfs.fat and mkntfs; fsck.fat -n, ntfsfix -n, xmllint and `devices --json`
// judge the results.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <regex>

#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

// Runs the program's repair and report commands as separate processes on disk images in a
// temporary folder, then reads the results back by other means. The fixture builds a new image for
// each test, so a test may wipe or rewrite sectors without touching another's disk. Repairs are
// judged by comparing raw sectors and by checking a copied-out volume, reports by querying the XML
// and setting it beside the device listing. Where a command must be refused, the image is read
// before and after to show that no byte changed.
class MaintenanceCli : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools({"sfdisk", "mkfs.fat", "mkntfs", "fsck.fat", "ntfsfix", "xmllint"})) GTEST_SKIP() << "missing tools";
    img_ = dir_.file("disk.img");
    CommandResult r = tw::test::Run("bash " + Quote(FixtureScript("maint-disk.sh")) + " " + Quote(img_));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // An empty disk means the fixture's image. Standard input comes from /dev/null, so no
  // confirmation can be given and a run without --yes cannot wait for one. The args string reaches
  // the shell as it is, so callers must quote any path inside it.
  CommandResult Tarnwell(const std::string &args, const std::string &disk = "") {
    return tw::test::Run(Quote(TarnwellProgram()) + " --disk " + Quote(disk.empty() ? img_ : disk) + " " + args + " </dev/null");
  }
  // Reads the whole image again on each call, so it sees what the last command wrote. The sector
  // must lie inside the image: sector 2048 covers bytes 1048576 to 1049087.
  std::vector<uint8_t> Sector(uint64_t n) {
    std::vector<uint8_t> all = ReadFile(img_);
    return std::vector<uint8_t>(all.begin() + long(n * 512), all.begin() + long(n * 512 + 512));
  }
  // conv=notrunc matters here: without it dd would cut the image off right after the written
  // sector.
  void Zero(uint64_t sector) {
    ASSERT_EQ(tw::test::Run("dd if=/dev/zero of=" + Quote(img_) + " bs=512 seek=" + std::to_string(sector) +
                  " count=1 conv=notrunc status=none")
                  .exitCode,
              0);
  }
  // Copies 40960 sectors into a file of their own because the checkers expect the volume to begin
  // at byte 0. From 2048 the copy ends just before 43008, where the second partition starts. Each
  // call replaces the previous part.img.
  int Check(const std::string &tool, uint64_t start) {
    const std::string part = dir_.file("part.img");
    tw::test::Run("dd if=" + Quote(img_) + " of=" + Quote(part) + " bs=512 skip=" + std::to_string(start) +
        " count=40960 status=none");
    return tw::test::Run(tool + " " + Quote(part) + " >/dev/null 2>&1").exitCode;
  }
  // Gives the result as text without xmllint's closing newline, so it can be compared directly.
  // Errors are discarded, so a query that fails yields an empty string and shows up as a mismatch.
  std::string XPath(const std::string &file, const std::string &path) {
    std::string out = tw::test::Run("xmllint --xpath " + Quote(path) + " " + Quote(file) + " 2>/dev/null").out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  TempDir dir_;
  std::string img_;
};

}  // namespace

TEST_F(MaintenanceCli, FixBootSectorShowsThenRepairsWipedPrimaries) {
  struct Case {
    const char *part;
    uint64_t start;
    const char *checker;
  } cases[] = {{"1", 2048, "fsck.fat -n"}, {"2", 43008, "ntfsfix -n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.part);
    // Must be read before the wipe: it is the reference that the restored sector has to match byte
    // for byte.
    const std::vector<uint8_t> before = Sector(c.start);
    Zero(c.start);
    CommandResult shown = Tarnwell(std::string("--json fix-boot-sector 128 ") + c.part + " --show");
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    nlohmann::json j = nlohmann::json::parse(shown.out);
    // The primary is all zeros now while its copy is intact, so the suggested action has to be the
    // one that restores from the copy.
    EXPECT_EQ(j["preset"], "cbs");
    EXPECT_FALSE(j["pbs_valid"]);
    EXPECT_TRUE(j["cbs_valid"]);
    EXPECT_TRUE(j["has_copy"]);
    ASSERT_EQ(j["fields"].size(), 10u);
    EXPECT_EQ(j["fields"][0]["label"], "Header Signature:");
    EXPECT_EQ(j["fields"][9]["cbs"], "55 AA");
    // The wiped sector has 00 00 where the copy has 55 AA, hence the out-of-range mark on that
    // side only.
    EXPECT_TRUE(j["fields"][9]["pbs_out_of_range"]);
    // Not on a terminal and without --yes: nothing written.
    CommandResult declined = Tarnwell(std::string("fix-boot-sector 128 ") + c.part + " --action cbs");
    EXPECT_EQ(declined.exitCode, 3) << declined.err;
    EXPECT_EQ(Sector(c.start), std::vector<uint8_t>(512, 0));
    CommandResult fixed = Tarnwell(std::string("--json fix-boot-sector 128 ") + c.part + " --action cbs --yes");
    ASSERT_EQ(fixed.exitCode, 0) << fixed.err;
    EXPECT_TRUE(nlohmann::json::parse(fixed.out)["written"]);
    EXPECT_EQ(Sector(c.start), before);
    EXPECT_EQ(Check(c.checker, c.start), 0);
  }
}

TEST_F(MaintenanceCli, FixBootSectorWritesAnEditedFieldAndRefusesWhatDoesNotFit) {
  CommandResult r = Tarnwell("fix-boot-sector 128 1 --action pbs --set oem=MSWIN4.1 --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<uint8_t> primary = Sector(2048);
  // The eight characters fill bytes 3 to 10 exactly, right after the three-byte jump instruction.
  EXPECT_EQ(std::string(primary.begin() + 3, primary.begin() + 11), "MSWIN4.1");
  // 2054 is 2048 + 6, the usual place of a FAT32 backup boot sector.
  EXPECT_EQ(Sector(2054), primary);  // the copy too
  EXPECT_EQ(Check("fsck.fat -n", 2048), 0);
  // Taken after the accepted edit, so the comparison below covers just the refused commands.
  const std::vector<uint8_t> all = ReadFile(img_);
  // 70000 is above 65535, the most a two-byte field can hold; mft-cluster is an NTFS field while
  // partition 1 is FAT; sideways is no action; the last asks for partition 3.
  for (const char *args : {"fix-boot-sector 128 1 --action pbs --set bytes-per-sector=70000 --yes",
                           "fix-boot-sector 128 1 --action pbs --set mft-cluster=5 --yes",
                           "fix-boot-sector 128 1 --action sideways --yes", "fix-boot-sector 128 3 --show"}) {
    CommandResult bad = Tarnwell(args);
    EXPECT_EQ(bad.exitCode, 1) << args;
  }
  EXPECT_EQ(ReadFile(img_), all);
}

TEST_F(MaintenanceCli, ReportIsWellFormedAndAgreesWithDevices) {
  const std::string report = dir_.file("HW-INFO.XML");
  CommandResult r = Tarnwell("report " + Quote(report));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(tw::test::Run("xmllint --noout " + Quote(report)).exitCode, 0);
  nlohmann::json devices = nlohmann::json::parse(Tarnwell("--json devices").out)["devices"];
  // With exactly one device in the listing, devices[0] and the XPath //device[1] must mean the
  // same disk.
  ASSERT_EQ(devices.size(), 1u);
  const nlohmann::json &d = devices[0];
  EXPECT_EQ(XPath(report, "string(//device[1]/display_name)"), d["display_name"].get<std::string>());
  EXPECT_EQ(XPath(report, "string(//device[1]/system_name)"), d["name"].get<std::string>());
  EXPECT_EQ(XPath(report, "string(//device[1]/media_type)"), d["type"].get<std::string>());
  EXPECT_EQ(XPath(report, "string(//device[1]/geometry/total_sectors)"), std::to_string(d["total_sectors"].get<uint64_t>()));
  EXPECT_EQ(XPath(report, "string(//device[1]/geometry/bytes_per_sector)"),
            std::to_string(d["bytes_per_sector"].get<uint64_t>()));
  // The two outputs name this value differently: heads in the listing is tracks_per_cylinder in
  // the report.
  EXPECT_EQ(XPath(report, "string(//device[1]/geometry/tracks_per_cylinder)"), std::to_string(d["heads"].get<uint64_t>()));
  EXPECT_EQ(XPath(report, "string(//device[1]/geometry/sectors_per_track)"),
            std::to_string(d["sectors_per_track"].get<uint64_t>()));
  const nlohmann::json &parts = d["partitions"];
  EXPECT_EQ(XPath(report, "count(//device[1]/partitions/partition)"), std::to_string(parts.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    // XPath positions count from 1 and JSON indexes from 0, so entry 0 is compared with
    // partition[1].
    const std::string at = "//device[1]/partitions/partition[" + std::to_string(i + 1) + "]/";
    EXPECT_EQ(XPath(report, "string(" + at + "first_sector)"), std::to_string(parts[i]["start"].get<uint64_t>())) << i;
    EXPECT_EQ(XPath(report, "string(" + at + "total_sectors)"), std::to_string(parts[i]["sectors"].get<uint64_t>())) << i;
    EXPECT_EQ(XPath(report, "string(" + at + "file_system)"), parts[i]["file_system"].get<std::string>()) << i;
  }
  // Selecting by first sector keeps these two checks independent of the order in which partitions
  // are listed.
  EXPECT_EQ(XPath(report, "string(//partition[first_sector='2048']/drive/volume_label)"), "FATVOL");
  EXPECT_EQ(XPath(report, "string(//partition[first_sector='43008']/drive/file_system)"), "NTFS");
  // The MBR dump's last row holds the signature.
  EXPECT_NE(XPath(report, "string(//device[1]/sector[@number='0'])").find("0000-01F0   ") , std::string::npos);
  EXPECT_NE(XPath(report, "string(//device[1]/sector[@number='0'])").find("55 AA  "), std::string::npos);

  // Never onto a disk of the run, a folder or a device node.
  const std::vector<uint8_t> all = ReadFile(img_);
  for (const std::string &target : {img_, dir_.path().string(), std::string("/dev/null")})
    EXPECT_EQ(Tarnwell("report " + Quote(target)).exitCode, 1) << target;
  EXPECT_EQ(ReadFile(img_), all);
}

TEST_F(MaintenanceCli, ReportOfAGptDiskDumpsHeadersAndArraysInOrder) {
  // SetUp does not ask for sgdisk, so its absence skips this test alone.
  if (!HaveTools({"sgdisk"})) GTEST_SKIP() << "missing sgdisk";
  const std::string gpt = dir_.file("gpt.img");
  ASSERT_EQ(tw::test::Run("truncate -s 16M " + Quote(gpt) + " && sgdisk -n 1:2048:+4M -t 1:0700 " + Quote(gpt) +
                " >/dev/null 2>&1")
                .exitCode,
            0);
  const std::string report = dir_.file("gpt.xml");
  ASSERT_EQ(Tarnwell("report " + Quote(report), gpt).exitCode, 0);
  ASSERT_EQ(tw::test::Run("xmllint --noout " + Quote(report)).exitCode, 0);
  ASSERT_EQ(XPath(report, "string(//device[1]/has_gpt)"), "1");
  // sgdisk's 128 entries fill 32 sectors; only the first holds an entry.
  std::string numbers = XPath(report, "//device[1]/sector/@number");
  std::vector<std::string> got;
  std::regex n("number=\"(\\d+)\"");
  for (std::sregex_iterator it(numbers.begin(), numbers.end(), n), end; it != end; ++it) got.push_back((*it)[1]);
  const uint64_t last = 16 * 2048 - 1;
  // 16 MiB is 32768 sectors, so last is 32767, the backup header. Its entry array takes the 32
  // sectors before it, from 32735. The vectors are compared in order, so the dumps must also
  // appear in this sequence.
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", std::to_string(last), std::to_string(last - 32), "63"}));
}
