// tarnwell devices end to end, on sfdisk-made disk files: every partition sfdisk wrote,
// with the file system mkfs wrote; hostile tables never crash it or touch the file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "tests/support/TestSupport.h"

namespace tw::test {
namespace {

using nlohmann::json;

// Runs mbr-disk.sh to build the image and returns its path. The file takes the layout's name
// unless another is given, so two calls with one layout in one folder share a path. The layout
// goes to the shell unquoted and must be a single plain word. The check is an EXPECT because
// ASSERT cannot be used in a function that returns a value; after a failed script the path is
// still returned.
std::string MbrImage(const TempDir &dir, const std::string &layout, const std::string &name = "") {
  std::string path = dir.file((name.empty() ? layout : name) + ".img");
  CommandResult r = tw::test::Run("sh " + Quote(FixtureScript("mbr-disk.sh")) + " " + Quote(path) + " " + layout);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return path;
}

// The arguments are pasted into a shell command line as they stand, so callers quote paths and
// names with spaces themselves.
CommandResult Tarnwell(const std::string &args) { return tw::test::Run(Quote(TarnwellProgram()) + " " + args); }

// Parsing without exceptions turns broken output into a discarded value, so a failure is reported
// with the text that was printed instead of ending the test with a throw.
json DevicesJson(const std::string &globals, int expectedExit = 0) {
  CommandResult r = Tarnwell(globals + " --json devices");
  EXPECT_EQ(r.exitCode, expectedExit) << r.err;
  json j = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out;
  return j;
}

// Start and kind must both match. The pointer leads into the caller's JSON, so it is valid only as
// long as that document lives; null means no such record.
const json *PartitionAt(const json &device, uint64_t start, const std::string &kind) {
  for (const json &p : device["partitions"]) {
    if (p["start"] == start && p["kind"] == kind) return &p;
  }
  return nullptr;
}

// GoogleTest builds a new fixture object for each test, so each gets its own TempDir and images
// named after their layout do not meet across tests.
struct DevicesCommand : ::testing::Test {
  TempDir dir;
  void SetUp() override { TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs"); }
};

// Every partition of `sfdisk -J`, with its start, size, type byte and boot flag.
void ExpectSfdiskPartitions(const std::string &image, const json &device) {
  json oracle = json::parse(tw::test::Run("sfdisk -J " + Quote(image)).out);
  size_t allocated = 0;
  // Free space has records of its own here but no entry in sfdisk's list, so it is left out of the
  // count. The equal count catches surplus records, the loop below missing ones.
  for (const json &p : device["partitions"]) allocated += p["kind"] != "unallocated";
  EXPECT_EQ(allocated, oracle["partitiontable"]["partitions"].size());
  for (const json &o : oracle["partitiontable"]["partitions"]) {
    // sfdisk gives the type as hexadecimal text without a prefix: "f" becomes 15.
    unsigned type = unsigned(std::stoul(o["type"].get<std::string>(), nullptr, 16));
    std::string node = o["node"];
    // The node is the image path followed by the partition number, so "aligned.img5" gives 5.
    // Reading one digit is enough up to partition 9.
    int number = std::stoi(node.substr(node.size() - 1));
    // The type is tested first because an extended partition also sits in slots 1 to 4; numbers
    // from 5 up are logical.
    std::string kind = type == 5 || type == 0x0F ? "extended" : number <= 4 ? "primary" : "logical";
    const json *p = PartitionAt(device, o["start"].get<uint64_t>(), kind);
    ASSERT_NE(p, nullptr) << o.dump();
    EXPECT_EQ((*p)["sectors"], o["size"]);
    EXPECT_EQ((*p)["type_byte"], type);
    // sfdisk leaves out "bootable" when the flag is not set, hence the default of false.
    EXPECT_EQ((*p)["active"], o.value("bootable", false));
  }
}

TEST_F(DevicesCommand, ListsEveryPartitionOfAnAlignedDisk) {
  std::string image = MbrImage(dir, "aligned");
  json j = DevicesJson("--disk " + Quote(image));
  ASSERT_EQ(j["devices"].size(), 1u);
  const json &d = j["devices"][0];
  // The number is the value in the name: 128 is 80h, and the second disk is 129, or 81h.
  EXPECT_EQ(d["number"], 128);
  EXPECT_EQ(d["name"], "80h");
  EXPECT_EQ(d["display_name"], "Hard Disk 0");
  EXPECT_EQ(d["type"], "Hard Disk");
  EXPECT_EQ(d["bytes_per_sector"], 512);
  EXPECT_EQ(d["heads"], 255);
  EXPECT_EQ(d["sectors_per_track"], 63);
  EXPECT_EQ(d["total_sectors"], 131072);
  ExpectSfdiskPartitions(image, d);
  EXPECT_EQ((*PartitionAt(d, 2048, "primary"))["file_system"], "FAT16");
  EXPECT_EQ((*PartitionAt(d, 2048, "primary"))["label"], "FAT16");
  EXPECT_EQ((*PartitionAt(d, 34816, "extended"))["file_system"], "Extended");
  EXPECT_EQ((*PartitionAt(d, 36864, "logical"))["file_system"], "FAT12");
  EXPECT_EQ((*PartitionAt(d, 55296, "logical"))["file_system"], "NTFS");
  EXPECT_EQ((*PartitionAt(d, 36864, "logical"))["label"], "FAT12");
  EXPECT_EQ((*PartitionAt(d, 55296, "logical"))["label"], "NTFSVOL");  // from the volume, not the boot sector
  // Free space before the first partition is counted from the second track: with 63 sectors per
  // track it starts at 63, not at 0.
  ASSERT_NE(PartitionAt(d, 63, "unallocated"), nullptr);
  EXPECT_EQ((*PartitionAt(d, 63, "unallocated"))["file_system"], "Unallocated");
  // Indexes count the records in disk order.
  for (size_t i = 0; i < d["partitions"].size(); ++i) EXPECT_EQ(d["partitions"][i]["index"], i);
}

TEST_F(DevicesCommand, ListsEveryPartitionOfACylinderLayoutAndTwoDisks) {
  std::string legacy = MbrImage(dir, "legacy");
  std::string floppy = MbrImage(dir, "superfloppy");
  json j = DevicesJson("--disk " + Quote(legacy) + " --disk " + Quote(floppy));
  ASSERT_EQ(j["devices"].size(), 2u);
  ExpectSfdiskPartitions(legacy, j["devices"][0]);
  // The start follows from the cylinder layout: 4 cylinders of 255 * 63 = 16065 sectors make
  // 64260, and one track of 63 more gives 64323.
  EXPECT_EQ((*PartitionAt(j["devices"][0], 64323, "logical"))["file_system"], "FAT32");
  const json &whole = j["devices"][1];
  EXPECT_EQ(whole["number"], 129);
  EXPECT_EQ(whole["name"], "81h");
  EXPECT_EQ(whole["display_name"], "Hard Disk 1");
  // A file system that starts in sector 0 leaves no partition table to list, so a single record
  // stands for the disk, with no free space beside it.
  ASSERT_EQ(whole["partitions"].size(), 1u);
  EXPECT_EQ(whole["partitions"][0]["file_system"], "FAT16");
  EXPECT_EQ(whole["partitions"][0]["start"], 0);
  EXPECT_EQ(whole["partitions"][0]["label"], "WHOLE");
}

TEST_F(DevicesCommand, DiskListFromTheEnvironmentAndGeometryOption) {
  std::string image = MbrImage(dir, "raw");
  // No --disk is given, so the disk can only come from the variable, which is set for this one
  // command. The geometry reads as heads/sectors.
  CommandResult r = tw::test::Run("TARNWELL_DISKS=" + Quote(image) + " " + Quote(TarnwellProgram()) + " --geometry 16/32 --json devices");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json j = json::parse(r.out);
  const json &d = j["devices"][0];
  EXPECT_EQ(d["heads"], 16);
  EXPECT_EQ(d["sectors_per_track"], 32);
  ASSERT_EQ(d["partitions"].size(), 1u);
  EXPECT_EQ(d["partitions"][0]["start"], 32);  // free space starts one track in
  // The missing signature is a warning, not a failure: the exit code stays 0 and the text goes to
  // stderr, where it cannot spoil the JSON.
  EXPECT_NE(r.err.find("Bad signature in sector 0 on 80h."), std::string::npos) << r.err;
}

TEST_F(DevicesCommand, ReadableTable) {
  std::string image = MbrImage(dir, "aligned");
  CommandResult r = Tarnwell("--disk " + Quote(image) + " devices");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Hard Disk 0 (80h)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Primary FAT16"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Logical NTFS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("131072 sectors of 512 bytes"), std::string::npos) << r.out;
}

// DEV may be the number, the name in any case, the display name or the file's path;
// every command that takes one resolves it the same way (backup is one).
TEST_F(DevicesCommand, DeviceArgumentForms) {
  std::string image = MbrImage(dir, "aligned");
  // The command runs in the test's own working directory, so the relative path is made from there.
  std::string relative = std::filesystem::relative(image, std::filesystem::current_path()).string();
  struct Case {
    std::string dev;
    int exit;
  };
  // The inner single quotes keep a display name one shell argument. With one disk given, 129 and
  // Hard Disk 1 name nothing, and 128x shows that a leading number is not enough.
  std::vector<Case> cases = {{"128", 0}, {"80h", 0}, {"80H", 0}, {"'Hard Disk 0'", 0}, {Quote(image), 0},
                             {Quote(relative), 0}, {"129", 1}, {"'Hard Disk 1'", 1}, {"128x", 1}};
  for (const Case &c : cases) {
    CommandResult r = Tarnwell("--disk " + Quote(image) + " backup " + c.dev + " " + Quote(dir.file("b.bkp")));
    EXPECT_EQ(r.exitCode, c.exit) << c.dev << ": " << r.err;
    if (c.exit) {
      EXPECT_NE(r.err.find("no device"), std::string::npos) << r.err;
    }
  }
}

// The machine's own disks: listed, or the reason why not; never written (the test
// environment refuses every write open of a device node).
TEST_F(DevicesCommand, BlockDevicesOfThisMachine) {
  // A list left in the environment would replace the machine's own disks, so it is removed first.
  CommandResult r = tw::test::Run("unset TARNWELL_DISKS; " + Quote(TarnwellProgram()) + " --json devices");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json j = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_TRUE(j["devices"].size() > 0 || !r.err.empty()) << "no device and no reason";
}

TEST_F(DevicesCommand, MissingDiskFileSaysWhy) {
  CommandResult r = Tarnwell("--disk " + Quote(dir.file("nothing.img")) + " --json devices");
  EXPECT_NE(r.err.find("nothing.img"), std::string::npos) << r.err;
}

// Hostile tables made with dd: the command ends, prints valid JSON, and the file is not
// written.
TEST_F(DevicesCommand, HostileTablesNeitherCrashNorHangNorWrite) {
  std::string base = MbrImage(dir, "aligned");
  // Builds a 16-byte partition entry as octal escapes, which let the shell's printf emit zero
  // bytes. The CHS fields stay zero; start and size are little-endian, so 2048 becomes
  // \000\010\000\000.
  auto entry = [](unsigned status, unsigned type, uint32_t start, uint32_t size) {
    // 16 bytes at four characters each, plus the terminator, need 65.
    char text[128];
    std::snprintf(text, sizeof text, "\\%03o\\000\\000\\000\\%03o\\000\\000\\000\\%03o\\%03o\\%03o\\%03o\\%03o\\%03o\\%03o\\%03o",
                  status, type, start & 255, (start >> 8) & 255, (start >> 16) & 255, start >> 24, size & 255,
                  (size >> 8) & 255, (size >> 16) & 255, size >> 24);
    return std::string(text);
  };
  struct Damage {
    const char *what;
    uint64_t offset;
    std::string bytes;  // printf format
  };
  // Byte offsets of the tables in the two extended boot records: the table begins at byte 446 of
  // its sector, and adding 16 reaches the second entry, the link to the next record.
  const uint64_t ebr1 = 34816 * 512 + 446, ebr2 = 53248 * 512 + 446;
  // Links count from the start of the extended partition, so 53248 - 34816 in the second record
  // leads back to that record, and 0 in the first leads to the first. The starts near 0xFFFFFFFF
  // exceed 32 bits once their base is added.
  std::vector<Damage> damages = {
      {"link loops to its own table", ebr2 + 16, entry(0, 5, 53248 - 34816, 2048)},
      {"link of 0 in the first extended record", ebr1 + 16, entry(0, 5, 0, 2048)},
      {"extended entry at sector 0", 446 + 16, entry(0, 0x0F, 0, 81920)},
      {"link far past the end", ebr1 + 16, entry(0, 5, 0xFFFFFFF0u, 2048)},
      {"overlapping primaries", 446, entry(0x80, 6, 2048, 100000)},
      {"logical past the end", ebr2, entry(0, 7, 0xFFFFFF00u, 0xFFFFFFFFu)},
      {"missing signature in a chain record", 53248 * 512 + 510, "\\000\\000"},
      {"missing master signature", 510, "\\000\\000"},
      {"every entry garbage", 446, std::string(64, 'x')},
  };
  for (const Damage &dmg : damages) {
    std::string image = dir.file("damaged.img");
    // A fresh copy each round keeps one damage from adding to the next.
    ASSERT_EQ(tw::test::Run("cp --sparse=always " + Quote(base) + " " + Quote(image)).exitCode, 0);
    // With bs=1 the seek is a byte offset; without conv=notrunc dd would cut the image off right
    // after the patched bytes.
    ASSERT_EQ(tw::test::Run("printf '" + dmg.bytes + "' | dd of=" + Quote(image) + " bs=1 seek=" + std::to_string(dmg.offset) +
                  " conv=notrunc status=none")
                  .exitCode,
              0);
    // Any write moves the modification time (nanoseconds) or the size.
    std::string before = tw::test::Run("stat -c '%y %s' " + Quote(image)).out;
    CommandResult r = Tarnwell("--disk " + Quote(image) + " --json devices");
    EXPECT_EQ(r.exitCode, 0) << dmg.what << ": " << r.err;
    json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << dmg.what;
    ASSERT_EQ(j["devices"].size(), 1u) << dmg.what;
    EXPECT_EQ(tw::test::Run("stat -c '%y %s' " + Quote(image)).out, before) << dmg.what;
    // Whatever the damage, the first partition is still shown unless the MBR itself went.
    if (dmg.offset != 510 && dmg.offset != 446) {
      // Offset 446 replaces the first entry itself and 510 the signature. The damage at 446 + 16 =
      // 462 touches only the second entry, so the primary must still appear.
      EXPECT_NE(PartitionAt(j["devices"][0], 2048, "primary"), nullptr) << dmg.what;
    }
  }
}

}  // namespace
}  // namespace tw::test
