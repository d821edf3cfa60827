// FAT volumes made by mkfs.fat and filled by mtools, read by the kernel's driver and
// compared with The Sleuth Kit: the same tree (live and deleted), the same bytes.
#include <gtest/gtest.h>

#include "tests/filesystems/FatTestSupport.h"

using namespace tw::test;

namespace {

// Holds the kernel's FAT driver to what independent tools say of the same generated image. The
// parameterised tests build a volume, load it into memory through MemoryFat and compare the
// driver's listing, file bytes or cluster counts with fls, icat or fsck.fat. ListDrive and
// ListWithFls return maps keyed by the same relative path, which lets the two trees be matched
// entry by entry. The last test checks label, serial and kind against fixed values instead.
class FatOracle : public ::testing::TestWithParam<std::string> {};

TEST_P(FatOracle, ListingAndBytesMatchTheSleuthKit) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "fls", "icat");
  TempDir dir;
  const std::string image = MakeFatVolume(dir, GetParam());
  ASSERT_FALSE(image.empty());
  MemoryFat fat = MemoryFat::FromFile(image);
  ASSERT_NE(fat.drive->FileSystem(), fsUnknown);
  ASSERT_EQ(fat.drive->Open(cmDeleted), 0);

  const auto ours = ListDrive(*fat.drive);
  const auto theirs = ListWithFls(image);
  // Both directions are needed: this loop finds entries the driver misses, the next one entries it
  // adds. The fatal assertion here also lets the byte comparison below call ours.at(path) without
  // a throw.
  for (const auto &[path, e] : theirs) {
    auto it = ours.find(path);
    ASSERT_NE(it, ours.end()) << "missing " << path;
    EXPECT_EQ(it->second.folder, e.folder) << path;
    EXPECT_EQ(it->second.deleted, e.deleted) << path;
  }
  for (const auto &[path, e] : ours) EXPECT_TRUE(theirs.count(path)) << "extra " << path;
  // A clean volume gives no warnings, deleted entries (whose clusters are free) and a
  // deleted empty file (which has none) included.
  for (const auto &[path, e] : ours) EXPECT_EQ(e.entry->Validity(), 0) << path;
  // The warning check above covers a deleted empty file only if the volume lists one, so its
  // presence is pinned here.
  ASSERT_TRUE(ours.count("Cases/gone empty.txt"));

  size_t files = 0, deleted = 0;
  for (const auto &[path, e] : theirs) {
    if (e.folder) continue;
    CKEntry *entry = ours.at(path).entry;
    // Starts non-zero, so the check below passes only when ReadEntry has stored a zero result.
    uint16_t rc = 1;
    const auto bytes = ReadEntry(*entry, &rc);
    const auto expected = IcatBytes(image, e.inode);
    EXPECT_EQ(rc, 0) << path;
    EXPECT_EQ(bytes.size(), expected.size()) << path;
    EXPECT_TRUE(bytes == expected) << "bytes differ: " << path;
    ++files;
    deleted += e.deleted;
  }
  // Lower bounds keep the loop above from passing on a nearly empty listing.
  EXPECT_GT(files, 45u);
  EXPECT_GE(deleted, 4u);
}

TEST_P(FatOracle, OrdinaryOpenListsLiveEntriesOnly) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir dir;
  const std::string image = MakeFatVolume(dir, GetParam());
  ASSERT_FALSE(image.empty());
  MemoryFat fat = MemoryFat::FromFile(image);
  ASSERT_EQ(fat.drive->Open(cmLive), 0);
  const auto ours = ListDrive(*fat.drive);
  EXPECT_TRUE(ours.count("Documents/Sub/Deeper/deep file.txt"));
  EXPECT_TRUE(ours.count("Grüße aus Köln.txt"));
  for (const auto &[path, e] : ours) EXPECT_FALSE(e.deleted) << path;
  EXPECT_FALSE(ours.count("OldFolder"));
}

TEST_P(FatOracle, FreeClustersMatchFsck) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "fsck.fat");
  TempDir dir;
  const std::string image = MakeFatVolume(dir, GetParam());
  ASSERT_FALSE(image.empty());
  // "IMG: 51 files, 850/2847 clusters"
  const CommandResult r = tw::test::Run("fsck.fat -n " + Quote(image));
  // The last slash is taken because the image path in the output can hold slashes too. In the
  // sample line the digits before it give 850 used; after it stoull reads 2847 and stops at the
  // space.
  const size_t slash = r.out.rfind('/');
  ASSERT_NE(slash, std::string::npos) << r.out;
  size_t start = slash;
  while (start > 0 && isdigit(static_cast<unsigned char>(r.out[start - 1]))) --start;
  const uint64_t used = std::stoull(r.out.substr(start, slash - start));
  const uint64_t total = std::stoull(r.out.substr(slash + 1));
  MemoryFat fat = MemoryFat::FromFile(image);
  // Data clusters are numbered from 2, so the highest number is one more than the count: 2847
  // clusters end at 2848.
  EXPECT_EQ(fat.drive->GetHighestCluster() - 1, total);
  EXPECT_EQ(fat.drive->FreeClusters(), total - used);
  EXPECT_EQ(fat.drive->GetFreeBytes(), (total - used) * fat.drive->ClusterBytes());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatOracle, ::testing::Values("fat12", "fat16", "fat16-1fat", "fat32"));

TEST(FatVolume, LabelSerialAndKind) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir dir;
  struct Case {
    const char *kind;
    const char *label;
    const char *serial;
    u8 fs;
  } cases[] = {{"fat12", "FLOPPY", "1234-5678", fsFAT12},
               {"fat16", "SIXTEEN", "1234-ABCD", fsFAT16},
               {"fat32", "THIRTYTWO", "CAFE-F00D", fsFAT32}};
  for (const Case &c : cases) {
    MemoryFat fat = MemoryFat::FromFile(MakeFatVolume(dir, c.kind));
    EXPECT_EQ(fat.drive->FileSystem(), c.fs) << c.kind;
    EXPECT_EQ(fat.drive->GetLabel().ToUtf8(), c.label) << c.kind;
    EXPECT_EQ(fat.drive->GetSerialText().ToUtf8(), c.serial) << c.kind;
  }
}

}  // namespace
