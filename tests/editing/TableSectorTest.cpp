/*
 * Checks the partition table code at the byte level: CHS packing, entry encoding, and the insert,
 * remove, activate and repair edits on a 512-byte boot sector. The encoding test compares against
 * an image partitioned by sfdisk and needs that tool, while the edit tests build sectors in memory
 * and read the result back through ReadEntry and EntryIsZero. Edits report 0 on success and a
 * nonzero code on refusal.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/editing/mbr/MbrEdit.h"
#include "tests/editing/EditImage.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

ByteView View(const tSector &s) { return ByteView(s.data(), s.size()); }

TEST(TableSector, ChsAddressesAtTheEdges) {
  const sDiskGeometry g{255, 63};
  struct Case {
    u64 lba;
    u8 head;
    u16 word;
  } cases[] = {
      {0, 0, 0x0001},             // cylinder 0, head 0, sector 1
      {63, 1, 0x0001},            // one track in: next head
      {16065, 0, 0x0101},         // one cylinder in
      {1023ull * 16065, 0, 0xFF01 | 0xC0},
      {1024ull * 16065, 254, 0xFFFF},  // beyond cylinder 1023: the conventional maximum
      {kMaxTableField, 254, 0xFFFF},
  };
  // The word keeps the sector in bits 0-5, cylinder bits 8-9 in bits 6-7 and the low cylinder byte
  // on top. Cylinder 1023 is 0x3FF, so sector 1 there gives 0xFF00 | 0xC0 | 1 = 0xFFC1.
  for (const Case &c : cases) {
    sChsAddress chs = ChsOf(c.lba, g);
    EXPECT_EQ(chs.head, c.head) << c.lba;
    EXPECT_EQ(chs.sectorCylinder, c.word) << c.lba;
  }
}

// Every entry sfdisk wrote, master and extended boot records alike, is re-encoded
// byte for byte from its fields.
TEST(TableSector, EntriesMatchSfdiskBytes) {
  TW_REQUIRE_TOOLS("sfdisk");
  TempDir dir;
  const std::string img = dir.file("disk.img");
  MakeLogicalsDisk(img, true);
  sImageTable table = ReadImageTable(img);
  std::vector<u64> tables{0};
  for (const sLogicalEntry &l : table.logicals) tables.push_back(l.tableSector);
  for (u64 t : tables) {
    const tSector original = ReadImageSector(img, t);
    tSector rebuilt = original;
    for (size_t i = 0; i < kEntryCount; ++i) {
      sTableEntry e = ReadEntry(View(original), i);
      if (e.type == 0) continue;
      // Inside an extended boot record a link entry counts from the start of the extended
      // partition, but a logical partition counts from its own table sector. In sector 0 both
      // readings agree, since t is 0 and start is already absolute.
      const bool link = t != 0 && (e.type == 0x05 || e.type == 0x0F);
      const u64 absolute = (link ? table.extendedStart : t) + e.start;
      ClearEntry(rebuilt, i);
      WriteEntry(rebuilt, i, e, absolute, {255, 63});
    }
    // Comparing the whole sector also catches a write that strays outside the four entries.
    EXPECT_EQ(0, std::memcmp(original.data(), rebuilt.data(), kSectorBytes)) << "table sector " << t;
  }
}

TEST(MbrEdit, InsertTakesTheFirstZeroEntryAndSorts) {
  tSector mbr{};
  SetBootSignature(mbr);
  const sDiskGeometry g{255, 63};
  ASSERT_EQ(InsertPrimaryEntry(mbr, 0, 0x07, 500000, 1000, g), 0);
  ASSERT_EQ(InsertPrimaryEntry(mbr, 0, 0x0C, 2048, 1000, g), 0);
  ASSERT_EQ(InsertPrimaryEntry(mbr, 0, 0x06, 100000, 1000, g), 0);
  EXPECT_EQ(ReadEntry(View(mbr), 0).start, 2048u);
  EXPECT_EQ(ReadEntry(View(mbr), 1).start, 100000u);
  EXPECT_EQ(ReadEntry(View(mbr), 2).start, 500000u);
  EXPECT_TRUE(EntryIsZero(View(mbr), 3));
  ASSERT_EQ(InsertPrimaryEntry(mbr, 0, 0x07, 700000, 1000, g), 0);
  EXPECT_EQ(InsertPrimaryEntry(mbr, 0, 0x07, 900000, 1000, g), 8);  // all four in use

  // Removal closes the gap: 500000 and 700000 move down one slot and the last slot becomes zero. A
  // second removal of the same start finds nothing and returns 8, the code a full table also
  // gives.
  ASSERT_EQ(RemovePrimaryEntry(mbr, 100000), 0);
  EXPECT_EQ(ReadEntry(View(mbr), 1).start, 500000u);
  EXPECT_EQ(ReadEntry(View(mbr), 2).start, 700000u);
  EXPECT_TRUE(EntryIsZero(View(mbr), 3));
  EXPECT_EQ(RemovePrimaryEntry(mbr, 100000), 8);
}

TEST(MbrEdit, RefusesSectorZeroAndFieldsBeyond32Bits) {
  tSector mbr{};
  const sDiskGeometry g{255, 63};
  EXPECT_EQ(InsertPrimaryEntry(mbr, 0, 0x07, 0, 100, g), 12);
  EXPECT_EQ(InsertPrimaryEntry(mbr, 0, 0x07, 1ull << 32, 100, g), 11);
  EXPECT_EQ(InsertPrimaryEntry(mbr, 0, 0x07, 2048, 1ull << 32, g), 11);
  for (size_t i = 0; i < kEntryCount; ++i) EXPECT_TRUE(EntryIsZero(View(mbr), i));
}

TEST(MbrEdit, ActiveFlagGoesToExactlyOneEntry) {
  tSector mbr{};
  const sDiskGeometry g{255, 63};
  InsertPrimaryEntry(mbr, 0x80, 0x07, 2048, 1000, g);
  InsertPrimaryEntry(mbr, 0, 0x0F, 4096, 1000, g);
  InsertPrimaryEntry(mbr, 0, 0x0C, 8192, 1000, g);
  // The caller decides which types may be active; MarkActiveEntry only receives this predicate.
  auto holdsFs = [](u8 type) { return type != 0x05 && type != 0x0F && type != 0x42; };
  EXPECT_EQ(MarkActiveEntry(mbr, 4096, holdsFs), 8);  // the extended partition cannot boot
  EXPECT_EQ(ReadEntry(View(mbr), 0).status, 0x80);   // nothing changed on refusal
  ASSERT_EQ(MarkActiveEntry(mbr, 8192, holdsFs), 0);
  EXPECT_EQ(ReadEntry(View(mbr), 0).status, 0);
  EXPECT_EQ(ReadEntry(View(mbr), 2).status, 0x80);
  // kNotSet in place of a start sector clears the flag everywhere and still counts as success.
  ASSERT_EQ(MarkActiveEntry(mbr, kNotSet, holdsFs), 0);
  for (size_t i = 0; i < kEntryCount; ++i) EXPECT_EQ(ReadEntry(View(mbr), i).status, 0);
}

TEST(MbrEdit, RepairKeepsTheTableUnlessAskedToClearIt) {
  tSector mbr{};
  // The pattern leaves 0xF2 0xF9 at offsets 510 and 511, so the 0x55 0xAA found after the repair
  // must have been written by it.
  for (size_t i = 0; i < kSectorBytes; ++i) mbr[i] = u8(i * 7);
  const tSector before = mbr;
  sMbrRepair keep;
  ApplyMbrRepair(mbr, keep);
  EXPECT_EQ(0, std::memcmp(mbr.data(), before.data(), 510));  // code, signature and table kept
  EXPECT_TRUE(HasBootSignature(View(mbr)));

  sMbrRepair clear;
  clear.clearTable = true;
  clear.signature = 0xDEADBEEF;
  ApplyMbrRepair(mbr, clear);
  EXPECT_EQ(DiskSignature(View(mbr)), 0xDEADBEEFu);
  for (size_t i = 0; i < kEntryCount; ++i) EXPECT_TRUE(EntryIsZero(View(mbr), i));
  // Stops at 440 because the disk signature starts there and has just been replaced.
  EXPECT_EQ(0, std::memcmp(mbr.data(), before.data(), 440));  // code kept
}

}  // namespace
