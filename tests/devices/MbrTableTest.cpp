// Partition records of sfdisk-made disks, checked against sfdisk and mmls, and the
// table walk on copies damaged with dd.
#include <gtest/gtest.h>

#include "kernel/core/KNames.h"
#include "kernel/devices/CKPartition.h"
#include "tests/devices/DeviceTestKit.h"

namespace tw::test {
namespace {

// Records fills this by position, so the field order here must match its brace list. fs is the
// file system the record reports, type the raw byte from the table entry.
struct Rec {
  u64 table, start, size;
  u8 fs, type;
  bool active;
};

// Keeps the device's record order, which ExpectMatchesOracles checks for ascending starts.
std::vector<Rec> Records(const CKDevice &d) {
  std::vector<Rec> out;
  for (u32 i = 0; i < d.RecordCount(); ++i) {
    CKPartition *r = d.Record(i);
    out.push_back({r->TableSector(), r->StartSector(), r->SectorCount(), r->FileSystem(), r->TypeByte(), r->IsActive()});
  }
  return out;
}

// Extended partitions count as allocated. The first match wins, and the result points into recs,
// so the vector must outlive it; nullptr means no such record.
const Rec *FindAt(const std::vector<Rec> &recs, u64 start, bool allocated) {
  for (const Rec &r : recs) {
    if (r.start == start && (r.fs != fsUnallocated) == allocated) return &r;
  }
  return nullptr;
}

// Every entry sfdisk lists is a record with its start, size and type byte; every
// record that is not a gap is one of sfdisk's; gaps never overlap live data.
void ExpectMatchesOracles(const std::string &image, const CKDevice &d) {
  std::vector<Rec> recs = Records(d);
  std::vector<SfdiskEntry> entries = SfdiskDump(image);
  // An empty list would let the loops below pass without checking anything.
  ASSERT_FALSE(entries.empty());
  size_t allocated = 0;
  for (const Rec &r : recs) allocated += r.fs != fsUnallocated;
  // Equal counts, together with finding every listed start below, rule out extra records that
  // sfdisk does not know.
  EXPECT_EQ(allocated, entries.size());
  for (const SfdiskEntry &e : entries) {
    const Rec *r = FindAt(recs, e.start, true);
    ASSERT_NE(r, nullptr) << "sfdisk partition " << e.number << " at " << e.start;
    EXPECT_EQ(r->size, e.size);
    EXPECT_EQ(r->type, e.type);
    EXPECT_EQ(r->active, e.bootable);
    // Entries 1 to 4 stand in sector 0; logical partitions are numbered from 5 and stand in boot
    // records inside the extended partition.
    EXPECT_EQ(r->table == 0, e.number <= 4);
  }
  for (const MmlsSlot &s : MmlsAllocated(image)) {
    const Rec *r = FindAt(recs, s.start, true);
    ASSERT_NE(r, nullptr) << "mmls slot at " << s.start;
    EXPECT_EQ(r->size, s.length);
  }
  // Equal starts are allowed. Counting from 1 keeps recs[i - 1] valid, also for an empty list.
  for (size_t i = 1; i < recs.size(); ++i) EXPECT_LE(recs[i - 1].start, recs[i].start);
  for (const Rec &gap : recs) {
    if (gap.fs != fsUnallocated) continue;
    for (const Rec &live : recs) {
      // Gaps between logicals lie inside the extended partition by design, so it is not live data
      // here.
      if (live.fs == fsUnallocated || live.fs == fsExtended) continue;
      // Both ranges exclude their end: a gap from 63 to 2048 and a partition starting at 2048
      // touch but do not overlap.
      bool overlap = gap.start < live.start + live.size && live.start < gap.start + gap.size;
      EXPECT_FALSE(overlap) << "gap at " << gap.start << " over partition at " << live.start;
    }
  }
}

struct MbrTable : ::testing::Test {
  TempDir dir;
  RecordingEvents events;
  // Declared after events, so it is destroyed before the recorder it points to.
  ScopedEvents scoped{&events};
  void SetUp() override { TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mmls"); }
};

TEST_F(MbrTable, AlignedDiskListsEveryPartitionWithItsFileSystem) {
  std::string image = MakeMbrImage(dir, "aligned");
  auto d = MakeDiskFromFile(image);
  ExpectMatchesOracles(image, *d);
  std::vector<Rec> recs = Records(*d);
  EXPECT_EQ(FindAt(recs, 2048, true)->fs, fsFAT16);
  EXPECT_EQ(FindAt(recs, 34816, true)->fs, fsExtended);
  EXPECT_EQ(FindAt(recs, 36864, true)->fs, fsFAT12);
  EXPECT_EQ(FindAt(recs, 55296, true)->fs, fsNTFS);
  // A partition at 2048 leaves a gap from the first track; 63 sectors at the end would not.
  const Rec *lead = FindAt(recs, 63, false);
  ASSERT_NE(lead, nullptr);
  EXPECT_EQ(lead->size, 2048u - 63);
  EXPECT_TRUE(d->MbrRead());
  EXPECT_TRUE(d->IsPartitioned());
  EXPECT_TRUE(events.messages.empty()) << events.messages[0].text;
  // Record 0 is the gap at 63, which makes the FAT16 partition record 1.
  EXPECT_EQ(d->Record(1)->Description().ToUtf8(), "Primary FAT16");
  EXPECT_EQ(d->Partition(0, pfLogical | pfAllocated)->Description().ToUtf8(), "Logical FAT12");
}

TEST_F(MbrTable, CylinderLayoutAtSector63) {
  std::string image = MakeMbrImage(dir, "legacy");
  auto d = MakeDiskFromFile(image);
  ExpectMatchesOracles(image, *d);
  std::vector<Rec> recs = Records(*d);
  EXPECT_EQ(FindAt(recs, 63, true)->fs, fsFAT16);
  EXPECT_EQ(FindAt(recs, 32193, true)->fs, fsFAT16);
  EXPECT_EQ(FindAt(recs, 64323, true)->fs, fsFAT32);
  EXPECT_EQ(FindAt(recs, 63, false), nullptr);  // nothing before the first partition
  // The rest of the disk after the extended partition is free.
  const Rec *tail = FindAt(recs, 112455, false);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->size, 131072u - 112455);
}

TEST_F(MbrTable, ChsAddressesMatchTheBytesSfdiskWrote) {
  std::string image = MakeMbrImage(dir, "legacy");
  auto d = MakeDiskFromFile(image);
  // The bytes are copied because the source is a temporary that is gone after this statement.
  std::vector<uint8_t> bytes = FakeSectorSource::FromFile(image)->bytes();
  // Entries of the MBR and of both extended boot records.
  for (u64 table : {u64(0), u64(32130), u64(64260)}) {
    for (int i = 0; i < 4; ++i) {
      // The four 16-byte entries begin at byte 446 of the table's sector.
      size_t off = table * 512 + 446 + 16 * i;
      if (bytes[off + 4] == 0) continue;
      ByteView e(bytes.data() + off, 16);
      // A type 5 link inside an extended boot record counts from the start of the extended
      // partition, 32130; other entries count from their own table. The logical in table 64260
      // with relative start 63 thus begins at 64323.
      u64 base = table != 0 && bytes[off + 4] == 5 ? 32130 : table;
      u64 start = base + e.U32Or(8);
      // The entry stores the address of its last sector, inclusive, hence the minus one.
      u64 last = start + e.U32Or(12) - 1;
      u8 head;
      u16 word;
      d->ChsAddress(start, head, word);
      EXPECT_EQ(head, e.U8Or(1)) << "table " << table << " entry " << i;
      EXPECT_EQ(word, e.U16Or(2)) << "table " << table << " entry " << i;
      d->ChsAddress(last, head, word);
      EXPECT_EQ(head, e.U8Or(5)) << "table " << table << " entry " << i;
      EXPECT_EQ(word, e.U16Or(6)) << "table " << table << " entry " << i;
    }
  }
}

TEST_F(MbrTable, ExtendedPartitionWithoutLogicalsIsOneGapInsideIt) {
  std::string image = MakeMbrImage(dir, "empty-ext");
  auto d = MakeDiskFromFile(image);
  std::vector<Rec> recs = Records(*d);
  // The first track of the extended partition is left out, so the gap starts at 16447 and runs to
  // 30720.
  const Rec *inside = FindAt(recs, 16384 + 63, false);
  ASSERT_NE(inside, nullptr);
  // The gap carries the extended partition's sector as its table, not sector 0.
  EXPECT_EQ(inside->table, 16384u);
  EXPECT_EQ(inside->start + inside->size, 16384u + 14336);
}

TEST_F(MbrTable, DiskWithoutTableIsOneWholeDiskRecordOrOneGap) {
  std::string floppy = MakeMbrImage(dir, "superfloppy");
  auto d = MakeDiskFromFile(floppy);
  ASSERT_EQ(d->RecordCount(), 1u);
  EXPECT_EQ(d->Record(0)->FileSystem(), fsFAT16);
  EXPECT_EQ(d->Record(0)->StartSector(), 0u);
  EXPECT_EQ(d->Record(0)->SectorCount(), 16384u);
  EXPECT_FALSE(d->IsPartitioned());
  EXPECT_EQ(d->Record(0)->BootInfo().Label().ToUtf8(), "WHOLE");

  std::string raw = MakeMbrImage(dir, "raw");
  auto blank = MakeDiskFromFile(raw);
  ASSERT_EQ(blank->RecordCount(), 1u);
  EXPECT_EQ(blank->Record(0)->FileSystem(), fsUnallocated);
  EXPECT_EQ(blank->Record(0)->StartSector(), 63u);
  EXPECT_FALSE(blank->MbrRead());
  EXPECT_TRUE(events.SaidSomething("Bad signature in sector 0 on 80h."));
}

// Naming one side of a pair (primary or logical, allocated or unallocated) restricts the result;
// naming neither or both leaves that pair open, so 0 and pfAll select the same records.
TEST_F(MbrTable, PartitionFilterSelectsByClassPairs) {
  std::string image = MakeMbrImage(dir, "aligned");
  auto d = MakeDiskFromFile(image);
  struct Case {
    u8 filter;
    std::vector<u64> starts;
  };
  // Records: gap 63, FAT16 2048, extended 34816, logical gap 34879, FAT12 36864,
  // logical gap 53311, NTFS 55296, logical gap 88127 (to the end of the extended
  // partition), gap 116736.
  std::vector<Case> cases = {
      {pfAllocated, {2048, 34816, 36864, 55296}},
      {pfPrimary | pfAllocated, {2048, 34816}},
      {pfLogical, {34879, 36864, 53311, 55296, 88127}},
      {pfUnallocated | pfPrimary, {63, 116736}},
      {0, {63, 2048, 34816, 34879, 36864, 53311, 55296, 88127, 116736}},
      {pfAll, {63, 2048, 34816, 34879, 36864, 53311, 55296, 88127, 116736}},
      {pfFound, {}},
      {pfDynamic, {}},
  };
  for (const Case &c : cases) {
    std::vector<u64> got;
    for (u32 i = 0; i < d->PartitionCount(c.filter); ++i) got.push_back(d->Partition(i, c.filter)->StartSector());
    EXPECT_EQ(got, c.starts) << "filter " << int(c.filter);
    // The index counts matching records, so one past the last match gives null.
    EXPECT_EQ(d->Partition(u32(c.starts.size()), c.filter), nullptr);
  }
  CKPartition *ext = d->Partition(1, pfPrimary | pfAllocated);
  // Gaps count too: 34879, 53311 and 88127 besides the partitions at 36864 and 55296.
  EXPECT_EQ(ext->LogicalCount(), 5u);
  // A gap before a logical ends one track short of it: 36864 - 63 - 34879 = 1922 sectors. The
  // extended partition itself adds nothing.
  EXPECT_EQ(d->UnallocatedSectors(), (2048u - 63) + (36864u - 63 - 34879) + (55296u - 63 - 53311) + (116736u - 88127) +
                                       (131072u - 116736));
}

TEST_F(MbrTable, RefreshKeepsUnchangedRecordsAndTakesTheNewTypeByte) {
  std::string image = MakeMbrImage(dir, "aligned");
  auto source = FakeSectorSource::FromFile(image);
  // The disk takes ownership of the source below; this raw pointer edits its bytes while d lives.
  FakeSectorSource *s = source.get();
  auto d = MakeDisk(std::move(source), 131072);
  CKPartition *fat16 = d->Partition(0, pfPrimary | pfAllocated);
  CKPartition *ntfs = d->Partition(1, pfLogical | pfAllocated);
  s->bytes()[446 + 4] = 0x0E;  // FAT16 stays FAT16
  d->Refresh();
  // Comparing pointers shows that the same object was kept, not an equal new one.
  EXPECT_EQ(d->Partition(0, pfPrimary | pfAllocated), fat16);
  EXPECT_EQ(fat16->TypeByte(), 0x0E);
  s->bytes()[446 + 4] = 0x06;
  d->Refresh();
  EXPECT_EQ(fat16->TypeByte(), 0x06);
  // A changed size replaces the record; the others stay.
  s->bytes()[446 + 12] ^= 1;
  d->Refresh();
  EXPECT_NE(d->Partition(0, pfPrimary | pfAllocated)->SectorCount(), 32768u);
  EXPECT_EQ(d->Partition(1, pfLogical | pfAllocated), ntfs);
  EXPECT_EQ(s->writes, 0u);
}

TEST_F(MbrTable, StatusByteOtherThan80IsNotActive) {
  std::string image = MakeMbrImage(dir, "aligned");
  // 0x81 also has the top bit set, so a test of that bit alone would wrongly call it active.
  PatchWithDd(image, 446, {0x81});
  auto d = MakeDiskFromFile(image);
  EXPECT_FALSE(d->Partition(0, pfPrimary | pfAllocated)->IsActive());
}

TEST_F(MbrTable, DynamicDiskGivesNoRecordsFromTheTable) {
  std::string image = MakeMbrImage(dir, "aligned");
  // Type byte of the second entry. A single 0x42 makes the whole disk dynamic, and the entries
  // left intact give no records either.
  PatchWithDd(image, 446 + 16 + 4, {0x42});
  auto d = MakeDiskFromFile(image);
  EXPECT_TRUE(d->IsDynamic());
  EXPECT_EQ(d->RecordCount(), 0u);
}

// With both GUID headers unreadable, the protective record is what the disk shows.
TEST_F(MbrTable, ProtectiveGptRecordShowsWhenTheGuidTableIsLost) {
  // SetUp does not ask for sgdisk, which this test alone needs.
  TW_REQUIRE_TOOLS("sgdisk");
  std::string image = dir.file("gpt.img");
  MakeSparseFile(image, 16 << 20);
  ASSERT_EQ(tw::test::Run("sgdisk -n 1:2048:+4M -t 1:0700 " + Quote(image)).exitCode, 0);
  PatchWithDd(image, 512, std::vector<uint8_t>(512, 0));
  // The header copy fills the last sector, 32767 of 32768. Left intact, it would still supply the
  // partitions.
  PatchWithDd(image, (16 << 20) - 512, std::vector<uint8_t>(512, 0));
  auto d = MakeDiskFromFile(image);
  CKPartition *protective = d->Partition(0, pfAllocated);
  ASSERT_NE(protective, nullptr);
  EXPECT_EQ(protective->TypeByte(), 0xEE);
  EXPECT_EQ(protective->StartSector(), 1u);
  EXPECT_EQ(d->GptHeaderSector(), kNotSet);
}

}  // namespace
}  // namespace tw::test
