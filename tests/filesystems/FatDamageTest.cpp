// Real volumes patched into the shapes a broken disk holds: looping and cross-linked
// chains, folders that contain their ancestors, unreadable FAT sectors, shifted folders,
// overlong long names. The driver must give what can be read and never hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/EntryPath.h"
#include "kernel/filesystems/fat/FatSlots.h"
#include "tests/filesystems/FatTestSupport.h"

using namespace tw::test;

namespace {

struct Patchable {
  TempDir dir;
  std::vector<uint8_t> bytes;
  FatGeometry g;
  explicit Patchable(const std::string &kind) {
    bytes = ReadBytes(MakeFatVolume(dir, kind));
    MemoryFat fat = MemoryFat::FromBytes(bytes);
    g = fat.drive->Geometry();
  }
  // Where cluster c's entry of FAT copy `copy` sits in the image.
  size_t FatEntry(u64 c, u32 copy = 1) const {
    const size_t fat = size_t(g.reserved + u64(copy - 1) * g.fatSectors) * 512;
    return fat + size_t(g.bits == 32 ? c * 4 : c * 2);
  }
  void SetFat(u64 c, uint32_t v) {
    for (u32 copy = 1; copy <= g.fats; ++copy) {
      if (g.bits == 32) Put32(bytes, FatEntry(c, copy), v);
      else Put16(bytes, FatEntry(c, copy), uint16_t(v));
    }
  }
  // The image offset of an entry's short slot (the last slot of its group).
  size_t ShortSlot(CKDrive &drive, const char16_t *path) {
    CKEntry *e = FindEntryByPath(drive, path, true);
    EXPECT_NE(e, nullptr);
    if (!e) return 0;
    auto *fe = static_cast<CKEntryFAT *>(e);
    size_t at = size_t(fe->Sector()) * 512 + size_t(fe->Slot()) * 32;
    while (bytes.at(at + 11) == 0x0F) at += 32;
    return at;
  }
  MemoryFat Open(u8 mode = cmDeleted) {
    MemoryFat fat = MemoryFat::FromBytes(bytes);
    fat.drive->Open(mode);
    return fat;
  }
};

CKEntry *Find(MemoryFat &fat, const char16_t *path) { return FindEntryByPath(*fat.drive, path, true); }

TEST(FatDamage, LoopingFileChainEndsAtTheRepeatedCluster) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  for (const char *kind : {"fat16", "fat32"}) {
    Patchable p(kind);
    MemoryFat before = p.Open();
    CKEntry *big = Find(before, u"big.bin");
    ASSERT_NE(big, nullptr);
    const u64 first = big->startCluster_;
    const auto original = ReadEntry(*big);
    p.SetFat(first + 4, uint32_t(first + 1));  // the fifth cluster leads back to the second

    MemoryFat after = p.Open();
    CKEntry *looped = Find(after, u"big.bin");
    uint16_t rc = 0;
    const auto data = ReadEntry(*looped, &rc);
    EXPECT_NE(rc, 0) << kind;  // the rest of the file is not there
    EXPECT_TRUE(looped->flags_ & kEntryChainDamaged) << kind;
    const size_t good = size_t(5) * p.g.cluster * 512;
    ASSERT_EQ(data.size(), original.size());
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + good, original.begin())) << kind;
    EXPECT_TRUE(std::all_of(data.begin() + good, data.end(), [](uint8_t b) { return b == 0; })) << kind;
  }
}

TEST(FatDamage, LoopingFolderChainsListEachSlotOnce) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  Patchable p("fat32");
  MemoryFat before = p.Open(cmLive);
  CKEntry *many = Find(before, u"Many");
  ASSERT_NE(many, nullptr);
  const u64 manyFirst = many->startCluster_;
  ASSERT_GT(before.drive->EntryAt(0)->CountChildren(false, true), 0u);
  const u32 manyFiles = many->CountChildren(false, false);
  EXPECT_EQ(manyFiles, 39u);
  // The folder's last cluster leads back to its first one; the root's first cluster to
  // itself.
  std::unique_ptr<CKHandle> h(many->Open(0));
  const u64 last = static_cast<CKHandleFAT *>(h.get())->LastCluster();
  ASSERT_NE(last, manyFirst);
  p.SetFat(last, uint32_t(manyFirst));
  p.SetFat(p.g.rootCluster, uint32_t(p.g.rootCluster));

  MemoryFat after = p.Open(cmLive);
  const auto listed = ListDrive(*after.drive);
  CKEntry *loopedMany = Find(after, u"Many");
  ASSERT_NE(loopedMany, nullptr);
  EXPECT_EQ(loopedMany->CountChildren(false, false), manyFiles);
  EXPECT_TRUE(listed.count("Many/entry number 40 with a long name.txt"));
}

TEST(FatDamage, FolderThatHoldsItsAncestorDoesNotRecurseForever) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  for (const char *kind : {"fat12", "fat32"}) {
    Patchable p(kind);
    MemoryFat before = p.Open();
    const u64 documents = Find(before, u"Documents")->startCluster_;
    const size_t slot = p.ShortSlot(*before.drive, u"Documents/Sub/Deeper/deep file.txt");
    // "deep file.txt" becomes a folder that starts where Documents starts.
    p.bytes[slot + 11] = 0x10;
    Put32(p.bytes, slot + 28, 0);
    Put16(p.bytes, slot + 26, uint16_t(documents));
    Put16(p.bytes, slot + 20, uint16_t(documents >> 16));

    MemoryFat after = p.Open();
    const auto listed = ListDrive(*after.drive);
    EXPECT_TRUE(listed.count("Documents/Sub/Deeper/deep file.txt")) << kind;
    EXPECT_TRUE(listed.at("Documents/Sub/Deeper/deep file.txt").folder) << kind;
    EXPECT_FALSE(listed.count("Documents/Sub/Deeper/deep file.txt/Sub")) << kind;
    CKEntry *loop = Find(after, u"Documents/Sub/Deeper/deep file.txt");
    EXPECT_EQ(loop->GetPath().ToUtf8().substr(loop->GetPath().ToUtf8().find('\\')),
              "\\Documents\\Sub\\Deeper\\deep file.txt");
    EXPECT_FALSE(loop->FindSharingEntry().IsEmpty()) << kind;  // Documents itself
  }
}

TEST(FatDamage, CrossLinkedEntriesNameEachOther) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  Patchable p("fat16");
  MemoryFat before = p.Open();
  CKEntry *hello = Find(before, u"HELLO.TXT");
  const uint16_t cluster = uint16_t(hello->startCluster_);
  const uint32_t size = uint32_t(hello->size_);
  // A deleted file whose first cluster now belongs to HELLO.TXT, and a live file that
  // shares HELLO.TXT's data.
  const size_t gone = p.ShortSlot(*before.drive, u"_ONE.TXT");
  const size_t empty = p.ShortSlot(*before.drive, u"empty.txt");
  Put16(p.bytes, gone + 26, cluster);
  Put16(p.bytes, empty + 26, cluster);
  Put32(p.bytes, empty + 28, size);

  MemoryFat after = p.Open();
  CKEntry *deleted = Find(after, u"_ONE.TXT");
  CKEntry *shared = Find(after, u"empty.txt");
  ASSERT_TRUE(deleted && shared);
  EXPECT_TRUE(deleted->Validity() & kValidClusterTaken);
  EXPECT_FALSE(shared->Validity() & kValidClusterTaken);
  const std::string helloPath = Find(after, u"HELLO.TXT")->GetPath().ToUtf8();
  const std::string sharedPath = shared->GetPath().ToUtf8();
  const std::string deletedShares = deleted->FindSharingEntry().ToUtf8();
  EXPECT_TRUE(deletedShares == helloPath || deletedShares == sharedPath) << deletedShares;
  EXPECT_EQ(shared->FindSharingEntry().ToUtf8(), helloPath);
  // The deleted file follows the new owner's chain.
  const auto data = ReadEntry(*deleted);
  const auto helloData = ReadEntry(*Find(after, u"HELLO.TXT"));
  EXPECT_TRUE(std::equal(helloData.begin(), helloData.end(), data.begin()));
}

TEST(FatDamage, DeletedFileGuessSkipsClustersInUse) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  Patchable p("fat16");
  MemoryFat before = p.Open();
  CKEntry *gone = Find(before, u"Deleted long name.bin");
  ASSERT_NE(gone, nullptr);
  const u64 first = gone->startCluster_;
  const auto original = ReadEntry(*gone);
  p.SetFat(first + 1, 0xFFFF);  // now another file's one cluster

  MemoryFat after = p.Open();
  CKEntry *guessed = Find(after, u"Deleted long name.bin");
  tVECTOR<u64> starts, lengths;
  ASSERT_TRUE(guessed->GetExtents(0, starts, lengths));
  ASSERT_GE(starts.Count(), 2u);
  EXPECT_EQ(starts.Get(0), first);
  EXPECT_EQ(lengths.Get(0), 1u);
  EXPECT_EQ(starts.Get(1), first + 2);
  const auto data = ReadEntry(*guessed);
  const size_t c = size_t(p.g.cluster) * 512;
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + c, original.begin()));
  EXPECT_TRUE(std::equal(data.begin() + c, data.begin() + 2 * c, original.begin() + 2 * c));
}

TEST(FatDamage, DeletedFileGuessEndsWhenNoFreeClusterIsLeft) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  Patchable p("fat12");
  MemoryFat before = p.Open();
  CKEntry *gone = Find(before, u"Deleted long name.bin");
  const u64 first = gone->startCluster_;
  // Every cluster is taken except the deleted file's first.
  for (u64 c = 2; c <= p.g.highest; ++c) {
    if (c == first) continue;
    const size_t at = size_t(p.g.reserved) * 512 + size_t(c * 3 / 2);
    for (u32 copy = 0; copy < p.g.fats; ++copy) {
      const size_t a = at + size_t(copy) * p.g.fatSectors * 512;
      uint16_t w = Get16(p.bytes, a);
      w = (c & 1) ? uint16_t((w & 0x000F) | 0xFF70) : uint16_t((w & 0xF000) | 0x0FF7);
      Put16(p.bytes, a, w);
    }
  }
  MemoryFat after = p.Open();
  CKEntry *guessed = Find(after, u"Deleted long name.bin");
  tVECTOR<u64> starts, lengths;
  ASSERT_TRUE(guessed->GetExtents(0, starts, lengths));
  ASSERT_EQ(starts.Count(), 1u);
  EXPECT_EQ(starts.Get(0), first);
  EXPECT_EQ(lengths.Get(0), 1u);
  uint16_t rc = 0;
  ReadEntry(*guessed, &rc);
  EXPECT_EQ(rc, kErrSectorNotFound);
}

TEST(FatDamage, MountsFromTheSecondCopyWhenTheFirstLeadsToUnreadableSectors) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  Patchable p("fat32");
  MemoryFat before = p.Open(cmLive);
  std::unique_ptr<CKHandle> root(before.drive->EntryAt(0)->Open(0));
  ASSERT_GE(static_cast<CKHandleFAT *>(root.get())->ClusterCount(), 2u) << "the root should span clusters";
  // Copy 1 sends the root's chain to a cluster whose sector cannot be read; without a
  // label slot the search for the label reads the whole root.
  const size_t rootAt = size_t(p.g.dataStart + (p.g.rootCluster - 2) * p.g.cluster) * 512;
  ASSERT_EQ(p.bytes[rootAt + 11], 0x08);
  p.bytes[rootAt] = 0xE5;
  const u64 bad = p.g.highest - 3;
  Put32(p.bytes, p.FatEntry(p.g.rootCluster, 1), uint32_t(bad));
  MemoryFat fat;
  fat.sectors = std::make_unique<CKMemorySectors>(p.bytes.data(), p.bytes.size());
  fat.sectors->MarkBad(p.g.dataStart + (bad - 2) * p.g.cluster);
  sBootInfo boot;
  ParseBootSector(ByteView(p.bytes.data(), 512), boot);
  fat.drive = std::make_unique<CKDriveFAT>(fat.sectors.get(), nullptr, &boot, boot.fileSystem);
  EXPECT_EQ(fat.drive->ActiveCopy(), 2);
  // The active copy is the one read.
  EXPECT_EQ(fat.drive->GetFatEntry(p.g.rootCluster), Get32(p.bytes, p.FatEntry(p.g.rootCluster, 2)) & 0x0FFFFFFF);
  EXPECT_FALSE(fat.drive->Mount(1));  // the same damage again
  EXPECT_EQ(fat.drive->GetFatEntry(p.g.rootCluster), bad);
}

TEST(FatDamage, DotSlotShiftMovesEveryChild) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  Patchable p("fat16");
  MemoryFat before = p.Open(cmLive);
  CKEntry *docs = Find(before, u"Documents");
  const u64 sub = Find(before, u"Documents/Sub")->startCluster_;
  const u64 report = Find(before, u"Documents/report 2009.doc")->startCluster_;
  const size_t dot = size_t(before.drive->ClusterToSector(docs->startCluster_)) * 512;
  Put16(p.bytes, dot + 26, uint16_t(docs->startCluster_ - 10));  // "." says 10 clusters less

  MemoryFat after = p.Open(cmLive);
  EXPECT_EQ(Find(after, u"Documents/Sub")->startCluster_, sub + 10);
  EXPECT_EQ(Find(after, u"Documents/report 2009.doc")->startCluster_, report + 10);
}

TEST(FatDamage, LongNamesStopAtTwentyOneSlots) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  Patchable p("fat16");
  MemoryFat before = p.Open(cmLive);
  // Free root slots after the last entry: write a group of `slots` long-name slots and a
  // short slot for an empty file NAME<slots>.TXT.
  const size_t root = size_t(p.g.RootStart()) * 512;
  size_t at = root;
  while (p.bytes[at] != 0) at += 32;
  for (u32 slots : {21u, 25u}) {
    for (u32 k = slots; k >= 1; --k) {
      uint8_t *s = &p.bytes[at];
      std::fill(s, s + 32, 0);
      s[0] = uint8_t(k | (k == slots ? 0x40 : 0));
      s[11] = 0x0F;
      const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (int i = 0; i < 13; ++i) Put16(p.bytes, at + offsets[i], uint16_t('a' + (k % 26)));
      at += 32;
    }
    char name[12];
    snprintf(name, sizeof name, "NAME%-4uTXT", slots);
    std::copy(name, name + 11, &p.bytes[at]);
    p.bytes[at + 11] = 0x20;
    Put16(p.bytes, at + 24, 0x5A21);  // a valid date
    at += 32;
  }
  MemoryFat after = p.Open(cmLive);
  CKEntry *root0 = after.drive->EntryAt(0);
  root0->EnsureRead();
  size_t found = 0;
  for (u32 i = 0; i < root0->ChildCount(); ++i) {
    CKEntry *e = after.drive->EntryAt(root0->FirstChild()->Index() + i);
    const std::string s = e->GetShortName().ToUtf8();
    if (s.rfind("NAME", 0) != 0) continue;
    ++found;
    EXPECT_LE(e->GetName().Length(), kMaxLongNameChars) << s;
    if (s == "NAME21.TXT") {
      EXPECT_EQ(e->GetName().Length(), 273u);
    }
  }
  EXPECT_EQ(found, 2u);
}

TEST(FatDamage, DeletedLongNameBeforeALiveShortSlotIsIgnored) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  Patchable p("fat32");
  MemoryFat before = p.Open(cmLive);
  CKEntry *e = Find(before, u"A long file name with spaces.dat");
  auto *fe = static_cast<CKEntryFAT *>(e);
  size_t at = size_t(fe->Sector()) * 512 + size_t(fe->Slot()) * 32;
  for (; p.bytes[at + 11] == 0x0F; at += 32) p.bytes[at] = 0xE5;
  MemoryFat after = p.Open(cmDeleted);
  EXPECT_EQ(Find(after, u"A long file name with spaces.dat"), nullptr);
  CKEntry *shortOnly = Find(after, e->GetShortName().c_str());
  ASSERT_NE(shortOnly, nullptr);
  EXPECT_EQ(shortOnly->GetName().ToUtf8(), e->GetShortName().ToUtf8());
}

TEST(FatDamage, GarbageParametersAreNotKept) {
  std::vector<uint8_t> bytes(64 * 512, 0);
  sBootInfo boot;
  boot.fileSystem = fsFAT16;
  boot.bytesPerSector = 512;
  boot.sectorsPerCluster = 4;
  boot.reservedSectors = 1;
  boot.fatCount = 2;
  boot.sectorsPerFat = 100;  // the FATs alone pass the end
  boot.rootEntries = 512;
  boot.totalSectors = 64;
  CKMemorySectors sectors(bytes.data(), bytes.size());
  CKDriveFAT drive(&sectors, nullptr, &boot, fsFAT16);
  EXPECT_EQ(drive.FileSystem(), fsUnknown);
}

}  // namespace

// A FAT32 root cluster that names no cluster of the volume: the open fails (and a
// listing with it) instead of showing an empty volume as if nothing were wrong.
TEST(FatDamage, AFat32RootClusterOutsideTheVolumeFailsTheOpen) {
  Patchable v("fat32");
  if (v.bytes.empty()) GTEST_SKIP() << "mkfs.fat is missing";
  for (uint32_t root : {0u, 1u, uint32_t(v.g.highest + 1), 0x0FFFFFF0u}) {
    std::vector<uint8_t> bytes = v.bytes;
    Put32(bytes, 44, root);
    Put32(bytes, 6 * 512 + 44, root);  // the copy says the same
    MemoryFat fat = MemoryFat::FromBytes(bytes);
    ASSERT_TRUE(fat.drive);
    if (fat.drive->FileSystem() == fsUnknown) continue;  // refused outright: also honest
    EXPECT_NE(fat.drive->Open(0), kErrSuccess) << root;
  }
}
