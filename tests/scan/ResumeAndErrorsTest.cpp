/*
 * Checks that a scan cut short by a stop request or an aborted read still ends with the partitions
 * an unbroken scan finds, and that unreadable sectors are reported without inventing any. OneRun
 * supplies the reference list and the number of stop polls, StopPoints spreads interruptions over
 * those polls, and FoundList makes results comparable. A RecordingEvents has to exist before Scan
 * runs, because its constructor hooks it into the global notifier. The last test drives ScanReader
 * directly.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kernel/interfaces/CIScanner.h"
#include "kernel/scan/ScanResultsFile.h"
#include "tests/scan/LostDisks.h"
#include "tests/scan/ScanTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

// Evidence is part of the equality, so a resumed scan must reach the same evidence bits and not
// merely the same places.
struct Found {
  u64 start, sectors;
  u8 fs;
  u32 evidence;
  bool operator==(const Found &) const = default;
};

std::vector<Found> FoundList(Scanner &s) {
  std::vector<Found> list;
  for (u32 i = 0; i < s.GetPartitionCount(); ++i) {
    Found f{};
    CKString label;
    u8 quality;
    s.GetPartitionPlace(i, f.start, f.sectors, f.fs, label);
    f.evidence = s.GetPartitionInfo(i, quality);
    list.push_back(f);
  }
  return list;
}

// Start and count of 0 select the whole device. With ignoreBad 1 a read error becomes a message;
// with 0 it is put to AskOnError as a question.
std::unique_ptr<CIScanner> QuickScanner(MemorySource source, u8 kind = 2, u8 ignoreBad = 1) {
  std::unique_ptr<CIScanner> s(CIScanner::Create(std::make_unique<MemorySource>(std::move(source))));
  s->SetOptions(kind, 0, 0, 0, 0x1C, 0, 0, ignoreBad);
  return s;
}

// One uninterrupted run; polls receives how many stop polls it made.
std::vector<Found> OneRun(const std::string &image, u8 kind, int *polls = nullptr) {
  RecordingEvents events;
  auto s = QuickScanner(MemorySource::FromFile(image), kind);
  EXPECT_EQ(s->Scan(), 0);
  if (polls) *polls = events.polls;
  return FoundList(*s);
}

// Polls count from 0, so polls - 1 is the last one made: 100 polls give 0, 1, 14, 33, 50, 66, 98
// and 99. It takes at least 2 polls, since 1 would give -1, which RecordingEvents reads as never
// stop.
std::vector<int> StopPoints(int polls) {
  return {0, 1, polls / 7, polls / 3, polls / 2, 2 * polls / 3, polls - 2, polls - 1};
}

TEST(ScanResume, StoppedAnywhereAndResumedFindsTheSame) {
  REQUIRE_LOST_DISKS();
  for (const char *name : {"chs-notable.img", "aligned-copiesonly.img"}) {
    std::string image = folder + "/" + name;
    for (u8 kind : {1, 2}) {
      int polls = 0;
      std::vector<Found> expected = OneRun(image, kind, &polls);
      ASSERT_EQ(expected.size(), 3u);
      for (int stopAt : StopPoints(polls)) {
        RecordingEvents events;
        events.stopAfterPolls = stopAt;
        auto s = QuickScanner(MemorySource::FromFile(image), kind);
        u8 first = s->Scan();
        u64 processed = s->GetProcessed();
        // The poll counter runs on across both calls and matches stopAt only once, so this call
        // resumes and is not stopped again.
        u8 second = s->Scan();
        EXPECT_EQ(second & kScanStopped, 0) << name << " stop " << stopAt;
        EXPECT_EQ(first, kScanStopped) << name << " stop " << stopAt;
        EXPECT_LT(processed, s->GetProcessed());
        EXPECT_EQ(FoundList(*s), expected) << name << " kind " << int(kind) << " stop " << stopAt;
        EXPECT_EQ(events.found.size(), expected.size()) << "each partition is announced once";
      }
    }
  }
}

TEST(ScanResume, ThroughAResultsFileIntoAFreshScanner) {
  REQUIRE_LOST_DISKS();
  TempDir tmp;
  std::string image = folder + "/chs-copiesonly.img";
  int polls = 0;
  std::vector<Found> expected = OneRun(image, 2, &polls);
  for (int stopAt : StopPoints(polls)) {
    std::string file = tmp.file("stop" + std::to_string(stopAt) + ".scn");
    std::vector<Found> before;
    {
      RecordingEvents events;
      events.stopAfterPolls = stopAt;
      auto s = QuickScanner(MemorySource::FromFile(image));
      EXPECT_EQ(s->Scan(), kScanStopped);
      before = FoundList(*s);
      ASSERT_EQ(s->SaveResults(CKString::FromUtf8(file)), 1);
    }
    // The block above has destroyed the first scanner and its recorder, so only the file carries
    // state over and this recorder counts just the resumed part.
    RecordingEvents events;
    auto fresh = QuickScanner(MemorySource::FromFile(image));
    CKString device;
    u8 kind;
    u32 unalloc, lo, hi;
    sDateTime started, ended;
    u8 fs;
    u64 start, count, passed;
    ASSERT_EQ(fresh->PeekResults(CKString::FromUtf8(file), device, kind, unalloc, started, ended, fs, lo, hi, start,
                                 count, passed),
              1);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(device.ToUtf8(), "Hard Disk 0");
    EXPECT_EQ(fs, 0x1C);
    // The options asked for count 0, but the file holds the count already resolved against the
    // device.
    EXPECT_EQ(count, 262144u);
    EXPECT_LT(passed, count);
    ASSERT_EQ(fresh->LoadResults(CKString::FromUtf8(file)), 1);
    EXPECT_EQ(FoundList(*fresh), before);
    EXPECT_EQ(fresh->GetProcessed(), passed);
    EXPECT_EQ(fresh->Scan(), 0);
    EXPECT_EQ(FoundList(*fresh), expected) << "stop " << stopAt;
    // Loaded partitions are not announced again: with three expected and one in the file, two
    // reports remain.
    EXPECT_EQ(events.found.size(), expected.size() - before.size()) << "stop " << stopAt;
  }
}

TEST(ScanErrors, UnreadableCandidateIsReportedOnceAndFindsNothingThere) {
  REQUIRE_LOST_DISKS();
  for (bool stream : {false, true}) {
    RecordingEvents events;
    MemorySource source = MemorySource::FromFile(folder + "/aligned-notable.img");
    source.stream = stream;
    source.bad = {2048};  // the FAT16 boot sector
    auto s = QuickScanner(std::move(source));
    EXPECT_EQ(s->Scan(), kScanErrorPassed);
    auto found = FoundList(*s);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].start, 34816u);
    EXPECT_EQ(found[1].start, 116736u);
    ASSERT_EQ(events.messages.size(), 1u);
    EXPECT_EQ(events.messages[0].first, mkUnreadable);
    // A streaming source is read by whole tracks, so the report covers the track around the bad
    // sector: 2048 / 63 is 32, and track 32 spans 32 * 63 = 2016 to 2078.
    if (stream)
      EXPECT_EQ(events.messages[0].second, "Bad (unreadable) sectors detected from 2016 to 2078 on Hard Disk 0.");
    else
      EXPECT_EQ(events.messages[0].second, "Bad (unreadable) sector 2048 detected on Hard Disk 0.");
    EXPECT_TRUE(events.questions.empty());
  }
}

TEST(ScanErrors, FailedReadsNeverShowAnOlderTracksBootSector) {
  REQUIRE_LOST_DISKS();
  // Kind 1 goes on inside the FAT16 volume at 80388; with the sector two tracks later
  // unreadable, the buffer that once held 80388 is reused for it.
  for (u64 bad : {u64(80514), u64(80451), u64(80577)}) {
    RecordingEvents events;
    MemorySource source = MemorySource::FromFile(folder + "/chs-notable.img");
    // At 63 sectors per track 80388 starts track 1276, and the three bad sectors start tracks
    // 1278, 1277 and 1279, so the failed read comes two, one or three tracks after the boot
    // sector.
    source.bad = {bad};
    auto s = QuickScanner(std::move(source), 1);
    s->Scan();
    EXPECT_EQ(s->GetPartitionCount(), 3u) << bad;
  }
}

TEST(ScanErrors, AbortStopsInsideTheCheckAndResumeFinishesIt) {
  REQUIRE_LOST_DISKS();
  std::vector<Found> expected = OneRun(folder + "/aligned-notable.img", 2);
  RecordingEvents events;
  events.answer = kAnswerAbort;
  MemorySource source = MemorySource::FromFile(folder + "/aligned-notable.img");
  source.bad = {34816 + 32};  // the first FAT of the FAT32 volume
  auto raw = std::make_unique<MemorySource>(std::move(source));
  // Create takes ownership, so this pointer is kept to repair the source later and is valid only
  // while s lives.
  MemorySource *device = raw.get();
  std::unique_ptr<CIScanner> s(CIScanner::Create(std::move(raw)));
  s->SetOptions(2, 0, 0, 0, 0x1C, 0, 0, 0);
  EXPECT_EQ(s->Scan(), kScanStopped | kScanErrorPassed);
  ASSERT_EQ(events.questions.size(), 1u);
  EXPECT_EQ(events.questions[0], "Error (data error (cyclic redundancy check)) reading sector 34848 on Hard Disk 0.");
  // The volume whose check was aborted is not listed yet; only the one before it is.
  EXPECT_EQ(s->GetPartitionCount(), 1u);
  // The recorder still answers abort, so the sector has to become readable or the resumed check
  // would stop at it again.
  device->bad.clear();
  EXPECT_EQ(s->Scan() & kScanStopped, 0);
  EXPECT_EQ(FoundList(*s), expected);
}

TEST(ScanErrors, AbortedInsideACheckSavedAndResumedElsewhere) {
  REQUIRE_LOST_DISKS();
  TempDir tmp;
  std::string image = folder + "/aligned-copiesonly.img";
  std::vector<Found> expected = OneRun(image, 2);
  // The NTFS copy at 165887 is found mid-track; its MFT read fails and the user aborts.
  std::string file = tmp.file("aborted.scn");
  {
    RecordingEvents events;
    events.answer = kAnswerAbort;
    MemorySource source = MemorySource::FromFile(image);
    // Sector 116768 lies before the copy at 165887, so the check reads back into sectors the scan
    // has already passed.
    source.bad = {116736 + 4 * 8};  // the first MFT record
    std::unique_ptr<CIScanner> s(CIScanner::Create(std::make_unique<MemorySource>(std::move(source))));
    s->SetOptions(2, 0, 0, 0, 0x1C, 0, 0, 0);
    EXPECT_EQ(s->Scan(), kScanStopped | kScanErrorPassed);
    EXPECT_EQ(s->GetPartitionCount(), 2u);
    // Progress stands on the copy itself, 8 sectors into track 2633 (2633 * 63 = 165879), so the
    // resumed scan meets the copy again and repeats its check.
    EXPECT_EQ(s->GetProcessed(), 165887u);
    ASSERT_EQ(s->SaveResults(CKString::FromUtf8(file)), 1);
  }
  RecordingEvents events;
  auto fresh = QuickScanner(MemorySource::FromFile(image));
  ASSERT_EQ(fresh->LoadResults(CKString::FromUtf8(file)), 1);
  EXPECT_EQ(fresh->GetProcessed(), 165887u);
  EXPECT_EQ(fresh->Scan() & kScanStopped, 0);
  EXPECT_EQ(FoundList(*fresh), expected);
}

TEST(ScanErrors, IgnoreAllTurnsTheQuestionsIntoOneReport) {
  REQUIRE_LOST_DISKS();
  RecordingEvents events;
  events.answer = kAnswerIgnoreAll;
  MemorySource source = MemorySource::FromFile(folder + "/aligned-notable.img");
  source.bad = {2048, 4096, 6144};
  auto s = QuickScanner(std::move(source), 2, 0);
  EXPECT_EQ(s->Scan(), kScanErrorPassed);
  // The first bad sector raises the question and the answer covers the other two; all three still
  // end as messages.
  EXPECT_EQ(events.questions.size(), 1u);
  EXPECT_EQ(events.messages.size(), 3u);
  u8 kind, fs;
  u32 unalloc, lo, hi, ignore;
  u64 start, count;
  s->GetOptions(kind, unalloc, start, count, fs, lo, hi, ignore);
  EXPECT_EQ(ignore, 1u);
  EXPECT_EQ(s->GetPartitionCount(), 2u);
}

TEST(ScanErrors, UnattendedAnswersNeverRetryForever) {
  REQUIRE_LOST_DISKS();
  RecordingEvents events;
  events.answer = kAnswerOk;  // what a caller without a dialogue answers
  MemorySource source = MemorySource::FromFile(folder + "/aligned-notable.img");
  source.bad = {2048};
  auto s = QuickScanner(std::move(source), 2, 0);
  EXPECT_EQ(s->Scan(), kScanErrorPassed);
  EXPECT_EQ(events.questions.size(), 1u);
}

TEST(ScanReaderTest, ReadsAtOrPastTheEndAreZeros) {
  MemorySource source(100, 63);
  for (u64 s = 0; s < 100; ++s) memset(source.Sector(s), 0x5A, 512);
  u8 ignore = 1;
  ScanReader reader(source);
  reader.Configure(63, 512, &ignore);
  // The 0xEE fill tells zeros that Read wrote from bytes it left alone.
  std::vector<u8> buffer(4 * 512, 0xEE);
  EXPECT_EQ(reader.Read(100, 4, buffer.data()), 0);
  for (u8 b : buffer) ASSERT_EQ(b, 0);
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  // Sectors 98 and 99 come from the device, 100 and 101 lie past its end: the first 1024 bytes are
  // data, the rest zeros.
  EXPECT_EQ(reader.Read(98, 4, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_EQ(buffer[2 * 512 - 1], 0x5A);
  EXPECT_EQ(buffer[2 * 512], 0);
  EXPECT_EQ(buffer[4 * 512 - 1], 0);
  // The last track's look-ahead past the end is zeros and no error.
  EXPECT_EQ(reader.FillTracks(63), 0);
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  EXPECT_EQ(reader.Read(125, 2, buffer.data()), 0);
  for (u8 b : buffer) ASSERT_TRUE(b == 0 || b == 0xEE);
  // The reader has to trim its requests itself, as MemorySource fails one that crosses the end and
  // sets this flag.
  EXPECT_FALSE(source.readPastEnd);
}

}  // namespace
