/*
 * Runs quick scans over the damaged disk images, held in memory, and compares the partitions found
 * with the table in LostDisks. A test builds a source, passes it to QuickScanner, scans, and reads
 * the result back through FoundList. The RecordingEvents object is not passed to the scanner but
 * collects its reports, so it has to exist before Scan runs. The scanner takes ownership of the
 * source, so a raw pointer kept to inspect the reads is valid only while the scanner lives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kernel/interfaces/CIScanner.h"
#include "tests/scan/LostDisks.h"
#include "tests/scan/ScanTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

struct Found {
  u64 start, sectors;
  u8 fs;
  u32 evidence;
  u8 quality;
  std::string label;
  bool operator==(const Found &) const = default;
};

// Gathers each partition from two calls: one fills the place, file system and label, the other
// returns the evidence bits and writes the quality. The scanner's order is kept, because
// ExpectFinds compares by index.
std::vector<Found> FoundList(Scanner &s) {
  std::vector<Found> list;
  for (u32 i = 0; i < s.GetPartitionCount(); ++i) {
    Found f{};
    CKString label;
    s.GetPartitionPlace(i, f.start, f.sectors, f.fs, label);
    f.label = label.ToUtf8();
    f.evidence = s.GetPartitionInfo(i, f.quality);
    list.push_back(f);
  }
  return list;
}

// The defaults are kind 2 and the set 0x1C, with which the tests find FAT16, FAT32 and NTFS
// volumes. The result is null when the scanner cannot be created.
std::unique_ptr<CIScanner> QuickScanner(std::unique_ptr<MemorySource> source, u8 kind = 2, u8 fs = 0x1C) {
  std::unique_ptr<CIScanner> s(CIScanner::Create(std::move(source)));
  if (s) s->SetOptions(kind, 0, 0, 0, fs, 0, 0, 1);
  return s;
}

// A wrong count ends only this helper, not the calling test, and it keeps the loop from indexing
// past the shorter list. Quality follows from the evidence: 0x127 must be rated excellent, and
// anything less, such as 0x126, acceptable.
void ExpectFinds(const std::vector<Found> &found, const LostDisk &disk, const std::string &how) {
  ASSERT_EQ(found.size(), disk.partitions.size()) << disk.image << " " << how;
  for (size_t i = 0; i < found.size(); ++i) {
    const ExpectedPartition &e = disk.partitions[i];
    EXPECT_EQ(found[i].start, e.start) << disk.image << " #" << i << " " << how;
    EXPECT_EQ(found[i].sectors, e.sectors) << disk.image << " #" << i << " " << how;
    EXPECT_EQ(found[i].fs, e.fs) << disk.image << " #" << i << " " << how;
    EXPECT_EQ(found[i].evidence, e.evidence) << std::hex << disk.image << " #" << i << " " << how;
    EXPECT_EQ(found[i].quality, e.evidence == 0x127 ? qExcellent : qAcceptable) << disk.image << " #" << i;
    EXPECT_EQ(found[i].label, e.label) << disk.image << " #" << i << " " << how;
  }
}

TEST(QuickScan, FindsEveryLostPartitionExactly) {
  REQUIRE_LOST_DISKS();
  for (const LostDisk &disk : LostDisks()) {
    // Both ways of reading must give the same list, so each disk is scanned once as a streaming
    // source and once not.
    for (bool stream : {false, true}) {
      RecordingEvents events;
      auto source = std::make_unique<MemorySource>(MemorySource::FromFile(folder + "/" + disk.image));
      source->stream = stream;
      auto scanner = QuickScanner(std::move(source));
      ASSERT_TRUE(scanner);
      EXPECT_EQ(scanner->Scan(), 0) << disk.image;
      ExpectFinds(FoundList(*scanner), disk, stream ? "streaming" : "candidates only");
      // Each partition is announced once, as new, at its place in the list.
      ASSERT_EQ(events.found.size(), disk.partitions.size()) << disk.image;
      for (size_t i = 0; i < events.found.size(); ++i) {
        EXPECT_EQ(events.found[i].index, i);
        EXPECT_EQ(events.found[i].event, 0);
        EXPECT_EQ(events.found[i].start, disk.partitions[i].start);
        EXPECT_EQ(events.found[i].name, disk.partitions[i].label);
      }
      // The number in the title can be fixed because each disk in the table lists three
      // partitions.
      EXPECT_EQ(events.titles.back(), "Device scan completed [found 3 partitions]");
    }
  }
}

// Base and relative start must add up to the absolute start: 0 + 63 = 63, 80325 + 63 = 80388 and
// 128582 + 1 = 128583. The last volume follows its base directly instead of leaving a track
// between.
TEST(QuickScan, LogicalPartitionsCountFromTheirExtendedBootRecord) {
  REQUIRE_LOST_DISKS();
  RecordingEvents events;
  MemorySource *raw = nullptr;
  auto source = std::make_unique<MemorySource>(MemorySource::FromFile(folder + "/chs-notable.img"));
  raw = source.get();
  auto scanner = QuickScanner(std::move(source));
  scanner->Scan();
  ASSERT_EQ(scanner->GetPartitionCount(), 3u);
  struct {
    u64 base, relative;
  } expected[] = {{0, 63}, {80325, 63}, {128582, 1}};
  for (u32 i = 0; i < 3; ++i) {
    const CScanFast::_result *r = scanner->Scan_().PartitionResult(i);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->baseSector, expected[i].base) << i;
    EXPECT_EQ(r->relativeStart, expected[i].relative) << i;
  }
  EXPECT_FALSE(raw->readPastEnd);
}

TEST(QuickScan, ReadsOnlyCandidatesAwayFromRotationalDisks) {
  REQUIRE_LOST_DISKS();
  RecordingEvents events;
  auto source = std::make_unique<MemorySource>(MemorySource::FromFile(folder + "/aligned-notable.img"));
  MemorySource *raw = source.get();
  u64 total = raw->TotalSectors();
  auto scanner = QuickScanner(std::move(source));
  scanner->Scan();
  EXPECT_EQ(scanner->GetPartitionCount(), 3u);
  // Three candidate places per track at most, and what the candidates point to.
  EXPECT_LT(raw->SectorsRead(), total / 15);
}

// Kind 1 must give the same list as kind 2, and the count of announcements shows that no volume
// was reported twice on the way.
TEST(QuickScan, KindOneLooksInsidePartitionsWithoutDuplicates) {
  REQUIRE_LOST_DISKS();
  for (const LostDisk &disk : LostDisks()) {
    RecordingEvents events;
    auto scanner = QuickScanner(std::make_unique<MemorySource>(MemorySource::FromFile(folder + "/" + disk.image)), 1);
    scanner->Scan();
    ExpectFinds(FoundList(*scanner), disk, "kind 1");
    EXPECT_EQ(events.found.size(), disk.partitions.size()) << disk.image;
  }
}

// The last option narrows the same disk to its NTFS volume at 116736; a set of 0x01 matches none
// of the three volumes.
TEST(QuickScan, FileSystemSetLimitsTheSearch) {
  REQUIRE_LOST_DISKS();
  RecordingEvents events;
  auto scanner =
      QuickScanner(std::make_unique<MemorySource>(MemorySource::FromFile(folder + "/aligned-notable.img")), 2, fsNTFS);
  scanner->Scan();
  auto found = FoundList(*scanner);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start, 116736u);
  auto none = QuickScanner(std::make_unique<MemorySource>(MemorySource::FromFile(folder + "/aligned-notable.img")), 2,
                           0x01);
  none->Scan();
  EXPECT_EQ(none->GetPartitionCount(), 0u);
}

TEST(QuickScan, BootSectorOfAnotherSectorSizeIsIgnored) {
  REQUIRE_LOST_DISKS();
  RecordingEvents events;
  auto source = std::make_unique<MemorySource>(MemorySource::FromFile(folder + "/aligned-notable.img"));
  // Bytes 11 and 12 of a boot sector hold the sector size in little-endian order, so changing the
  // high byte from 0x02 to 0x04 turns 512 into 1024. Only the FAT16 volume at 2048 drops out of
  // the list.
  source->Sector(2048)[12] = 0x04;  // 1024 bytes per sector
  auto scanner = QuickScanner(std::move(source));
  scanner->Scan();
  auto found = FoundList(*scanner);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].start, 34816u);
}

TEST(QuickScan, ScanRangeAndNtfsCopyNearTheDeviceEnd) {
  REQUIRE_LOST_DISKS();
  // A device that ends right after the NTFS volume: its copy is the device's last sector,
  // so the look-ahead of the last track reaches past the end.
  auto full = MemorySource::FromFile(folder + "/aligned-copiesonly.img");
  // The size is the end of the NTFS volume, 116736 + 49152 = 165888, which puts its boot sector
  // copy at 165887.
  auto cut = std::make_unique<MemorySource>(165888, 63);
  std::memcpy(cut->Sector(0), full.Sector(0), size_t(165888) * 512);
  MemorySource *raw = cut.get();
  RecordingEvents events;
  std::unique_ptr<CIScanner> scanner(CIScanner::Create(std::move(cut)));
  // The range starts at 116000, inside the FAT32 volume that runs from 34816 to 116736, so neither
  // that volume nor the FAT16 before it may be reported.
  scanner->SetOptions(2, 0, 116000, 0, 0x1C, 0, 0, 1);
  scanner->Scan();
  auto found = FoundList(*scanner);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start, 116736u);
  EXPECT_EQ(found[0].sectors, 49152u);
  EXPECT_EQ(found[0].evidence, 0x126u);
  EXPECT_FALSE(raw->readPastEnd);
}

}  // namespace
