// Damaged MFT data on an ntfs-3g-made volume: parent references that point at a reused
// or wrong record, parent cycles, and index blocks that lead back to themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "tests/filesystems/ntfs/NtfsImages.h"

using namespace tw::test;

namespace {

class MemoryVolume {
public:
  explicit MemoryVolume(const std::string &path) {
    bytes_.resize(std::filesystem::file_size(path));
    FileSectorSource(path).ReadVolumeSectors(0, u32(bytes_.size() / 512), bytes_.data());
  }
  // The byte offset of MFT record n (1024-byte records, found by their number).
  size_t Record(u32 n) const {
    for (size_t at = 0; at + 1024 <= bytes_.size(); at += 1024)
      if (std::memcmp(&bytes_[at], "FILE", 4) == 0 && ByteView(&bytes_[at], 1024).U32Or(44) == n) return at;
    return 0;
  }
  u16 Sequence(u32 n) const { return ByteView(&bytes_[Record(n)], 1024).U16Or(16); }
  // Rewrites the parent reference of every $FILE_NAME of record n.
  void SetParent(u32 n, u32 parent, u16 sequence) {
    size_t at = Record(n);
    ASSERT_NE(at, 0u);
    ByteView r(&bytes_[at], 1024);
    u32 offset = r.U16Or(20);
    int patched = 0;
    while (offset + 24 <= 1024 && r.U32Or(offset) != 0xFFFFFFFF) {
      if (r.U32Or(offset) == 0x30) {
        u32 value = offset + r.U16Or(offset + 20);
        ASSERT_LT(value + 8, 510u);  // clear of the update-sequence places
        u64 ref = parent | (u64(sequence) << 48);
        for (int i = 0; i < 8; ++i) bytes_[at + value + i] = u8(ref >> (8 * i));
        ++patched;
      }
      offset += r.U32Or(offset + 4);
    }
    ASSERT_GT(patched, 0);
  }
  std::unique_ptr<CKDriveNTFS> Open() {
    sBootInfo info;
    ParseBootSector(ByteView(bytes_.data(), 512), info);
    return std::make_unique<CKDriveNTFS>(std::make_unique<CKMemorySectors>(bytes_.data(), bytes_.size()), nullptr,
                                         &info, fsNTFS);
  }
  std::vector<u8> bytes_;
};

std::string PathOf(CKEntry *e) {
  std::string path;
  int guard = 0;
  for (CKEntry *at = e; at && at->parent_; at = at->parent_) {
    path = "/" + at->GetName().ToUtf8() + path;
    if (++guard > 100) return "<loop>";
  }
  return path;
}

std::set<std::string> ScannedPaths(CKDriveNTFS &drive) {
  EXPECT_EQ(drive.Open(cmScanned), 0);
  std::set<std::string> out;
  for (u32 i = 1; i < drive.EntryCount(); ++i) {
    CKEntry *e = drive.EntryAt(i);
    out.insert(PathOf(e));
    EXPECT_FALSE(e->GetPath().IsEmpty());  // ends, whatever the links
  }
  return out;
}

std::string Hex8(u32 n) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", n);
  return text;
}

class NtfsDamage : public ::testing::Test {
protected:
  void SetUp() override {
    const NtfsImage &img = GetNtfsImage(4096, "rich");
    if (!img.ok) GTEST_SKIP() << img.skipReason;
    volume_ = std::make_unique<MemoryVolume>(img.volume);
    // Where the fixture's deleted folders and files and one live file sit.
    auto drive = volume_->Open();
    ASSERT_EQ(drive->Open(cmScanned), 0);
    for (u32 i = 0; i < drive->EntryCount(); ++i) {
      CKEntry *e = drive->EntryAt(i);
      std::string path = PathOf(e);
      if (path == "/gone") kGone = u32(e->GetId());
      if (path == "/gone/inner") kInner = u32(e->GetId());
      if (path == "/gone/g.txt") kGoneFile = u32(e->GetId());
      if (path == "/hello.txt") kHello = u32(e->GetId());
    }
    ASSERT_TRUE(kGone && kInner && kGoneFile && kHello);
  }
  std::unique_ptr<MemoryVolume> volume_;
  u32 kGone = 0, kInner = 0, kGoneFile = 0, kHello = 0;
};

TEST_F(NtfsDamage, DeletedChildOfReusedParentGoesToPlaceholder) {
  // The parent reference names "gone" with a sequence number it never had: the record
  // was reused, so the file must not appear inside the folder now standing there.
  volume_->SetParent(kGoneFile, kGone, u16(volume_->Sequence(kGone) + 7));
  auto drive = volume_->Open();
  auto paths = ScannedPaths(*drive);
  EXPECT_EQ(paths.count("/! Lost & Found !/FOLDER" + Hex8(kGone) + "/g.txt"), 1u);
  EXPECT_EQ(paths.count("/gone/g.txt"), 0u);
  EXPECT_EQ(paths.count("/gone/inner/lost.txt"), 1u);
  // The placeholder folders: folder, deleted and found, with their fixed names.
  CKEntry *lost = drive->EntryAt(0)->FindChild(CKString(u"! Lost & Found !"), true);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->flags_ & 0xFFFFFF, u32(kNtfsPlaceholder));
  EXPECT_EQ(lost->GetShortName().ToUtf8(), "!L_n_F!");
  EXPECT_EQ(i64(lost->GetId()), -1);
  CKEntry *holder = lost->FindChild(CKString::FromAscii(("FOLDER" + Hex8(kGone)).c_str()), true);
  ASSERT_TRUE(holder);
  EXPECT_EQ(i64(holder->GetId()), -i64(kGone));
  EXPECT_EQ(holder->GetShortName().ToUtf8(), Hex8(kGone));
}

TEST_F(NtfsDamage, ParentThatIsAFileGivesPlaceholder) {
  volume_->SetParent(kGoneFile, kHello, volume_->Sequence(kHello));
  auto paths = ScannedPaths(*volume_->Open());
  EXPECT_EQ(paths.count("/! Lost & Found !/FOLDER" + Hex8(kHello) + "/g.txt"), 1u);
}

TEST_F(NtfsDamage, ParentCyclesAreBrokenUnderLostAndFound) {
  // gone <-> inner, and separately a folder that is its own parent.
  volume_->SetParent(kGone, kInner, volume_->Sequence(kInner));
  auto paths = ScannedPaths(*volume_->Open());
  EXPECT_EQ(paths.count("/! Lost & Found !/gone"), 1u);
  EXPECT_EQ(paths.count("/! Lost & Found !/inner"), 1u);
  EXPECT_EQ(paths.count("/! Lost & Found !/inner/lost.txt"), 1u);
  EXPECT_EQ(paths.count("<loop>"), 0u);

  MemoryVolume self(*volume_);
  self.SetParent(kInner, kInner, self.Sequence(kInner));
  auto selfPaths = ScannedPaths(*self.Open());
  EXPECT_EQ(selfPaths.count("/! Lost & Found !/inner/lost.txt"), 1u);
}

// Finds the first attribute of a type in a raw record; its offset in the record.
u32 AttributeAt(const u8 *record, u32 type) {
  ByteView r(record, 1024);
  for (u32 offset = r.U16Or(20); offset + 24 <= 1024 && r.U32Or(offset) != 0xFFFFFFFF; offset += r.U32Or(offset + 4)) {
    if (r.U32Or(offset) == type) return offset;
    if (r.U32Or(offset + 4) == 0) break;
  }
  return 0;
}

TEST_F(NtfsDamage, BitmapShorterThanTheVolumeCountsNothingFree) {
  u8 *bitmap = &volume_->bytes_[volume_->Record(6)];
  u32 data = AttributeAt(bitmap, 0x80);
  ASSERT_NE(data, 0u);
  ASSERT_EQ(bitmap[data + 8], 1);  // non-resident
  for (u32 field : {48u, 56u}) {   // data and initialized size: 8 bytes
    for (int i = 0; i < 8; ++i) bitmap[data + field + i] = i == 0 ? 8 : 0;
  }
  auto drive = volume_->Open();
  EXPECT_EQ(drive->Volume().FreeClusters(), 0u);
  EXPECT_EQ(drive->Volume().BitmapBytes(), 0u);
  EXPECT_EQ(drive->GetFreeBytes(), 0u);
}

TEST_F(NtfsDamage, HugeMftSizeScansOnlyWhatTheRunsHold) {
  // Both copies of record 0 ($MFT and $MFTMirr) claim a terabyte of records.
  int patched = 0;
  for (size_t at = 0; at + 1024 <= volume_->bytes_.size(); at += 1024) {
    u8 *r = &volume_->bytes_[at];
    if (std::memcmp(r, "FILE", 4) != 0 || ByteView(r, 1024).U32Or(44) != 0) continue;
    u32 data = AttributeAt(r, 0x80);
    if (data == 0 || r[data + 8] != 1) continue;  // not a copy of $MFT's record
    for (u32 field : {40u, 48u, 56u})
      for (int i = 0; i < 8; ++i) r[data + field + i] = i == 5 ? 1 : 0;  // 2^40 bytes
    ++patched;
  }
  ASSERT_GE(patched, 2);
  auto drive = volume_->Open();
  EXPECT_LT(drive->Volume().RecordCount(), 48u * 1024);
  auto paths = ScannedPaths(*drive);
  EXPECT_EQ(paths.count("/gone/inner/lost.txt"), 1u);
}

TEST_F(NtfsDamage, LostFirstMftRecordsMountFromTheMirror) {
  ByteView boot(volume_->bytes_.data(), 512);
  size_t mft = size_t(boot.U64Or(48)) * 4096;
  // Records 0 to 3 of $MFT overwritten: only $MFTMirr still has them.
  std::memset(&volume_->bytes_[mft], 0xE5, 4 * 1024);
  auto drive = volume_->Open();
  EXPECT_EQ(drive->ActiveCopy(), 2);
  EXPECT_TRUE(drive->TrustMft());
  EXPECT_EQ(drive->GetLabel().ToUtf8(), "TwNtfs");
  EXPECT_TRUE(drive->EntryAt(0)->FindChild(CKString(u"hello.txt"), false));
  auto paths = ScannedPaths(*drive);
  EXPECT_EQ(paths.count("/gone/inner/lost.txt"), 1u);
  // With the mirror gone too, the drive still stands, with its root.
  std::memset(&volume_->bytes_[size_t(boot.U64Or(56)) * 4096], 0xE5, 4 * 1024);
  auto bare = volume_->Open();
  EXPECT_FALSE(bare->TrustMft());
  EXPECT_GE(bare->EntryCount(), 1u);
}

TEST_F(NtfsDamage, ExtensionRecordOfAnotherBaseIsIgnored) {
  auto drive = volume_->Open();
  CKEntry *many = drive->EntryAt(0)->FindChild(CKString(u"ms.bin"), false);
  ASSERT_TRUE(many);
  sNtfsRecord r;
  ASSERT_EQ(drive->Volume().OpenRecord(u32(many->GetId()), 0, r), 0);
  ASSERT_EQ(r.records.size(), 2u);
  size_t before = r.attributes.size();
  // The extension record now claims another base record.
  u8 *extension = &volume_->bytes_[volume_->Record(r.records[1])];
  extension[32] = 7;
  auto damaged = volume_->Open();
  sNtfsRecord again;
  ASSERT_EQ(damaged->Volume().OpenRecord(u32(many->GetId()), 0, again), 0);
  EXPECT_LT(again.attributes.size(), before);
  for (const sFAttribute &a : again.attributes) EXPECT_EQ(a.recordIndex, 0u);
}

TEST_F(NtfsDamage, IndexBlockThatLinksToItselfEndsTheListing) {
  // The "wide" folder's index root leads to a top INDX block whose entries lead to the
  // leaf blocks; make every sub-node link of the top block name the top block itself.
  auto drive = volume_->Open();
  CKEntry *wide = drive->EntryAt(0)->FindChild(CKString(u"wide"), false);
  ASSERT_TRUE(wide);
  sNtfsRecord r;
  ASSERT_EQ(drive->Volume().OpenRecord(u32(wide->GetId()), 0, r), 0);
  const sFAttribute *root = r.At(r.indexRoot);
  const sFAttribute *allocation = r.At(r.indexAllocation);
  ASSERT_TRUE(root && allocation);
  ByteView rootValue(root->value.data(), root->value.size());
  u32 end = 16 + rootValue.U32Or(16 + 4);
  u16 lastLength = 0;
  for (u32 e = 16 + rootValue.U32Or(16); e < end; e += lastLength) {
    lastLength = rootValue.U16Or(e + 8);
    if (rootValue.U16Or(e + 12) & 2) {
      end = e + lastLength;
      break;
    }
  }
  u64 topVcn = rootValue.U64Or(end - 8);
  size_t block = size_t(allocation->runs.Find(topVcn).lcn * 4096);
  u8 *b = &volume_->bytes_[block];
  ASSERT_EQ(std::memcmp(b, "INDX", 4), 0);
  ByteView view(b, 4096);
  u32 entry = 24 + view.U32Or(24);
  int links = 0;
  for (int guard = 0; guard < 200 && entry < 4096; ++guard) {
    u16 length = view.U16Or(entry + 8);
    u16 flags = view.U16Or(entry + 12);
    if (length < 16) break;
    if (flags & 1) {
      u32 at = entry + length - 8;
      if ((at % 512) <= 502) {  // clear of the update-sequence places
        for (int i = 0; i < 8; ++i) b[at + i] = u8(topVcn >> (8 * i));
        ++links;
      }
    }
    if (flags & 2) break;
    entry += length;
  }
  ASSERT_GE(links, 1);
  auto damaged = volume_->Open();
  CKEntry *w = damaged->EntryAt(0)->FindChild(CKString(u"wide"), false);
  ASSERT_TRUE(w);
  u32 count = w->CountChildren(false, true);
  EXPECT_LT(count, 300u);
}

}  // namespace
