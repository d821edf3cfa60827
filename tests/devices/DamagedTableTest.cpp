// Hostile partition tables made by damaging sfdisk-made disks with dd: the walk always
// ends, keeps what it found before the damage, and never puts a gap over live data.
#include <gtest/gtest.h>

#include "kernel/devices/CKPartition.h"
#include "tests/devices/DeviceTestKit.h"

namespace tw::test {
namespace {

// The aligned layout: p1 FAT16 2048+32768, extended 34816+81920 with its first EBR at
// 34816 (p5 FAT12 at 36864+16384) and the second at 53248 (p6 NTFS at 55296+32768).
constexpr u64 kExtended = 34816;
constexpr u64 kEbr2 = 53248;

std::vector<uint8_t> Entry(u8 status, u8 type, u32 start, u32 size) {
  std::vector<uint8_t> e(16, 0);
  e[0] = status;
  e[4] = type;
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = uint8_t(start >> (8 * i));
    e[12 + i] = uint8_t(size >> (8 * i));
  }
  return e;
}
u64 EntryOffset(u64 table, int slot) { return table * 512 + 446 + 16 * slot; }

struct Damaged : ::testing::Test {
  TempDir dir;
  RecordingEvents events;
  ScopedEvents scoped{&events};
  std::string image;
  void SetUp() override {
    TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs");
    image = MakeMbrImage(dir, "aligned");
  }
  std::unique_ptr<CKDevice> Load() { return MakeDiskFromFile(image); }

  static int CountAt(const CKDevice &d, u64 start, bool allocated) {
    int n = 0;
    for (u32 i = 0; i < d.RecordCount(); ++i) {
      CKPartition *r = d.Record(i);
      n += r->StartSector() == start && (r->FileSystem() != fsUnallocated) == allocated;
    }
    return n;
  }
  static void ExpectNoGapOverLiveData(const CKDevice &d) {
    for (u32 i = 0; i < d.RecordCount(); ++i) {
      CKPartition *gap = d.Record(i);
      if (gap->FileSystem() != fsUnallocated) continue;
      for (u32 j = 0; j < d.RecordCount(); ++j) {
        CKPartition *live = d.Record(j);
        if (live->FileSystem() == fsUnallocated || live->FileSystem() == fsExtended) continue;
        bool overlap = gap->StartSector() < live->EndSector() && live->StartSector() < gap->EndSector();
        EXPECT_FALSE(overlap) << "gap " << gap->StartSector() << "+" << gap->SectorCount() << " over "
                              << live->StartSector() << "+" << live->SectorCount();
      }
    }
  }
};

TEST_F(Damaged, LinkBackToTheSameTableEndsTheChain) {
  PatchWithDd(image, EntryOffset(kEbr2, 1), Entry(0, 5, u32(kEbr2 - kExtended), 2048));
  auto d = Load();
  EXPECT_EQ(CountAt(*d, 36864, true), 1);
  EXPECT_EQ(CountAt(*d, 55296, true), 1);
  ExpectNoGapOverLiveData(*d);
}

TEST_F(Damaged, ExtendedEntryStartingAtZeroNeverReadsTheMasterRecordAgain) {
  PatchWithDd(image, EntryOffset(0, 1), Entry(0, 0x0F, 0, 81920));
  auto d = Load();
  EXPECT_EQ(CountAt(*d, 2048, true), 1);
  EXPECT_EQ(d->PartitionCount(pfLogical | pfAllocated), 0u);
  ExpectNoGapOverLiveData(*d);
}

TEST_F(Damaged, LinkOfZeroInAnExtendedRecordStopsAfterIt) {
  PatchWithDd(image, EntryOffset(kExtended, 1), Entry(0, 5, 0, 2048));
  auto d = Load();
  EXPECT_EQ(CountAt(*d, 36864, true), 1);
  EXPECT_EQ(CountAt(*d, 55296, true), 0);
  // The rest of the extended partition shows as free space.
  CKPartition *last = d->Partition(d->PartitionCount(pfLogical) - 1, pfLogical);
  EXPECT_EQ(last->FileSystem(), fsUnallocated);
  EXPECT_EQ(last->EndSector(), kExtended + 81920);
}

TEST_F(Damaged, MissingSignatureEndsTheChainWithAMessage) {
  PatchWithDd(image, kEbr2 * 512 + 510, {0, 0});
  auto d = Load();
  EXPECT_EQ(CountAt(*d, 36864, true), 1);
  EXPECT_EQ(CountAt(*d, 55296, true), 0);
  EXPECT_TRUE(events.SaidSomething("Bad signature in sector 53248 on 80h."));
  ExpectNoGapOverLiveData(*d);
}

TEST_F(Damaged, LinkOutsideTheDiskIsNotFollowed) {
  PatchWithDd(image, EntryOffset(kExtended, 1), Entry(0, 5, 0x7FFFFFF0, 2048));
  auto d = Load();
  EXPECT_EQ(CountAt(*d, 36864, true), 1);
  EXPECT_EQ(CountAt(*d, 55296, true), 0);
  EXPECT_FALSE(events.SaidSomething("reading sector"));
}

TEST_F(Damaged, LinkBeyondADamagedExtendedSizeIsStillFollowed) {
  // The extended entry claims less than its chain uses: typical damage, still read.
  PatchWithDd(image, EntryOffset(0, 1), Entry(0, 0x0F, u32(kExtended), 4096));
  auto d = Load();
  EXPECT_EQ(CountAt(*d, 55296, true), 1);
  ExpectNoGapOverLiveData(*d);
}

TEST_F(Damaged, OverlappingAndNestedEntriesLeaveNoGapOverLiveData) {
  PatchWithDd(image, EntryOffset(0, 0), Entry(0x80, 6, 2048, 40000));            // p1 runs into the extended one
  PatchWithDd(image, EntryOffset(kExtended, 0), Entry(0, 1, 2048, 60000));       // p5 swallows p6
  PatchWithDd(image, EntryOffset(0, 2), Entry(0, 6, 4096, 1000));                // nested in p1
  auto d = Load();
  EXPECT_EQ(CountAt(*d, 55296, true), 1);
  EXPECT_EQ(CountAt(*d, 4096, true), 1);
  ExpectNoGapOverLiveData(*d);
}

TEST_F(Damaged, EntriesPastTheEndOfTheDisk) {
  PatchWithDd(image, EntryOffset(0, 2), Entry(0, 7, 0xFFFFFF00, 0x1000));        // a primary off the disk
  PatchWithDd(image, EntryOffset(kEbr2, 0), Entry(0, 7, 0x7FFFFF00, 32768));     // a logical off the disk
  auto d = Load();
  EXPECT_EQ(CountAt(*d, 0xFFFFFF00u, true), 1);  // listed as the table has it
  for (u32 i = 0; i < d->RecordCount(); ++i) {
    if (d->Record(i)->StartSector() == 0xFFFFFF00u) {
      EXPECT_EQ(d->Record(i)->FileSystem(), fsUnknown);
    }
  }
  EXPECT_TRUE(events.SaidSomething("beyond the end of the disk"));
  EXPECT_EQ(CountAt(*d, 2048, true), 1);
  EXPECT_EQ(CountAt(*d, 36864, true), 1);
  EXPECT_EQ(d->PartitionCount(pfLogical | pfAllocated), 1u);  // the bad record ended the chain
  ExpectNoGapOverLiveData(*d);
}

TEST_F(Damaged, ChainThatNeverEndsStopsAtTheCap) {
  // A long chain of valid links through fresh sectors: each EBR points to the next one.
  auto source = FakeSectorSource::FromFile(image);
  std::vector<uint8_t> &b = source->bytes();
  u64 total = b.size() / 512;
  for (u64 t = kExtended; t + 1 < total; ++t) {
    std::vector<uint8_t> link = Entry(0, 5, u32(t + 1 - kExtended), 1);
    std::fill(b.begin() + t * 512 + 446, b.begin() + t * 512 + 510, 0);
    std::copy(link.begin(), link.end(), b.begin() + t * 512 + 446 + 16);
    b[t * 512 + 510] = 0x55;
    b[t * 512 + 511] = 0xAA;
  }
  FakeSectorSource *s = source.get();
  auto d = MakeDisk(std::move(source), total);
  EXPECT_LE(s->transfers.size(), 1100u);
  EXPECT_EQ(s->writes, 0u);
  EXPECT_TRUE(events.SaidSomething("was not read past its 1024th table"));
}

// An extended partition that claims far more than the disk holds: no gap may reach past
// the disk's end (on a 1 MiB image it once showed 4,294,967,232 unallocated sectors).
TEST_F(Damaged, NoGapPastTheEndOfTheDisk) {
  PatchWithDd(image, EntryOffset(0, 1), Entry(0, 0x0F, u32(kExtended), 0xFFFFFFFFu - u32(kExtended)));
  auto d = Load();
  const u64 total = d->TotalSectors();
  for (u32 i = 0; i < d->RecordCount(); ++i) {
    CKPartition *r = d->Record(i);
    if (r->FileSystem() == fsUnallocated) {
      EXPECT_LE(r->EndSector(), total) << r->StartSector();
    }
  }
  EXPECT_EQ(CountAt(*d, 55296, true), 1);
  ExpectNoGapOverLiveData(*d);
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

// An empty image file is a disk of no sectors: nothing to show, no phantom volume.
TEST(EmptyDisk, AZeroLengthImageHasNoRecords) {
  TempDir dir;
  const std::string image = dir.file("empty.img");
  WriteFile(image, {});
  auto d = MakeDiskFromFile(image);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->RecordCount(), 0u);
  EXPECT_EQ(d->DriveCount(), 0u);
}

}  // namespace
}  // namespace tw::test
