// UDF volumes whose files are not addressed through a plain partition: a rewritable
// disc's sparable partition (a packet moved to its spare place), a write-once disc's
// virtual partition (the last virtual allocation table holds, in both of its forms),
// and a metadata partition (its mirror read when the metadata file is spoilt).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/udf/CKDriveUDF.h"
#include "tests/filesystems/udf/UdfImages.h"
#include "tests/filesystems/udf/UdfPartitionMakers.h"

using namespace tw::test;

namespace {

// Declares images in the calling scope, and the skip returns from the enclosing function, so it
// belongs directly in a test body.
#define REQUIRE_UDF_IMAGES()                                       \
  const UdfImages &images = GetUdfImages();                        \
  if (!images.ok) GTEST_SKIP() << images.skipReason

// udfclient's name for the one volume of an image ("set:volume:logical:fileset").
std::string UdfclientVolume(const std::string &image, int blockSize) {
  // Lists the top level and takes the last word of the first folder line, so a volume name with
  // blanks would come back cut. An empty result means that no folder was listed.
  const std::string command = "printf 'ls\\nquit\\n' | timeout 60 udfclient -b " + std::to_string(blockSize);
  const CommandResult r = tw::test::Run(command + " " + Quote(image) + " 2>/dev/null");
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("drwx", 0) == 0) return line.substr(line.find_last_of(' ') + 1);
  return {};
}

// A drive not recognised as UDF fails the test here as well as giving an empty map; otherwise the
// tests that expect an empty tree would pass on it.
std::map<std::string, std::vector<uint8_t>> TreeOf(UdfOnBytes &u) {
  EXPECT_EQ(u.drive->FileSystem(), fsUDF);
  if (u.drive->FileSystem() != fsUDF) return {};
  return DriveTree(u.drive->EntryAt(0));
}

// ---------------------------------------------------------------- sparable partition

struct SparingCase {
  const char *name;
  bool inFirstTable;   // the remap is written into the first table too
  bool newerSecond;    // the second table's sequence number is one higher
  bool spoilFirst;     // the first table fails its checksum
};

// In each case the second table knows about the move, while the first one knows it too, is older,
// or is spoilt.
class UdfSparing : public ::testing::TestWithParam<SparingCase> {};

TEST_P(UdfSparing, MovedPacketIsReadFromItsSparePlace) {
  REQUIRE_UDF_IMAGES();
  if (images.spar.empty()) GTEST_SKIP() << "udfclient is missing or could not fill the sparable image";
  const SparingCase &c = GetParam();
  const std::vector<uint8_t> original = ReadFile(images.spar);
  const auto want = HostTree(images.dir + "/spar");
  std::vector<u32> tables;
  u32 start = 0, packet = 0;
  {
    // The untouched disc is checked first, so that a later difference can only come from the
    // changes made below. The map's values are copied out because the reference ends with this
    // drive.
    UdfOnBytes clean(original, 2048);
    ASSERT_EQ(TreeOf(clean), want) << "the sparable disc as udfclient wrote it";
    const sUdfPartitionMap &m = clean.drive->Volume().Partitions().at(0);
    ASSERT_EQ(m.kind, eUdfMapKind::Sparable);
    ASSERT_GE(m.tableLocations.size(), 2u) << "mkudffs writes two sparing tables for a CD-RW";
    EXPECT_TRUE(m.remaps.empty());
    tables = m.tableLocations;
    start = m.start;
    packet = m.packetLength;
  }
  const size_t block = 2048;
  std::vector<uint8_t> bytes = original;
  // The first packet of the partition (the file entries and the head of d1/b.bin)
  // moves to the first spare packet; what stood in its place is gone.
  const uint32_t spare = U32At(bytes, tables[0] * block + 56 + 4);
  // Entries start at byte 56 of a sparing table, 8 bytes each: the original block, then the spare
  // block that replaces it. 0xFFFFFFFF as original marks a free entry that still names its spare
  // packet.
  ASSERT_EQ(U32At(bytes, tables[0] * block + 56), 0xFFFFFFFFu) << "an unused entry";
  std::memcpy(&bytes[spare * block], &bytes[start * block], packet * block);
  // Clearing the old place makes a missed remap visible, since the reader would then find zeros
  // instead of file entries.
  std::fill(bytes.begin() + long(start * block), bytes.begin() + long((start + packet) * block), 0);
  for (size_t t = 0; t < 2; ++t) {
    const size_t at = tables[t] * block;
    // Writing 0 as the original block claims the entry for the partition's first packet; the spare
    // block beside it is already right.
    if (t == 1 || c.inFirstTable) PutU32(bytes, at + 56, 0);
    // The sequence number is at byte 52. When the first table is intact but lacks the move, only
    // this higher number tells the reader which one to believe.
    if (t == 1 && c.newerSecond) PutU32(bytes, at + 52, U32At(bytes, at + 52) + 1);
    ResealDescriptor(bytes, at);
    // The bit must be flipped after sealing, which would otherwise correct the checksum again.
    if (t == 0 && c.spoilFirst) bytes[at + 4] ^= 0x40;
  }
  UdfOnBytes u(std::move(bytes), 2048);
  EXPECT_EQ(TreeOf(u), want);
  EXPECT_EQ(u.drive->GetLabel().ToUtf8(), "TwSpar");
  CKEntry *b = FindPath(*u.drive, "d1/b.bin");
  ASSERT_NE(b, nullptr);
  tVECTOR<u64> starts, lengths;
  ASSERT_TRUE(b->GetExtents(0, starts, lengths));
  // The file goes on past the moved packet, so its blocks can no longer form a single run.
  ASSERT_GT(starts.Count(), 1u);
  // The start has to fall within the spare packet, from spare up to but not including spare +
  // packet.
  EXPECT_GE(starts.Get(0), spare) << "its head is read where the packet went";
  EXPECT_LT(starts.Get(0), spare + packet);
}

INSTANTIATE_TEST_SUITE_P(Cases, UdfSparing,
                         ::testing::Values(SparingCase{"both_tables", true, false, false},
                                           SparingCase{"newer_table_holds", false, true, false},
                                           SparingCase{"spoilt_table_passed_over", false, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ----------------------------------------------------------------- virtual partition

class UdfVirtual : public ::testing::TestWithParam<const char *> {};

TEST_P(UdfVirtual, LastTableOfAWriteOnceDiscHolds) {
  REQUIRE_UDF_IMAGES();
  // The parameter is a plain C string; as std::string it is compared by content and not by
  // address.
  const std::string form = GetParam();
  const std::string image = form == "1.50" ? images.vat150 : images.vat200;
  const std::vector<uint8_t> disc = ReadFile(image);
  uint32_t start = 0;
  {
    UdfOnBytes u(disc, 2048);
    ASSERT_EQ(u.drive->FileSystem(), fsUDF);
    EXPECT_EQ(u.drive->GetLabel().ToUtf8(), form == "1.50" ? "TwVat150" : "TwVat200");
    const UdfVolume &v = u.drive->Volume();
    // Map 0 is the physical partition and map 1 the virtual one laid over it, through which the
    // files are addressed.
    ASSERT_EQ(v.Partitions().size(), 2u);
    EXPECT_EQ(v.Partitions()[1].kind, eUdfMapKind::Virtual);
    EXPECT_EQ(v.FilePartition(), 1);
    EXPECT_EQ(v.Partitions()[1].vat.size(), 2u) << "the file set and the root";
    EXPECT_TRUE(u.drive->EntryAt(0)->IsFolder());
    EXPECT_TRUE(TreeOf(u).empty()) << "mkudffs leaves the disc empty";
    // AppendSession needs the physical start, because the table's entries count from there.
    start = v.Partitions()[0].start;
  }
  const std::vector<uint8_t> appended = AppendSession(disc, start, "added.txt", "written later\n");
  UdfOnBytes u(appended, 2048);
  const auto tree = TreeOf(u);
  ASSERT_EQ(tree.size(), 1u);
  ASSERT_TRUE(tree.count("added.txt"));
  EXPECT_EQ(std::string(tree.at("added.txt").begin(), tree.at("added.txt").end()), "written later\n");
  // The two earlier entries remain, the root's with a new target, and the added file brings the
  // third.
  EXPECT_EQ(u.drive->Volume().Partitions()[1].vat.size(), 3u);

  // An outside reader agrees that the appended disc holds the file.
  if (HaveTools({"udfclient"})) {
    TempDir tmp;
    const std::string copy = tmp.file("appended.img");
    WriteFile(copy, appended);
    const std::string volume = UdfclientVolume(copy, 2048);
    ASSERT_FALSE(volume.empty());
    // udfclient shows the volume as a folder at its top level, so the commands enter it before
    // listing.
    const std::string commands = "printf 'cd \"" + volume + "\"\\nls\\nquit\\n'";
    const CommandResult r = tw::test::Run(commands + " | timeout 60 udfclient -b 2048 " + Quote(copy) + " 2>&1");
    EXPECT_NE(r.out.find("added.txt"), std::string::npos) << r.out;
  }

  // The earlier table no longer counts: the disc read with its last session cut off
  // shows the empty root again.
  std::vector<uint8_t> cut(appended.begin(), appended.end() - 2048);
  // Only the new table's block is cut off. The new file and root entries are still at the end, so
  // the reader has to look back two blocks from the last one to find the earlier table, which maps
  // neither of them.
  UdfOnBytes older(std::move(cut), 2048);
  EXPECT_TRUE(TreeOf(older).empty());
}

// Test names may hold only letters, digits and underscores, so the dot in the form's number has to
// go.
INSTANTIATE_TEST_SUITE_P(Forms, UdfVirtual, ::testing::Values("1.50", "2.00"),
                         [](const auto &info) { return std::string(info.param) == "1.50" ? "vat_1_50" : "vat_2_00"; });

// ---------------------------------------------------------------- metadata partition

struct MetadataCase {
  const char *name;
  // The first two spoil the file entry of the metadata file or of its mirror; the third spoils one
  // block inside the metadata file. listed tells whether the tree must still be readable.
  bool spoilMainFile, spoilMirrorFile, spoilRootInMain;
  bool listed;
};

class UdfMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(UdfMetadata, ReadsThroughTheMetadataFileOrItsMirror) {
  REQUIRE_UDF_IMAGES();
  if (images.fill512.empty()) GTEST_SKIP() << "udfclient is missing or could not fill the 512-byte image";
  const MetadataCase &c = GetParam();
  MetadataImage m = MakeMetadataVolume(ReadFile(images.fill512), 512);
  ASSERT_FALSE(m.bytes.empty()) << "no room for the mirror";
  const auto want = HostTree(images.dir + "/fill512");
  std::vector<uint8_t> &b = m.bytes;
  const size_t from = size_t(m.start) * m.block;
  uint32_t root = 0;
  {
    // The made volume is checked before it is spoilt, and the root's block is noted for the case
    // that damages it.
    UdfOnBytes clean(b, 512);
    const UdfVolume &v = clean.drive->Volume();
    ASSERT_EQ(v.Partitions().size(), 2u);
    ASSERT_EQ(v.Partitions()[1].kind, eUdfMapKind::Metadata);
    EXPECT_EQ(v.FilePartition(), 1);
    // Each metadata block can be read from two places, the metadata file and its mirror.
    EXPECT_EQ(v.Copies(1), 2);
    root = static_cast<CKEntryUDF *>(clean.drive->EntryAt(0))->Icb();
    EXPECT_EQ(static_cast<CKEntryUDF *>(clean.drive->EntryAt(0))->IcbPartition(), 1);
  }
  // Byte 100 lies behind the tag but under the CRC, which covers bytes 16 to 183 of this entry.
  // The tag's own checksum therefore still fits, and only a reader that checks the CRC notices the
  // damage.
  if (c.spoilMainFile) b[from + m.mainFile * m.block + 100] ^= 0x5A;
  if (c.spoilMirrorFile) b[from + m.mirrorFile * m.block + 100] ^= 0x5A;
  // The metadata file starts at the partition's block 0, so the root's metadata block number is
  // also its place in the partition. The mirror's copy of the root stays intact.
  if (c.spoilRootInMain) b[from + root * m.block + 20] ^= 0x5A;
  UdfOnBytes u(b, 512);
  ASSERT_EQ(u.drive->FileSystem(), fsUDF);
  // The label is expected even with both files lost, so it must not depend on the metadata
  // partition.
  EXPECT_EQ(u.drive->GetLabel().ToUtf8(), "TwFill512");
  if (c.listed) {
    EXPECT_EQ(TreeOf(u), want);
  } else {
    EXPECT_TRUE(TreeOf(u).empty()) << "neither copy of the metadata can be read";
  }
  // The full scan looks at the metadata partition's blocks and finds nothing unlinked.
  if (c.listed) {
    EXPECT_EQ(u.drive->Open(cmScanned), 0);
    EXPECT_EQ(FindPath(*u.drive, "! Lost & Found !"), nullptr);
    EXPECT_NE(FindPath(*u.drive, "docs/nested/leaf.txt"), nullptr);
  }

  if (c.listed) {
    // The drive record keeps which partition each file entry lies in.
    CKMemoryRecordStream record;
    ASSERT_TRUE(u.drive->Save(record));
    // A second drive over the same bytes takes its entries from the record, so a partition number
    // lost in saving would show up in the checks below.
    UdfOnBytes again(b, 512);
    CKMemoryRecordStream in(record.Bytes());
    ASSERT_TRUE(again.drive->Load(in));
    auto *leaf = static_cast<CKEntryUDF *>(FindPath(*again.drive, "docs/nested/leaf.txt"));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->IcbPartition(), 1);
    // Reading the content shows that the loaded entry can still be followed to its data, beyond
    // merely having the right name.
    EXPECT_EQ(ReadAll(leaf), want.at("docs/nested/leaf.txt"));
    tVECTOR<u64> starts, lengths;
    EXPECT_TRUE(leaf->GetExtents(0, starts, lengths));
  }

  if (!c.spoilMainFile && !c.spoilMirrorFile && !c.spoilRootInMain && HaveTools({"udfclient"})) {
    // udfclient, which reads metadata partitions, takes the made volume for what it is.
    TempDir tmp;
    const std::string image = tmp.file("meta.img");
    WriteFile(image, b);
    const std::string out = tmp.file("out");
    std::filesystem::create_directories(out);
    const std::string volume = UdfclientVolume(image, 512);
    ASSERT_FALSE(volume.empty());
    // The top-level names are spelled out, so a new one in the fill512 source folder has to be
    // added here, or the comparison below fails.
    const std::string commands = "printf 'cd \"" + volume + "\"\\nmget readme.txt docs data empty\\nquit\\n'";
    const CommandResult r =
        tw::test::Run("cd " + Quote(out) + " && " + commands + " | timeout 60 udfclient -b 512 " + Quote(image) + " 2>&1");
    EXPECT_EQ(HostTree(out), want) << r.out.substr(0, 4000);
  }
}

// With the root spoilt, the metadata file itself still opens and just one block must come from the
// mirror; with the metadata file lost, every block must. Only losing both leaves nothing to list.
INSTANTIATE_TEST_SUITE_P(Cases, UdfMetadata,
                         ::testing::Values(MetadataCase{"intact", false, false, false, true},
                                           MetadataCase{"metadata_file_lost", true, false, false, true},
                                           MetadataCase{"root_spoilt_in_metadata_file", false, false, true, true},
                                           MetadataCase{"mirror_lost", false, true, false, true},
                                           MetadataCase{"both_lost", true, true, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// --------------------------------------------------------------- 512-byte blocks filled

TEST(UdfFilled, FilledVolumeOf512ByteBlocksReadsAsItsSource) {
  REQUIRE_UDF_IMAGES();
  if (images.fill512.empty()) GTEST_SKIP() << "udfclient is missing or could not fill the 512-byte image";
  UdfOnBytes u(ReadFile(images.fill512), 512);
  // The block size must be recognised as 512 and not the 2048 of optical discs, since every block
  // number is scaled by it.
  EXPECT_EQ(u.drive->Volume().BlockSize(), 512u);
  EXPECT_EQ(TreeOf(u), HostTree(images.dir + "/fill512"));
  if (HaveTools({"7zz"})) {
    std::map<std::string, uint64_t> expected;
    // Folders are entered as 0, the size WalkTree is expected to report for them. An entry wrongly
    // taken as deleted would differ too, by the "*" before its path.
    for (const auto &[path, item] : SevenZipListing(images.fill512)) expected[path] = item.folder ? 0 : item.size;
    EXPECT_EQ(WalkTree(u.drive->EntryAt(0)), expected);
  }
}

}  // namespace
