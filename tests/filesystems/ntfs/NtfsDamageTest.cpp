// Damaged MFT data on an ntfs-3g-made volume: parent references that point at a reused
// or wrong record, parent cycles, and index blocks that lead back to themselves.
#include <gtest/gtest.h>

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

constexpr u32 kGone = 387, kInner = 388, kGoneFile = 390;

class NtfsDamage : public ::testing::Test {
protected:
  void SetUp() override {
    const NtfsImage &img = GetNtfsImage(4096, "rich");
    if (!img.ok) GTEST_SKIP() << img.skipReason;
    volume_ = std::make_unique<MemoryVolume>(img.volume);
    // The fixture's deleted folders and files sit at these records.
    ASSERT_NE(volume_->Record(kGone), 0u);
  }
  std::unique_ptr<MemoryVolume> volume_;
};

TEST_F(NtfsDamage, DeletedChildOfReusedParentGoesToPlaceholder) {
  // The parent reference names "gone" with a sequence number it never had: the record
  // was reused, so the file must not appear inside the folder now standing there.
  volume_->SetParent(kGoneFile, kGone, u16(volume_->Sequence(kGone) + 7));
  auto drive = volume_->Open();
  auto paths = ScannedPaths(*drive);
  EXPECT_EQ(paths.count("/! Lost & Found !/FOLDER00000183/g.txt"), 1u);
  EXPECT_EQ(paths.count("/gone/g.txt"), 0u);
  EXPECT_EQ(paths.count("/gone/inner/lost.txt"), 1u);
  // The placeholder folders: folder, deleted and found, with their fixed names.
  CKEntry *lost = drive->EntryAt(0)->FindChild(CKString(u"! Lost & Found !"), true);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->flags_ & 0xFFFFFF, u32(kNtfsPlaceholder));
  EXPECT_EQ(lost->GetShortName().ToUtf8(), "!L_n_F!");
  EXPECT_EQ(i64(lost->GetId()), -1);
  CKEntry *holder = lost->FindChild(CKString(u"FOLDER00000183"), true);
  ASSERT_TRUE(holder);
  EXPECT_EQ(i64(holder->GetId()), -i64(kGone));
  EXPECT_EQ(holder->GetShortName().ToUtf8(), "00000183");
}

TEST_F(NtfsDamage, ParentThatIsAFileGivesPlaceholder) {
  // Record 64 is hello.txt, a file.
  volume_->SetParent(kGoneFile, 64, volume_->Sequence(64));
  auto paths = ScannedPaths(*volume_->Open());
  EXPECT_EQ(paths.count("/! Lost & Found !/FOLDER00000040/g.txt"), 1u);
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
