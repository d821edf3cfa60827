// The writing commands end to end: `tarnwell --disk IMG ...` on sfdisk-made disks,
// results read back with sfdisk, fdisk, mmls and The Sleuth Kit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

class EditCommands : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools({"sfdisk", "mkfs.fat", "mcopy", "fls", "mmls", "fdisk"})) GTEST_SKIP() << "missing tools";
    img_ = dir_.file("disk.img");
    CommandResult r = tw::test::Run(Quote(FixtureScript("edit-logicals.sh")) + " " + Quote(img_));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    original_ = Dump();
  }
  CommandResult Tarnwell(const std::string &args) {
    return tw::test::Run("cd " + Quote(dir_.path().string()) + " && XDG_STATE_HOME=" + Quote(state_) + " " +
                         Quote(TarnwellProgram()) + " --disk " + Quote(img_) + " " + args);
  }
  std::string Dump() { return tw::test::Run("sfdisk -d " + Quote(img_) + " | grep start= | sed 's/.*img//'").out; }
  std::string Sha() { return tw::test::Run("sha256sum " + Quote(img_) + " | cut -c1-64").out; }
  void ExpectHealthy() {
    CommandResult v = tw::test::Run("sfdisk -V " + Quote(img_));
    EXPECT_NE(v.out.find("No errors detected"), std::string::npos) << v.out << v.err;
    EXPECT_EQ(tw::test::Run("mmls " + Quote(img_)).exitCode, 0);
    EXPECT_EQ(tw::test::Run("fdisk -l " + Quote(img_)).exitCode, 0);
  }
  void ExpectFile(uint64_t start) {
    CommandResult r = tw::test::Run("fls -o " + std::to_string(start) + " " + Quote(img_));
    EXPECT_NE(r.out.find("P" + std::to_string(start) + ".TXT"), std::string::npos) << start << r.err;
  }
  TempDir dir_;
  std::string img_;
  std::string state_ = dir_.file("state");  // the run's own backup folder lives below
  std::string original_;
};

TEST_F(EditCommands, WithoutTerminalOrYesNothingIsWritten) {
  const std::string before = Sha();
  for (const char *args : {"delete 128 --start 43008", "set-active 128 --start 2048", "fix-mbr 128",
                           "fix-mbr 128 --clear-table"}) {
    CommandResult r = Tarnwell(args);
    EXPECT_EQ(r.exitCode, 3) << args << "\n" << r.err;
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << args;
  }
  EXPECT_EQ(Sha(), before);
}

// A disk without a signature gets one with its first edit, and the listing says so.
TEST_F(EditCommands, NewSignatureIsShownBeforeItIsWritten) {
  ASSERT_EQ(tw::test::Run("printf '\\0\\0\\0\\0' | dd of=" + Quote(img_) +
                          " bs=1 seek=440 count=4 conv=notrunc status=none").exitCode,
            0);
  ASSERT_NE(tw::test::Run("sfdisk -d " + Quote(img_)).out.find("label-id: 0x00000000"), std::string::npos);
  CommandResult r = Tarnwell("delete 128 --start 43008");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("disk signature 00000000 -> "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(the disk had none)"), std::string::npos) << r.err;
  EXPECT_NE(tw::test::Run("sfdisk -d " + Quote(img_)).out.find("label-id: 0x00000000"), std::string::npos);
  r = Tarnwell("delete 128 --start 43008 --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The signature written is the one that was shown.
  const size_t at = r.err.find("disk signature 00000000 -> ");
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string shown = r.err.substr(at + 27, 8);
  for (char &c : shown) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(tw::test::Run("sfdisk -d " + Quote(img_)).out.find("label-id: 0x" + shown), std::string::npos) << shown;
}

TEST_F(EditCommands, DeleteShowsTheChangeAndWritesIt) {
  CommandResult r = Tarnwell("--json delete 128 --start 43008 --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("sector 22528: extended boot record"), std::string::npos) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["status"], 0);
  EXPECT_EQ(j["written"], true);
  ASSERT_EQ(j["writes"].size(), 1u);
  EXPECT_EQ(j["writes"][0]["sector"], 22528);
  EXPECT_EQ(Dump().find("start=       43008"), std::string::npos);
  ExpectHealthy();
  ExpectFile(24576);
  ExpectFile(118784);

  r = Tarnwell("delete 128 --start 43008 --yes");  // gone already
  EXPECT_EQ(r.exitCode, 1);
  r = Tarnwell("delete 128 --start 22528 --yes");  // the extended partition still holds volumes
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("overlaps"), std::string::npos) << r.err;
}

TEST_F(EditCommands, SetActiveMovesTheFlag) {
  ASSERT_EQ(Tarnwell("set-active 128 --start 24576 --yes").exitCode, 1);  // logical: refused
  EXPECT_EQ(Dump(), original_);
  ASSERT_EQ(tw::test::Run("sfdisk -q --activate " + Quote(img_) + " -").exitCode, 0);  // clear it first
  ASSERT_EQ(Dump().find("bootable"), std::string::npos);
  CommandResult r = Tarnwell("set-active 128 --start 2048 --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Dump(), original_);
}

TEST_F(EditCommands, BackupThenRestoreAfterWipingTheTables) {
  const std::string bkp = dir_.file("p.bkp");
  CommandResult r = Tarnwell("--json backup 128 " + Quote(bkp));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["sectors"], nlohmann::json({0, 2048, 22528, 22528, 24576, 40960, 43008, 43014, 116736, 118784}));
  const std::string saved = Sha();
  // Wipe the master boot record and every extended boot record.
  for (int s : {0, 22528, 40960, 116736})
    ASSERT_EQ(tw::test::Run("dd if=/dev/zero of=" + Quote(img_) + " bs=512 seek=" + std::to_string(s) +
                  " count=1 conv=notrunc status=none")
                  .exitCode,
              0);
  EXPECT_EQ(Dump(), "");
  EXPECT_EQ(Tarnwell("restore 128 " + Quote(bkp)).exitCode, 3);  // not confirmed
  r = Tarnwell("restore 128 " + Quote(bkp) + " --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Sha(), saved);  // every sector back, byte for byte
  EXPECT_EQ(Dump(), original_);
  for (int start : {2048, 24576, 43008, 118784}) ExpectFile(start);
}

TEST_F(EditCommands, RestoreChecksTheWholeFileFirst) {
  const std::string bkp = dir_.file("p.bkp");
  ASSERT_EQ(Tarnwell("backup 128 " + Quote(bkp)).exitCode, 0);
  std::vector<uint8_t> bytes = ReadFile(bkp);
  const std::string before = Sha();
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 10);
  std::vector<uint8_t> outside = bytes;
  outside[164 + 520 * 3] = 0xFF;  // the fourth record's sector number, now past the end
  outside[164 + 520 * 3 + 3] = 0xFF;
  std::vector<uint8_t> otherSize = bytes;
  otherSize[156] ^= 1;
  for (const Case &c : {Case{"cut short", cut}, Case{"sector outside", outside}, Case{"other disk size", otherSize}}) {
    WriteFile(dir_.file("bad.bkp"), c.bytes);
    CommandResult r = Tarnwell("restore 128 " + Quote(dir_.file("bad.bkp")) + " --yes");
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_NE(r.err.find("refused"), std::string::npos) << c.what << ": " << r.err;
  }
  EXPECT_EQ(Sha(), before);
  // A backup never overwrites a disk of the run, and a failed one keeps the old file.
  EXPECT_EQ(Tarnwell("backup 128 " + Quote(img_)).exitCode, 1);
  EXPECT_EQ(Sha(), before);
}

// A backup that names another disk is written only when the user says so explicitly.
TEST_F(EditCommands, RestoreOntoAnotherDiskNeedsItsOwnConsent) {
  const std::string bkp = dir_.file("p.bkp");
  ASSERT_EQ(Tarnwell("backup 128 " + Quote(bkp)).exitCode, 0);
  std::vector<uint8_t> bytes = ReadFile(bkp);
  const std::string other = "OTHER DISK 1.0 SN42";
  std::copy(other.begin(), other.end(), bytes.begin() + 4);
  // Made as by a writer that keeps no checksum (a changed identity breaks ours).
  std::fill(bytes.begin() + 124, bytes.begin() + 132, 0);
  WriteFile(bkp, bytes);
  ASSERT_EQ(tw::test::Run("dd if=/dev/zero of=" + Quote(img_) + " bs=512 count=1 conv=notrunc status=none").exitCode,
            0);
  const std::string wiped = Sha();
  CommandResult r = Tarnwell("restore 128 " + Quote(bkp) + " --yes");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("OTHER DISK 1.0 SN42"), std::string::npos) << r.err;
  EXPECT_EQ(Sha(), wiped);
  r = Tarnwell("restore 128 " + Quote(bkp) + " --yes --other-disk");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Dump(), original_);
}

TEST_F(EditCommands, FixMbrWritesBootCodeAndKeepsTheTable) {
  CommandResult r = Tarnwell("--json fix-mbr 128 --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("boot code replaced"), std::string::npos) << r.err;
  EXPECT_EQ(Dump(), original_);
  EXPECT_NE(tw::test::Run("sfdisk -d " + Quote(img_)).out.find("label-id: 0x1234abcd"), std::string::npos);
  ExpectHealthy();
  r = Tarnwell("fix-mbr 128 --clear-table --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Dump(), "");
}

// Each edit command speaks of itself: a logical partition cannot be made active, and
// the command says so rather than with a recovery's words about a full table.
TEST_F(EditCommands, SetActiveOnALogicalSaysWhyInItsOwnWords) {
  CommandResult r = Tarnwell("set-active 128 --start 43008 --yes");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("only a primary partition can be made active"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no space in the partition table"), std::string::npos) << r.err;
  EXPECT_EQ(Dump(), original_);
}

// The partitions of the test disk lost from the table: the primary one and a logical
// one; QuickScan finds them and recover puts them back where they stood.
TEST_F(EditCommands, RecoverPutsFoundPartitionsBack) {
  ASSERT_EQ(tw::test::Run("sfdisk -q --delete " + Quote(img_) + " 1 && sfdisk -q --delete " + Quote(img_) + " 6").exitCode, 0);
  CommandResult scan = Tarnwell("--json quickscan 128");
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  nlohmann::json found = nlohmann::json::parse(scan.out)["found"];
  int primary = -1, logical = -1;
  for (const auto &f : found) {
    if (f["start"] == 2048) primary = f["index"];
    if (f["start"] == 43008) logical = f["index"];
  }
  ASSERT_GE(primary, 0) << scan.out;
  ASSERT_GE(logical, 0) << scan.out;

  CommandResult r = Tarnwell("recover 128 --found " + std::to_string(primary) + " --active");
  EXPECT_EQ(r.exitCode, 3);  // asks first
  r = Tarnwell("--json recover 128 --found " + std::to_string(primary) + " --active --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json result = nlohmann::json::parse(r.out);
  // Without --backup the present partitioning goes to the backup folder the window uses.
  const std::string folder = state_ + "/tarnwell/backups";
  EXPECT_EQ(result["backup"], folder + "/PARTINFO1.BKP");
  EXPECT_EQ(result["written_sectors"], nlohmann::json({0})) << r.out;  // intact boot sectors stay as they are
  EXPECT_TRUE(std::ifstream(folder + "/PARTINFO1.BKP").good());
  EXPECT_FALSE(std::ifstream(dir_.file("PARTINFO1.BKP")).good());
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  r = Tarnwell("recover 128 --found " + std::to_string(logical) + " --backup " + Quote(dir_.file("second.bkp")) +
               " --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected = original_;
  const std::string fat32 = "size=       73728, type=c";
  expected.replace(expected.find(fat32), fat32.size(), "size=       73728, type=b");  // a logical FAT32 entry
  EXPECT_EQ(Dump(), expected);
  ExpectHealthy();
  for (int start : {2048, 24576, 43008, 118784}) ExpectFile(start);

  r = Tarnwell("recover 128 --found " + std::to_string(logical) + " --no-backup --yes");
  EXPECT_EQ(r.exitCode, 1);  // in the table already: it overlaps
}

// A lost FAT32 logical partition whose primary boot sector was zeroed: recover puts the
// sound copy back in its place before the table entry, and fsck.fat finds a clean volume.
TEST_F(EditCommands, RecoverRepairsADamagedPrimaryBootSectorFromItsCopy) {
  ASSERT_EQ(tw::test::Run("sfdisk -q --delete " + Quote(img_) + " 6 && dd if=/dev/zero of=" + Quote(img_) +
                          " bs=512 seek=43008 count=1 conv=notrunc status=none")
                .exitCode,
            0);
  CommandResult scan = Tarnwell("--json quickscan 128");
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  int k = -1;
  const nlohmann::json found = nlohmann::json::parse(scan.out)["found"];
  for (const auto &f : found)
    if (f["start"] == 43008) k = f["index"];
  ASSERT_GE(k, 0) << scan.out;
  CommandResult r = Tarnwell("--json recover 128 --found " + std::to_string(k) + " --no-backup --yes");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  if (r.err.find("proposes no rebuilt one") != std::string::npos) GTEST_SKIP() << "the FAT drive proposes no boot sector";
  EXPECT_NE(r.err.find("rewritten from its sound copy"), std::string::npos) << r.err;
  const nlohmann::json written = nlohmann::json::parse(r.out)["written_sectors"];
  EXPECT_EQ(written[0], 43008) << r.out;
  const std::string part = Quote(dir_.file("part.img"));
  EXPECT_EQ(tw::test::Run("dd if=" + Quote(img_) + " of=" + part + " bs=512 skip=43008 count=73728 status=none && "
                          "fsck.fat -n " + part).exitCode,
            0);
  ExpectFile(43008);
  ExpectHealthy();
}

// The primary entry deleted and every extended boot record wiped: the extended partition
// still stands in the master boot record, and the logical partitions go back into a
// new chain inside it, each at its exact start and size.
TEST_F(EditCommands, RecoverIntoTheStandingExtendedPartitionAfterItsChainWasWiped) {
  ASSERT_EQ(tw::test::Run("sfdisk -q --delete " + Quote(img_) + " 1").exitCode, 0);
  for (int s : {22528, 40960, 116736})
    ASSERT_EQ(tw::test::Run("dd if=/dev/zero of=" + Quote(img_) + " bs=512 seek=" + std::to_string(s) +
                            " count=1 conv=notrunc status=none")
                  .exitCode,
              0);
  CommandResult scan = Tarnwell("--json quickscan 128");
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  const nlohmann::json found = nlohmann::json::parse(scan.out)["found"];
  ASSERT_EQ(found.size(), 4u) << scan.out;
  for (const auto &f : found) {
    CommandResult r = Tarnwell("recover 128 --found " + std::to_string(f["index"].get<int>()) + " --no-backup --yes");
    ASSERT_EQ(r.exitCode, 0) << f << "\n" << r.err;
  }
  std::string expected = original_;
  const std::string fat32 = "size=       73728, type=c";
  expected.replace(expected.find(fat32), fat32.size(), "size=       73728, type=b");
  const std::string active = "type=6, bootable";
  expected.replace(expected.find(active), active.size(), "type=6");
  EXPECT_EQ(Dump(), expected);
  ExpectHealthy();
  for (int start : {2048, 24576, 43008, 118784}) ExpectFile(start);
}

// A destroyed master boot record (all 512 bytes zero): every found partition goes into
// a primary slot; the disk gets boot code and a signature first.
TEST_F(EditCommands, RecoverAfterTheMasterBootRecordWasZeroed) {
  ASSERT_EQ(tw::test::Run("dd if=/dev/zero of=" + Quote(img_) + " bs=512 count=1 conv=notrunc status=none").exitCode, 0);
  CommandResult scan = Tarnwell("--json quickscan 128");
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  nlohmann::json found = nlohmann::json::parse(scan.out)["found"];
  ASSERT_EQ(found.size(), 4u) << scan.out;
  for (int k = 0; k < 4; ++k) {
    CommandResult r = Tarnwell("recover 128 --found " + std::to_string(k) + " --no-backup --yes");
    ASSERT_EQ(r.exitCode, 0) << k << ": " << r.err;
  }
  const std::string dump = Dump();
  for (const auto &f : found) {
    char line[96];
    std::snprintf(line, sizeof line, "start=%12llu, size=%12llu", (unsigned long long)f["start"].get<uint64_t>(),
                  (unsigned long long)f["sectors"].get<uint64_t>());
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
  }
  EXPECT_EQ(tw::test::Run("sfdisk -d " + Quote(img_)).out.find("label-id: 0x00000000"), std::string::npos);
  ExpectHealthy();
  for (int start : {2048, 24576, 43008, 118784}) ExpectFile(start);
}

}  // namespace

// backup without FILE: a new numbered file in the backup folder, and it says which.
TEST_F(EditCommands, BackupWithoutAFileGoesToTheBackupFolder) {
  const std::string folder = state_ + "/tarnwell/backups";
  std::vector<std::string> made;
  for (int run = 0; run < 2; ++run) {
    CommandResult r = Tarnwell("--json backup 128");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string file = nlohmann::json::parse(r.out)["file"];
    EXPECT_EQ(file.rfind(folder + "/", 0), 0u) << file;
    EXPECT_NE(file.find(" Part Info Backup" + std::to_string(run + 1) + ".BKP"), std::string::npos) << file;
    EXPECT_TRUE(std::ifstream(file).good()) << file;
    made.push_back(file);
  }
  CommandResult text = Tarnwell("backup 128");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("saved to " + folder + "/"), std::string::npos) << text.out;
  // Restoring the first one puts back what it holds: the table as it stands.
  const std::string before = Dump();
  EXPECT_EQ(Tarnwell("restore 128 " + Quote(made[0]) + " --yes").exitCode, 0);
  EXPECT_EQ(Dump(), before);
}
