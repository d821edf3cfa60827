// The check of a partition's boot sector against its copy and its table entry when a
// record is built: messages 22 and 24 to 27 and which parameters the record keeps.
#include <gtest/gtest.h>

#include "kernel/devices/CKPartition.h"
#include "tests/devices/DeviceTestKit.h"

namespace tw::test {
namespace {

// The aligned layout: p1 FAT16 at 2048 (32768 sectors), p6 NTFS at 55296 (32768 sectors).
constexpr u64 kFat16 = 2048;
constexpr u64 kNtfs = 55296;
// Sector 88063, the last of the NTFS partition, holds the copy of its boot sector.
constexpr u64 kNtfsLast = kNtfs + 32768 - 1;

// Each test builds its own image, patches it, and then makes a disk from it while events records
// what is reported or asked. The patches must come before the disk is made, because the check runs
// while the records are built. events is declared before scoped, which points to it, so it is
// destroyed after it.
struct BootCheck : ::testing::Test {
  TempDir dir;
  RecordingEvents events;
  ScopedEvents scoped{&events};
  std::string image;
  void SetUp() override {
    TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs");
    image = MakeMbrImage(dir, "aligned");
  }
  // Finds a partition's record by its first sector, passing over unallocated ones, and returns
  // null if there is none. Records of unknown type are still found, which the test with the
  // unreadable sector needs.
  CKPartition *At(CKDevice &d, u64 start) {
    for (u32 i = 0; i < d.RecordCount(); ++i) {
      if (d.Record(i)->StartSector() == start && d.Record(i)->FileSystem() != fsUnallocated) return d.Record(i);
    }
    return nullptr;
  }
  // Byte 4 of a 16-byte table entry is the type, and the entries start at offset 446. For the
  // table in sector 0, slot 0, that is byte 450.
  void SetType(u64 table, int slot, u8 type) { PatchWithDd(image, table * 512 + 446 + 16 * slot + 4, {type}); }
};

// The baseline for the other tests: an unpatched image gives no messages, so whatever they see
// comes from their patch.
TEST_F(BootCheck, SoundDisksSayNothing) {
  auto d = MakeDiskFromFile(image);
  EXPECT_TRUE(events.messages.empty());
  EXPECT_TRUE(events.questions.empty());
  EXPECT_EQ(At(*d, kNtfs)->BootInfo().totalSectors, 32768u);
}

TEST_F(BootCheck, TableSaysFat32ButBothCopiesAreNtfs) {
  SetType(53248, 0, 0x0B);
  // With type 0x0B the check looks for a FAT32 copy six sectors in, so the NTFS boot sector is
  // placed there as well to make both agree against the table.
  CopySectorsWithDd(image, kNtfs, kNtfs + 6);
  auto d = MakeDiskFromFile(image);
  CKPartition *r = At(*d, kNtfs);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->FileSystem(), fsNTFS);
  // The boot sectors decide the file system, but the record keeps the byte that is in the table.
  EXPECT_EQ(r->TypeByte(), 0x0B);
  ASSERT_EQ(events.messages.size(), 1u);
  EXPECT_EQ(events.messages[0].kind, mkChoiceTaken);
  // Finding the text at position 0 means the message starts with it; the partition's name that
  // follows is left open.
  EXPECT_EQ(events.messages[0].text.rfind("File system in Boot Sectors (NTFS) differs from defined in the Partition "
                                          "Table (FAT32) for device 80h, partition ",
                                          0),
            0u)
      << events.messages[0].text;
  EXPECT_NE(events.messages[0].text.find("starting from sector 55296."), std::string::npos);
}

TEST_F(BootCheck, ZeroedNtfsBootSectorIsReplacedByItsCopy) {
  // Only the primary is wiped. The table still says NTFS, which leads the check to the copy in the
  // last sector, and as just one of the two is valid there is nothing to ask.
  PatchWithDd(image, kNtfs * 512, std::vector<uint8_t>(512, 0));
  auto d = MakeDiskFromFile(image);
  CKPartition *r = At(*d, kNtfs);
  EXPECT_EQ(r->FileSystem(), fsNTFS);
  EXPECT_EQ(r->BootInfo().fileSystem, fsNTFS);
  EXPECT_EQ(r->BootInfo().totalSectors, 32768u);
  ASSERT_EQ(events.messages.size(), 1u);
  EXPECT_TRUE(events.questions.empty());
  EXPECT_NE(events.messages[0].text.find("Primary Boot Sector and its Copy differ. File system: in the Partition "
                                         "Table - NTFS, in the Primary Boot Sector - Unknown, in the Copy of Boot "
                                         "Sector - NTFS."),
            std::string::npos)
      << events.messages[0].text;
}

TEST_F(BootCheck, DifferingValidCopiesAskWhichToTrust) {
  // The serial is stored low byte first, so these four bytes read as 0x44332211. Only the copy
  // changes, and the serial tells which of the two was used.
  PatchWithDd(image, kNtfsLast * 512 + 72, {0x11, 0x22, 0x33, 0x44});  // the copy's serial
  for (u32 answer : {kAnswerYes, kAnswerNo}) {
    events.messages.clear();
    events.questions.clear();
    // The answer has to be set before the disk is made, since the question comes up during that
    // call. The records of the previous round are cleared because both rounds share one recorder.
    events.answer = answer;
    auto d = MakeDiskFromFile(image);
    CKPartition *r = At(*d, kNtfs);
    ASSERT_EQ(events.questions.size(), 1u);
    EXPECT_NE(events.questions[0].text.find(" Do you want to use the information from Boot Sector?"), std::string::npos);
    ASSERT_EQ(events.messages.size(), 1u);
    if (answer == kAnswerYes) {
      EXPECT_NE(events.messages[0].text.find(" Primary Boot Sector information is used."), std::string::npos);
      EXPECT_NE(r->BootInfo().serial, 0x44332211u);
    } else {
      EXPECT_NE(events.messages[0].text.find(" Information from the Copy of Boot Sector is used."), std::string::npos);
      EXPECT_EQ(r->BootInfo().serial, 0x44332211u);
    }
    EXPECT_EQ(r->FileSystem(), fsNTFS);
  }
}

// With no valid copy to weigh against it, the primary boot sector overrules the table, and one
// message names both file systems.
TEST_F(BootCheck, TableTypeWithoutCopyTakesThePrimaryBootSector) {
  // FAT32 looks for its copy at sector 6, which in this FAT16 volume is FAT data.
  SetType(0, 0, 0x0B);
  auto d = MakeDiskFromFile(image);
  CKPartition *r = At(*d, kFat16);
  EXPECT_EQ(r->FileSystem(), fsFAT16);
  ASSERT_EQ(events.messages.size(), 1u);
  EXPECT_NE(events.messages[0].text.find("in the Partition Table - FAT32, in the Primary Boot Sector - FAT16"),
            std::string::npos);
}

TEST_F(BootCheck, UnreadableBootSectorLeavesAnUnknownRecordWithoutDrive) {
  auto source = FakeSectorSource::FromFile(image);
  // The failing sector is listed before the source is moved into the disk; after the move this
  // pointer is null.
  source->bad = {kFat16};
  auto d = MakeDisk(std::move(source), 131072);
  CKPartition *r = At(*d, kFat16);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->FileSystem(), fsUnknown);
  // A record can exist without a drive, so callers must test for null. The type byte survives
  // because it comes from the table in sector 0, which is still readable.
  EXPECT_EQ(r->Drive(), nullptr);
  EXPECT_EQ(r->TypeByte(), 0x06);
}

}  // namespace
}  // namespace tw::test
