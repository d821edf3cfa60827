// The SuperScan's FAT and NTFS detectors on images outside tools made: every volume
// QuickScan finds is found too, NTFS evidence rises in the order the structures are met,
// the grades follow the evidence, a quick format is suspected once the rebuilt drive is
// opened, and a results file that does not check out leaves the scanner as it was.
#include <gtest/gtest.h>

#include <memory>

#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/interfaces/CIScanner.h"
#include "kernel/interfaces/DeviceScanSource.h"
#include "kernel/scan/NtfsScanRecords.h"
#include "tests/scan/LostDisks.h"
#include "tests/scan/ScanTestSupport.h"
#include "tests/support/ImageDisk.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

std::unique_ptr<CIScanner> SuperScanned(std::unique_ptr<ScanSource> source, u8 fileSystems = 0x1E) {
  std::unique_ptr<CIScanner> s(CIScanner::Create(std::move(source)));
  if (!s) return s;
  s->SetOptions(0, 0, 0, 0, fileSystems, 0, 0, 1);
  s->Scan();
  return s;
}

struct Place {
  u64 start, sectors;
  u8 fs;
  bool operator==(const Place &) const = default;
};

std::vector<Place> Places(Scanner &s) {
  std::vector<Place> out;
  for (u32 i = 0; i < s.GetPartitionCount(); ++i) {
    Place p{};
    CKString label;
    EXPECT_EQ(s.GetPartitionPlace(i, p.start, p.sectors, p.fs, label), 1);
    out.push_back(p);
  }
  return out;
}

TEST(NtfsGrades, FollowTheFourGroupsOfEvidence) {
  struct {
    u16 flags;
    u8 quality;
  } cases[] = {
      {0x0FFF, qExcellent}, {0x0000, qVeryBad}, {0x0004, qVeryBad},     {0x0001, qBad},
      {0x0003, qNotBad},    {0x0007, qAcceptable},    {0x0003 | 0x00FC, qGood}, {0x0003 | 0x0010, qAcceptable},
      {0x0003 | 0x0010 | 0x0100, qVeryGood},   {0x0FFC, qNotBad},      {0x0F00 | 0x0010, qPoor},
      {0x8FFF, qExcellent},
  };
  for (const auto &c : cases) EXPECT_EQ(NtfsQualityFromEvidence(c.flags), c.quality) << std::hex << c.flags;
}

TEST(SuperScanDetectors, FindEveryVolumeQuickScanFindsOnTheLostDisks) {
  REQUIRE_LOST_DISKS();
  RecordingEvents events;
  for (const LostDisk &disk : LostDisks()) {
    auto s = SuperScanned(std::make_unique<MemorySource>(MemorySource::FromFile(folder + "/" + disk.image)));
    ASSERT_TRUE(s);
    std::vector<Place> found = Places(*s);
    for (const ExpectedPartition &e : disk.partitions) {
      bool seen = std::find(found.begin(), found.end(), Place{e.start, e.sectors, e.fs}) != found.end();
      EXPECT_TRUE(seen) << disk.image << " " << e.start;
    }
  }
}

TEST(SuperScanDetectors, NtfsEvidenceRisesAsTheStructuresAreMet) {
  REQUIRE_SUPERSCAN_DISKS();
  RecordingEvents events;
  // The volume image itself: its boot sector says 2048 hidden sectors, more than its
  // place, so the volume counts from sector 0 with no offset.
  auto s = SuperScanned(std::make_unique<MemorySource>(MemorySource::FromFile(disks + "/ntfs-vol-4096.img")));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->GetPartitionCount(), 1u);
  EXPECT_EQ(Places(*s)[0], (Place{0, 32768, fsNTFS}));
  u8 quality = 0;
  EXPECT_EQ(s->GetPartitionInfo(0, quality), 0x0FFFu);
  EXPECT_EQ(quality, qExcellent);
  ASSERT_FALSE(events.found.empty());
  EXPECT_EQ(events.found[0].event, 0);
  EXPECT_EQ(events.found[0].quality, qBad);  // the primary boot sector alone
  for (size_t i = 1; i < events.found.size(); ++i) {
    EXPECT_EQ(events.found[i].event, 1);
    EXPECT_GT(events.found[i].quality, events.found[i - 1].quality);
    EXPECT_EQ(events.found[i].index, 0u);
  }
  EXPECT_EQ(events.found.back().quality, qExcellent);
  EXPECT_EQ(events.found.back().name, "Lost4096");

  // Both boot sectors gone: the $MFT record alone first (Very Bad), then upward.
  RecordingEvents wiped;
  s = SuperScanned(std::make_unique<MemorySource>(MemorySource::FromFile(disks + "/ntfs-wiped-4096.img")));
  ASSERT_FALSE(wiped.found.empty());
  EXPECT_EQ(wiped.found[0].event, 0);
  EXPECT_EQ(wiped.found[0].quality, qVeryBad);
  EXPECT_EQ(wiped.found[0].start, 2048u);
  EXPECT_EQ(wiped.found.back().quality, qNotBad);
}

TEST(SuperScanDetectors, AHiddenSectorsValueBeyondTheBootSectorGivesBaseZero) {
  TW_REQUIRE_TOOLS("mkfs.fat");
  TempDir dir;
  std::string image = dir.file("fat16.img");
  MakeSparseFile(image, 20ull << 20);
  ASSERT_EQ(tw::test::Run("mkfs.fat -F 16 -h 5000 " + Quote(image)).exitCode, 0);
  RecordingEvents events;
  auto s = SuperScanned(std::make_unique<MemorySource>(MemorySource::FromFile(image)));
  ASSERT_EQ(s->GetPartitionCount(), 1u);
  const CScanFast::_result *r = s->Scan_().PartitionResult(0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->baseSector, 0u);
  EXPECT_EQ(r->relativeStart, 0u);
  EXPECT_EQ(r->evidence, 0x107u);  // no label entry in its root folder
}

// A FAT32 volume at 2048 whichever of its boot sectors stand is one find: a copy met
// without its primary, or a primary that its copy no longer equals (the dirty flag a
// mount sets in the primary alone), adds no second find at the copy's own sector, and the
// second boot sector's evidence joins the volume's.
TEST(SuperScanDetectors, AFat32VolumeIsOneFindWhicheverOfItsBootSectorsStand) {
  TW_REQUIRE_TOOLS("mkfs.fat", "fsck.fat");
  struct {
    const char *what;
    int backup;  // where mkfs.fat puts the copy
    bool wipePrimary, dirtyPrimary, label = true, wipeSecondFat = false;
    u32 evidence;
    u8 quality;
    size_t reports;  // of PartitionFound: the first, then each rise
  } cases[] = {
      {"primary and copy alike", 6, false, false, true, false, 0x127, qExcellent, 1},
      {"primary gone, copy at 6", 6, true, false, true, false, 0x126, qAcceptable, 1},
      {"primary gone, copy at 9", 9, true, false, true, false, 0x126, qAcceptable, 1},
      {"primary dirty, copy at 6", 6, false, true, true, false, 0x127, qExcellent, 2},
      {"primary dirty, copy at 9", 9, false, true, true, false, 0x127, qExcellent, 2},
      // 0x005 is Good but 0x007 Poor: the copy's bit is not taken at the cost of the grade.
      {"primary dirty, no label, second FAT gone", 6, false, true, false, true, 0x005, qGood, 1},
  };
  TempDir dir;
  int made = 0;
  for (const auto &c : cases) {
    // One file per case: the test source keeps what it read of a path.
    const std::string image = dir.file("fat32-" + std::to_string(made++) + ".img");
    MakeSparseFile(image, 48ull << 20);
    ASSERT_EQ(tw::test::Run("mkfs.fat -F 32 -s 1 " + std::string(c.label ? "-n LOST32 " : "") + "-b " +
                            std::to_string(c.backup) + " --offset=2048 -h 2048 " + Quote(image) + " 40960")
                  .exitCode,
              0)
        << c.what;
    if (c.wipeSecondFat) {
      // The second FAT starts 32 reserved sectors and one FAT (its size at offset 36) in.
      ASSERT_EQ(tw::test::Run("f=$(od -An -tu4 -j $((2048 * 512 + 36)) -N4 " + Quote(image) +
                              ") && dd if=/dev/zero of=" + Quote(image) +
                              " bs=512 seek=$((2048 + 32 + f)) count=1 conv=notrunc status=none")
                    .exitCode,
                0);
    }
    const std::string at = " bs=512 seek=2048 count=1 conv=notrunc status=none";
    if (c.wipePrimary) {
      ASSERT_EQ(tw::test::Run("dd if=/dev/zero of=" + Quote(image) + at).exitCode, 0);
    }
    if (c.dirtyPrimary) {
      ASSERT_EQ(tw::test::Run("printf '\\001' | dd of=" + Quote(image) +
                              " bs=1 seek=$((2048 * 512 + 65)) conv=notrunc status=none")
                    .exitCode,
                0);
      // The oracle sees the flag and a primary that no longer equals its copy.
      CommandResult fsck = tw::test::Run("dd if=" + Quote(image) + " bs=512 skip=2048 status=none of=" +
                                         Quote(dir.file("volume.img")) + " && fsck.fat -n " +
                                         Quote(dir.file("volume.img")));
      EXPECT_NE(fsck.out.find("65:01/00"), std::string::npos) << c.what << fsck.out;
      EXPECT_NE(fsck.out.find("Dirty bit is set"), std::string::npos) << c.what << fsck.out;
    }
    RecordingEvents events;
    auto s = SuperScanned(std::make_unique<MemorySource>(MemorySource::FromFile(image)), fsFAT32);
    ASSERT_TRUE(s);
    EXPECT_EQ(Places(*s), (std::vector<Place>{{2048, 81920, fsFAT32}})) << c.what;
    u8 quality = 0;
    EXPECT_EQ(s->GetPartitionInfo(0, quality), c.evidence) << c.what;
    EXPECT_EQ(quality, c.quality) << c.what;
    ASSERT_FALSE(events.found.empty()) << c.what;
    EXPECT_EQ(events.found[0].event, 0) << c.what;
    EXPECT_EQ(events.found.back().quality, c.quality) << c.what;
    for (size_t i = 1; i < events.found.size(); ++i) {
      EXPECT_EQ(events.found[i].event, 1) << c.what;  // "Status upgraded"
      EXPECT_EQ(events.found[i].index, 0u) << c.what;
    }
    // A dirty primary alone is not yet the whole evidence: its copy raises it.
    EXPECT_EQ(events.found.size(), c.reports) << c.what;
  }
}

// With one sector per track every sector starts a track and is handed to the detectors
// one by one: the runs the loop passes at once on longer tracks change nothing found.
TEST(SuperScanDetectors, PassingQuietRunsFindsWhatLookingAtEverySectorFinds) {
  REQUIRE_SUPERSCAN_DISKS();
  RecordingEvents events;
  for (const char *image : {"mixed.img", "ntfs-wiped-512.img", "ntfs-quick.img", "fat32-backup.img"}) {
    struct Run {
      std::vector<Place> places;
      std::vector<u32> evidence;
      size_t records = 0;
    } runs[2];
    for (u32 spt : {63u, 1u}) {
      auto s = SuperScanned(std::make_unique<MemorySource>(MemorySource::FromFile(disks + "/" + image, spt)));
      ASSERT_TRUE(s) << image;
      Run &r = runs[spt == 1];
      r.places = Places(*s);
      for (u32 i = 0; i < s->GetPartitionCount(); ++i) {
        u8 quality = 0;
        r.evidence.push_back(s->GetPartitionInfo(i, quality));
      }
      r.records = s->Scan_().Ntfs()->RecordCount();
    }
    EXPECT_FALSE(runs[0].places.empty()) << image;
    EXPECT_EQ(runs[0].places, runs[1].places) << image;
    EXPECT_EQ(runs[0].evidence, runs[1].evidence) << image;
    EXPECT_EQ(runs[0].records, runs[1].records) << image;
  }
}

TEST(SuperScanDetectors, AQuickFormatIsSuspectedWhenTheRebuiltDriveOpens) {
  REQUIRE_SUPERSCAN_DISKS();
  RecordingEvents events;
  for (auto [image, suspected] : {std::pair{"ntfs-quick.img", true}, std::pair{"ntfs-wiped-4096.img", false}}) {
    auto device = OpenImageDisk(disks + "/" + image);
    auto s = SuperScanned(std::make_unique<DeviceScanSource>(*device));
    ASSERT_EQ(s->GetPartitionCount(), 1u) << image;
    u8 quality = 0;
    EXPECT_EQ(s->GetPartitionInfo(0, quality) & 0x8000, 0u);
    std::unique_ptr<Drive> drive(s->GetDrive(0));
    ASSERT_TRUE(drive) << image;
    drive->Open(2);
    EXPECT_EQ((s->GetPartitionInfo(0, quality) & 0x8000) != 0, suspected) << image;
  }
}

TEST(SuperScanResults, ADamagedFileLeavesTheScannerAsItWas) {
  REQUIRE_SUPERSCAN_DISKS();
  RecordingEvents events;
  TempDir dir;
  auto device = OpenImageDisk(disks + "/mixed.img");
  auto s = SuperScanned(std::make_unique<DeviceScanSource>(*device));
  ASSERT_EQ(s->GetPartitionCount(), 3u);
  std::string file = dir.file("mixed.scn");
  ASSERT_EQ(s->SaveResults(CKString::FromUtf8(file)), 1);
  std::vector<u8> bytes = ReadFile(file);
  const std::vector<Place> before = Places(*s);

  auto other = OpenImageDisk(disks + "/mixed.img");
  auto fresh = SuperScanned(std::make_unique<DeviceScanSource>(*other), fsFAT12);
  const std::vector<Place> fat12Only = Places(*fresh);
  ASSERT_EQ(fat12Only.size(), 1u);
  std::string damaged = dir.file("damaged.scn");
  // Cut short anywhere in the detectors' blocks, or one byte longer.
  for (size_t keep : {bytes.size() - 1, bytes.size() - 72, bytes.size() / 2, size_t(256 + 63 * 512 + 30)}) {
    WriteFile(damaged, std::vector<u8>(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep)));
    EXPECT_EQ(fresh->LoadResults(CKString::FromUtf8(damaged)), 0) << keep;
    EXPECT_EQ(Places(*fresh), fat12Only) << keep;
  }
  std::vector<u8> longer = bytes;
  longer.push_back(0);
  WriteFile(damaged, longer);
  EXPECT_EQ(fresh->LoadResults(CKString::FromUtf8(damaged)), 0);
  // A key naming an NTFS partition the file does not hold.
  std::vector<u8> badKey = bytes;
  size_t keys = 256 + 63 * 512;
  badKey[keys + 4 + 4 * 1] = 9;  // the second key (the NTFS volume's) now says index 9
  WriteFile(damaged, badKey);
  EXPECT_EQ(fresh->LoadResults(CKString::FromUtf8(damaged)), 0);
  EXPECT_EQ(Places(*fresh), fat12Only);

  EXPECT_EQ(fresh->LoadResults(CKString::FromUtf8(file)), 1);
  EXPECT_EQ(Places(*fresh), before);
  // What was loaded is saved again byte for byte.
  std::string again = dir.file("again.scn");
  ASSERT_EQ(fresh->SaveResults(CKString::FromUtf8(again)), 1);
  EXPECT_EQ(ReadFile(again), bytes);
}

}  // namespace
