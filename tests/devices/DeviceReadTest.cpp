// The read and write rules of a sector device: whole run first, then sector by sector,
// the retry count, the 5-second rule, and the single-sector dialogue.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "kernel/devices/CKPartition.h"
#include "tests/devices/DeviceTestKit.h"

namespace tw::test {
namespace {

constexpr u32 kSectors = 64;

// Fills sector s with the byte s + 1, so any byte in a buffer tells which sector it came from. The
// offset of one keeps sector 0 apart from the zeros left for a sector that failed.
std::vector<uint8_t> Numbered() {
  std::vector<uint8_t> bytes(kSectors * 512);
  for (u32 s = 0; s < kSectors; ++s) std::memset(bytes.data() + s * 512, int(s + 1), 512);
  return bytes;
}

// The disk owns the source, so the raw pointer is valid only while the disk lives. Because scoped
// is declared after events, it is destroyed first and restores the previous registration while
// events still exists.
struct Fixture : ::testing::Test {
  FakeSectorSource *source = nullptr;
  std::unique_ptr<CKDevice> disk;
  RecordingEvents events;
  ScopedEvents scoped{&events};
  void SetUp() override {
    auto s = std::make_unique<FakeSectorSource>(Numbered());
    source = s.get();
    disk = MakeDisk(std::move(s), kSectors, 4, 8);
    // Building the device already reads its tables. Clearing the log makes the transfer counts in
    // the tests cover only their own calls.
    source->transfers.clear();
  }
  // The retry value and the clock belong to the class, not to one device, so they would carry over
  // into later tests. The clock may also hold a reference to a local variable of the test that has
  // just ended.
  void TearDown() override {
    CKDevice::ReadRetries(1);
    CKDevice::SetClock({});
  }
};

using DeviceRead = Fixture;

TEST_F(DeviceRead, OneBadSectorInARunCostsTwoPassesAndKeepsTheOtherSectors) {
  source->bad = {13};
  std::vector<uint8_t> buffer(8 * 512, 0xCC);
  EXPECT_EQ(disk->ReadSectors(10, 8, buffer.data()), kErrCrc);
  // Default retry value: two passes of (whole run + 8 single sectors).
  EXPECT_EQ(source->transfers.size(), 18u);
  // Index 3 is the bad sector 13. It comes back as zeros, not as the 0xCC the buffer held before,
  // while its neighbours carry their own numbers: index 4 is sector 14 and holds 15.
  for (u32 i = 0; i < 8; ++i) {
    uint8_t expected = i == 3 ? 0 : uint8_t(10 + i + 1);
    EXPECT_EQ(buffer[i * 512], expected) << "sector " << i;
    EXPECT_EQ(buffer[i * 512 + 511], expected) << "sector " << i;
  }
}

TEST_F(DeviceRead, RetryValueZeroMakesOnePass) {
  // 0xFF only asks for the current value; another value is stored and returned.
  EXPECT_EQ(CKDevice::ReadRetries(0xFF), 1);
  EXPECT_EQ(CKDevice::ReadRetries(0), 0);
  EXPECT_EQ(CKDevice::ReadRetries(0xFF), 0);
  source->bad = {13};
  std::vector<uint8_t> buffer(8 * 512);
  EXPECT_EQ(disk->ReadSectors(10, 8, buffer.data()), kErrCrc);
  // One pass is the whole run plus eight single sectors, nine transfers in all.
  EXPECT_EQ(source->transfers.size(), 9u);
}

TEST_F(DeviceRead, RunThatFailsWholeButReadsSectorBySectorSucceeds) {
  // A source that refuses runs longer than one sector but reads each sector.
  struct Picky : FakeSectorSource {
    using FakeSectorSource::FakeSectorSource;
    // Refused runs return before the base class logs them or copies a byte, so the data can only
    // come from single-sector transfers.
    u16 Transfer(bool w, u64 f, u32 c, u8 *b, u32 bps) override {
      return c > 1 ? kErrUnknown : FakeSectorSource::Transfer(w, f, c, b, bps);
    }
  };
  auto picky = std::make_unique<Picky>(Numbered());
  auto device = MakeDisk(std::move(picky), kSectors);
  std::vector<uint8_t> buffer(4 * 512);
  EXPECT_EQ(device->ReadSectors(20, 4, buffer.data()), 0);
  EXPECT_EQ(buffer[3 * 512], 24);
}

TEST_F(DeviceRead, SlowSingleSectorPassGivesUpAfterFiveSeconds) {
  i64 now = 0;
  CKDevice::SetClock([&] { return now; });
  // Each transfer costs two seconds of fake time. The limit matters only when a sector fails:
  // sectors 2 to 4 finish after the five seconds and the pass still goes on, until the failure of
  // sector 5 ends it. No second pass follows, although the default retry value would allow one.
  source->onTransfer = [&] { now += 2000; };
  source->bad = {0, 5};
  std::vector<uint8_t> buffer(8 * 512);
  EXPECT_EQ(disk->ReadSectors(0, 8, buffer.data()), kErrCrc);
  // Whole run, then sectors 0..5: sector 0 fails early (2 s), sector 5 fails after 12 s.
  EXPECT_EQ(source->transfers.size(), 7u);
}

TEST_F(DeviceRead, ZeroAndOversizedCountsAreRefusedWithoutTransfer) {
  std::vector<uint8_t> buffer(256 * 512);
  EXPECT_EQ(disk->ReadSectors(0, 0, buffer.data()), kErrUnknown);
  // 255 is the largest count accepted; 256 is turned down before the source is asked.
  EXPECT_EQ(disk->ReadSectors(0, 256, buffer.data()), kErrUnknown);
  EXPECT_EQ(disk->WriteSectors(0, 0, buffer.data()), kErrUnknown);
  EXPECT_TRUE(source->transfers.empty());
  EXPECT_EQ(disk->ReadSectors(0, 255, buffer.data()), kErrSectorNotFound);  // past the end of 64 sectors
}

TEST_F(DeviceRead, WritesGoSectorBySectorAroundABadSector) {
  source->bad = {33};
  std::vector<uint8_t> buffer(4 * 512, 0xAB);
  EXPECT_EQ(disk->WriteSectors(31, 4, buffer.data()), kErrCrc);
  EXPECT_EQ(source->bytes()[31 * 512], 0xAB);
  // The fake rejects the whole run 31 to 34 before copying anything, so these bytes were written
  // one sector at a time. Sector 34 lies behind the bad one, which shows that the loop goes on
  // after a failure.
  EXPECT_EQ(source->bytes()[34 * 512], 0xAB);
  EXPECT_EQ(source->bytes()[33 * 512], 34);  // untouched
}

TEST_F(DeviceRead, SingleSectorDialogueNamesTheDeviceAndTheSector) {
  source->bad = {5};
  events.answer = kAnswerIgnore;
  tBYTES buffer;
  EXPECT_EQ(disk->ReadSector(5, buffer), kErrCrc);
  // Ignoring the error still leaves a buffer of full sector size, and the error code is returned
  // all the same.
  EXPECT_EQ(buffer.Count(), 512u);
  ASSERT_EQ(events.questions.size(), 1u);
  EXPECT_EQ(events.questions[0].text, "Error (data error (cyclic redundancy check)) reading sector 5 on Hard Disk 0.");
  EXPECT_EQ(disk->ReadSector(6, buffer), 0);
  EXPECT_EQ(buffer.Get(0), 7);
}

TEST_F(DeviceRead, RetryAnswerReadsAgainUntilTheSectorComesBack) {
  source->bad = {5};
  events.answer = kAnswerRetry;
  int asked = 0;
  struct Healing : RecordingEvents {
    FakeSectorSource *source;
    int *asked;
    u32 AskOnError(u8 kind, const CKString &text, u32 answers) override {
      // Heals the sector while the second question is open, so the read that follows the second
      // Retry answer succeeds. It counts questions, not transfers, since one read may make several
      // transfers.
      if (++*asked == 2) source->bad.clear();
      return RecordingEvents::AskOnError(kind, text, answers);
    }
  } healing;
  healing.source = source;
  healing.asked = &asked;
  healing.answer = kAnswerRetry;
  // Replaces the fixture's events until the end of the test. It must be declared after healing so
  // that the registration is undone before healing is destroyed.
  ScopedEvents inner(&healing);
  tBYTES buffer;
  EXPECT_EQ(disk->ReadSector(5, buffer), 0);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(buffer.Get(0), 6);
}

TEST_F(DeviceRead, BufferThatIsNotOneBlockIsRefused) {
  tBYTES small(0, 16, 256);  // blocks of 256 bytes: a sector spans two
  EXPECT_EQ(disk->ReadSector(0, small), kErrInsufficientBuffer);
  EXPECT_TRUE(source->transfers.empty());
}

TEST_F(DeviceRead, PartitionRecordReadsRelativeToItsStart) {
  // The whole-disk record of a blank disk starts at one track; use a record of our own.
  CKPartition *record = disk->Partition(0, pfAll);
  ASSERT_NE(record, nullptr);
  std::vector<uint8_t> buffer(512);
  EXPECT_EQ(record->ReadSectors(1, 1, buffer.data()), 0);
  // Sector 1 of the record is disk sector StartSector() + 1, and Numbered() adds one more. A
  // record starting at 8 would give the byte 10.
  EXPECT_EQ(buffer[0], uint8_t(record->StartSector() + 2));
}

}  // namespace
}  // namespace tw::test
