// The drive model shared by every file system: name order and the compact name form,
// lazy folders and Collapse, the Folder / File wrappers, replacement boot sectors.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/filesystems/CKHandle.h"
#include "kernel/interfaces/CIDrive.h"
#include "kernel/filesystems/EntryPath.h"
#include "tests/filesystems/FatTestSupport.h"

using namespace tw::test;

namespace {

// Letters fold to upper case, which decides where the characters between Z and a sort: '_' (0x5F)
// comes after 'A' (0x41), though it would come before 'a' (0x61). Outside ASCII the raw code unit
// counts, so U+00E4 sorts after U+00C4.
TEST(KernelNames, OrderFoldsOnlyAsciiLetters) {
  struct Case {
    const char16_t *a, *b;
    int sign;
  } cases[] = {
      {u"abc", u"ABD", -1}, {u"abc", u"ab", 1},  {u"_x", u"a", 1},    {u"_x", u"A", 1},
      {u"[x", u"Z", 1},     {u"[x", u"_x", -1},  {u"ABC", u"abc", 0}, {u"\u00e4", u"\u00c4", 1},
  };
  for (const Case &c : cases) {
    const int r = CompareKernelNames(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign matters here.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << CKString(c.a).ToUtf8() << " vs " << CKString(c.b).ToUtf8();
  }
}

// U+00FC and U+00DF fit in one byte, so the first name stays narrow. A single U+0416 is enough to
// store the whole second name in two-byte units. A name that was not set reports itself absent yet
// still yields an empty string.
TEST(KernelNames, CompactFormSwitchesToTwoBytesForTheWholeName) {
  CKCompactName narrow, wide, absent;
  narrow.Set(u"Gr\u00fc\u00dfe");
  wide.Set(u"abc\u0416def");
  EXPECT_FALSE(narrow.IsWide());
  EXPECT_TRUE(wide.IsWide());
  EXPECT_EQ(narrow.Get().ToUtf8(), "Grüße");
  EXPECT_EQ(wide.Get().View(), std::u16string_view(u"abc\u0416def"));
  EXPECT_TRUE(absent.IsAbsent());
  EXPECT_TRUE(absent.Get().IsEmpty());
}

class FatModel : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests can use fat_.drive without
    // checking it.
    if (!HaveTools({"mkfs.fat", "mcopy"})) GTEST_SKIP() << "missing mkfs.fat or mcopy";
    fat_ = MemoryFat::FromFile(MakeFatVolume(dir_, "fat16"));
    fat_.drive->Open(cmDeleted);
  }
  CKEntry *Find(const char16_t *path) { return FindEntryByPath(*fat_.drive, path, true); }
  TempDir dir_;
  MemoryFat fat_;
};

// Entries live in one indexed list with the root at 0, and reading a folder adds its children as a
// contiguous run: folders first, then files. A second EnsureRead must not add them again.
TEST_F(FatModel, FoldersAreReadOnceSortedFoldersFirst) {
  CKEntry *root = fat_.drive->EntryAt(0);
  EXPECT_FALSE(root->IsRead());
  EXPECT_EQ(fat_.drive->EntryCount(), 1u);
  ASSERT_TRUE(root->EnsureRead());
  const u32 count = fat_.drive->EntryCount();
  root->EnsureRead();
  EXPECT_EQ(fat_.drive->EntryCount(), count);
  const u32 first = root->FirstChild()->Index();
  for (u32 i = 0; i < root->ChildCount(); ++i) {
    CKEntry *e = fat_.drive->EntryAt(first + i);
    EXPECT_EQ(e->Index(), first + i);
    EXPECT_EQ(e->IsFolder(), i < root->FolderChildCount());
    if (i + 1 < root->ChildCount()) {
      CKEntry *n = fat_.drive->EntryAt(first + i + 1);
      // Names are ordered within the folder group and within the file group, so the last folder
      // and the first file are not compared.
      if (e->IsFolder() == n->IsFolder()) {
        EXPECT_LE(CompareKernelNames(e->GetName().View(), n->GetName().View()), 0);
      }
    }
  }
  // Looking up a path reads the folders on the way but not the one it ends at. CountChildren then
  // triggers that read itself.
  CKEntry *deeper = Find(u"Documents/Sub/Deeper");
  ASSERT_NE(deeper, nullptr);
  EXPECT_FALSE(deeper->IsRead());
  EXPECT_EQ(deeper->CountChildren(false, true), 1u);
  EXPECT_TRUE(deeper->IsRead());
}

TEST_F(FatModel, CollapseGivesTheChildrenBackAndRenumbers) {
  CKEntry *root = fat_.drive->EntryAt(0);
  // With no callbacks the recursive walk has one useful effect: it reads the whole tree, so the
  // count taken next includes every descendant.
  root->Enumerate(nullptr, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const u32 all = fat_.drive->EntryCount();
  CKEntry *docs = Find(u"Documents");
  docs->Collapse();
  EXPECT_FALSE(docs->IsRead());
  // Documents itself stays in the list; only the four entries below it go.
  EXPECT_EQ(fat_.drive->EntryCount(), all - 4);  // report 2009.doc, Sub, Deeper, deep file.txt
  // Entries behind the removed ones move down, so their stored index has to follow their new
  // position.
  for (u32 i = 0; i < fat_.drive->EntryCount(); ++i) EXPECT_EQ(fat_.drive->EntryAt(i)->Index(), i);
  EXPECT_NE(Find(u"Many/entry number 40 with a long name.txt"), nullptr);
  EXPECT_NE(Find(u"Documents/Sub/Deeper/deep file.txt"), nullptr);  // read again on demand
}

// The getters hand out wrapper objects that the caller must delete, hence the unique_ptr around
// each one. The drive model underneath stays owned by fat_.
TEST_F(FatModel, FolderAndFileWrappers) {
  std::unique_ptr<Drive> drive(new CIDrive(fat_.drive.get()));
  std::unique_ptr<Folder> root(drive->GetRootFolder());
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->IsRoot());
  EXPECT_EQ(root->GetParent(), nullptr);
  // OldFolder is deleted: counted, never found by name.
  const u32 all = root->GetFolderCount(true), live = root->GetFolderCount(false);
  EXPECT_EQ(all, live + 1);
  const i32 found = root->FindFolder(CKString(u"OldFolder"));
  EXPECT_EQ(found, -1);
  std::unique_ptr<Folder> old;
  // Indexes below the count that includes deleted folders reach the deleted one too, so walking
  // them finds what FindFolder does not. The index equal to that count yields null.
  for (u32 i = 0; i < all; ++i) {
    std::unique_ptr<Folder> f(root->GetFolder(i));
    if (f->GetName().ToUtf8() == "OldFolder") old = std::move(f);
  }
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->IsDeleted());
  EXPECT_FALSE(old->IsRoot());
  // For this deleted folder the two sizes differ: the live file size is 0, while GetTotalSize
  // still reports the 40 bytes.
  EXPECT_EQ(old->GetFilesSize(false), 0u);
  EXPECT_EQ(old->GetTotalSize(), 40u);
  EXPECT_EQ(root->GetFolder(all), nullptr);
  EXPECT_GE(root->FindFile(CKString(u"hello.txt")), 0);

  std::unique_ptr<File> hello(root->GetFile(u32(root->FindFile(CKString(u"HELLO.TXT")))));
  ASSERT_TRUE(hello);
  tBYTES data;
  // The file is 20 bytes long, so 100 bytes requested from offset 6 are cut to the 14 that remain.
  // Starting exactly at the end succeeds too and leaves the buffer empty instead of holding the
  // earlier data.
  EXPECT_TRUE(hello->ReadStreamData(0, 6, 100, data));
  ASSERT_EQ(data.Count(), 14u);
  EXPECT_EQ(std::memcmp(data.Data(), "from tarnwell\n", 14), 0);
  EXPECT_TRUE(hello->ReadStreamData(0, 20, 5, data));
  EXPECT_EQ(data.Count(), 0u);
  EXPECT_EQ(hello->GetAllocatedSize(), u64(fat_.drive->ClusterBytes()));
  std::unique_ptr<Folder> parent(hello->GetParent());
  EXPECT_TRUE(parent && parent->IsRoot());
  tVECTOR<u64> starts, lengths;
  EXPECT_TRUE(hello->GetExtents(starts, lengths));
  EXPECT_EQ(starts.Count(), 1u);
  EXPECT_EQ(lengths.Get(0), 1u);

  // A handle read that ends at the size succeeds; one byte more is the end of file.
  std::unique_ptr<CKHandle> h(Find(u"HELLO.TXT")->Open(0));
  char buf[32];
  EXPECT_EQ(h->Read(0, 20, buf), 0);
  EXPECT_EQ(h->Read(0, 21, buf), kErrHandleEof);
  EXPECT_EQ(h->Read(20, 0, buf), 0);
}

TEST_F(FatModel, SectorTransfersNeedRoomInOneBlock) {
  CIDrive drive(fat_.drive.get());
  tBYTES small(0, 16, 256);
  EXPECT_EQ(drive.ReadSector(0, small), kErrInsufficientBuffer);
  // An empty buffer is sized by the read itself, to 512 bytes for a sector and to one cluster for
  // ReadCluster. Cluster 2 is the first data cluster of a FAT volume.
  tBYTES buffer;
  EXPECT_EQ(drive.ReadSector(0, buffer), 0);
  ASSERT_EQ(buffer.Count(), 512u);
  EXPECT_EQ(buffer.Get(510), 0x55);
  EXPECT_EQ(drive.ReadCluster(2, buffer), 0);
  EXPECT_EQ(buffer.Count(), fat_.drive->ClusterBytes());
}

TEST_F(FatModel, ReplacementBootSectorIsReadUntilAWriteCoversIt) {
  u8 sector[512], original[512];
  ASSERT_EQ(fat_.drive->ReadBootSector(true, original), 0);
  std::memcpy(sector, original, 512);
  // Byte 3 lies in the OEM name, so changing it leaves the volume layout fields alone.
  sector[3] = 'Z';
  ASSERT_EQ(fat_.drive->WriteBootSector(true, sector, false), 0);
  // The replacement is held in memory: reads through the drive return it, even as part of a longer
  // run, while the sectors underneath keep their old bytes.
  EXPECT_EQ(fat_.sectors->WriteCount(), 0u);
  u8 back[1024];
  ASSERT_EQ(fat_.drive->ReadSectors(0, 2, back), 0);
  EXPECT_EQ(back[3], 'Z');
  EXPECT_EQ(fat_.sectors->Bytes()[3], original[3]);
  // A write of sector 0 drops the replacement: what is on disk is read again.
  ASSERT_EQ(fat_.drive->WriteSectors(0, 1, original), 0);
  ASSERT_EQ(fat_.drive->ReadSectors(0, 1, back), 0);
  EXPECT_EQ(back[3], original[3]);
}

// Passing false selects the backup boot sector, which this FAT32 volume keeps in sector 6. A
// replacement there must show up in reads that merely pass over sector 6 and must go once a write
// covers it, even if that write starts elsewhere.
TEST(FatModelCopies, AWriteOverSectorSixDropsTheReplacementCopy) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir dir;
  MemoryFat fat = MemoryFat::FromFile(MakeFatVolume(dir, "fat32"));
  u8 copy[512], changed[512], back[512];
  ASSERT_EQ(fat.drive->ReadBootSector(false, copy), 0);
  std::memcpy(changed, copy, 512);
  changed[3] = 'Q';
  ASSERT_EQ(fat.drive->WriteBootSector(false, changed, false), 0);
  ASSERT_EQ(fat.drive->ReadSectors(6, 1, back), 0);
  EXPECT_EQ(back[3], 'Q');
  std::vector<u8> run(8 * 512, 0);
  ASSERT_EQ(fat.drive->ReadSectors(0, 8, run.data()), 0);
  EXPECT_EQ(run[6 * 512 + 3], 'Q');
  // Sectors 4 to 7 receive the first four sectors of run, so sector 6 now holds run's sector 2.
  // Getting 'Q' back would mean the old replacement still hides the disk.
  ASSERT_EQ(fat.drive->WriteSectors(4, 4, run.data()), 0);  // covers sector 6
  ASSERT_EQ(fat.drive->ReadSectors(6, 1, back), 0);
  EXPECT_EQ(back[3], run[2 * 512 + 3]);  // what the write put there
}

// A folder without children cannot show by its child count that it was read, so IsRead must become
// true on its own. Otherwise every access would read it again.
TEST(FatModelCopies, AnEmptyFolderIsReadOnce) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir dir;
  MemoryFat fat = MemoryFat::FromFile(MakeFatVolume(dir, "fat12"));
  const sDateTime now = sDateTime::Now();
  fat.drive->BeginAccess();
  ASSERT_EQ(fat.drive->Create(CKString(u"X:\\Empty"), 0, kEntryFolder, now, now, now), 0);
  fat.drive->EndAccess();
  fat.drive->Open(cmLive);
  CKEntry *empty = FindEntryByPath(*fat.drive, u"Empty", false);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Validity(), 0);
  const u32 before = fat.drive->EntryCount();
  EXPECT_TRUE(empty->EnsureRead());
  EXPECT_TRUE(empty->IsRead());
  EXPECT_EQ(empty->FirstChild(), nullptr);
  EXPECT_EQ(empty->ChildCount(), 0u);
  // The "." and ".." records that a FAT folder holds on disk do not become entries.
  EXPECT_EQ(fat.drive->EntryCount(), before);
}

}  // namespace
