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

using namespace tw::test;

namespace {

#define REQUIRE_UDF_IMAGES()                                       \
  const UdfImages &images = GetUdfImages();                        \
  if (!images.ok) GTEST_SKIP() << images.skipReason

// udfclient's name for the one volume of an image ("set:volume:logical:fileset").
std::string UdfclientVolume(const std::string &image, int blockSize) {
  const CommandResult r = tw::test::Run("printf 'ls\\nquit\\n' | timeout 60 udfclient -b " + std::to_string(blockSize) + " " +
                                        Quote(image) + " 2>/dev/null");
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("drwx", 0) == 0) return line.substr(line.find_last_of(' ') + 1);
  return {};
}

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
  ASSERT_EQ(U32At(bytes, tables[0] * block + 56), 0xFFFFFFFFu) << "an unused entry";
  std::memcpy(&bytes[spare * block], &bytes[start * block], packet * block);
  std::fill(bytes.begin() + long(start * block), bytes.begin() + long((start + packet) * block), 0);
  for (size_t t = 0; t < 2; ++t) {
    const size_t at = tables[t] * block;
    if (t == 1 || c.inFirstTable) PutU32(bytes, at + 56, 0);
    if (t == 1 && c.newerSecond) PutU32(bytes, at + 52, U32At(bytes, at + 52) + 1);
    ResealDescriptor(bytes, at);
    if (t == 0 && c.spoilFirst) bytes[at + 4] ^= 0x40;
  }
  UdfOnBytes u(std::move(bytes), 2048);
  EXPECT_EQ(TreeOf(u), want);
  EXPECT_EQ(u.drive->GetLabel().ToUtf8(), "TwSpar");
  CKEntry *b = FindPath(*u.drive, "d1/b.bin");
  ASSERT_NE(b, nullptr);
  tVECTOR<u64> starts, lengths;
  ASSERT_TRUE(b->GetExtents(0, starts, lengths));
  ASSERT_GT(starts.Count(), 1u);
  EXPECT_GE(starts.Get(0), spare) << "its head is read where the packet went";
  EXPECT_LT(starts.Get(0), spare + packet);
}

INSTANTIATE_TEST_SUITE_P(Cases, UdfSparing,
                         ::testing::Values(SparingCase{"both_tables", true, false, false},
                                           SparingCase{"newer_table_holds", false, true, false},
                                           SparingCase{"spoilt_table_passed_over", false, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ----------------------------------------------------------------- virtual partition

struct sFileEntryPlace {
  bool extended;
  size_t ea, adLength, data;  // offsets of the lengths and of the descriptor area
};
sFileEntryPlace PlaceOf(const std::vector<uint8_t> &b, size_t at) {
  const bool extended = U16At(b, at) == 266;
  return {extended, at + (extended ? 208u : 168u), at + (extended ? 212u : 172u), at + (extended ? 216u : 176u)};
}

// Replaces the embedded data of the file entry at `at`, its lengths and its CRC.
void SetEmbedded(std::vector<uint8_t> &b, size_t at, const std::vector<uint8_t> &data, size_t block) {
  const sFileEntryPlace p = PlaceOf(b, at);
  const size_t area = p.data + U32At(b, p.ea);
  ASSERT_LE(area + data.size(), at + block);
  std::fill(b.begin() + long(area), b.begin() + long(at + block), 0);
  std::copy(data.begin(), data.end(), b.begin() + long(area));
  PutU32(b, p.adLength, uint32_t(data.size()));
  PutU32(b, at + 56, uint32_t(data.size()));
  PutU32(b, at + 60, 0);
  PutU16(b, at + 10, uint16_t(area + data.size() - at - 16));
  ResealDescriptor(b, at);
}
std::vector<uint8_t> Embedded(const std::vector<uint8_t> &b, size_t at) {
  const sFileEntryPlace p = PlaceOf(b, at);
  const size_t area = p.data + U32At(b, p.ea);
  return std::vector<uint8_t>(b.begin() + long(area), b.begin() + long(area + U32At(b, p.adLength)));
}

// A file identifier naming `name` at (partition reference, block), recorded in the
// directory whose file entry is at virtual block `directory`.
std::vector<uint8_t> Identifier(const std::string &name, uint16_t version, uint32_t directory, uint32_t block,
                                uint16_t partition) {
  std::vector<uint8_t> f(38 + name.size() + 1, 0);
  f.resize((f.size() + 3) & ~size_t(3), 0);
  PutU16(f, 0, 257);
  PutU16(f, 2, version);
  PutU32(f, 12, directory);
  PutU16(f, 10, uint16_t(f.size() - 16));
  PutU16(f, 16, 1);
  f[19] = uint8_t(name.size() + 1);
  PutU32(f, 20, 2048);
  PutU32(f, 24, block);
  PutU16(f, 28, partition);
  f[38] = 8;
  std::memcpy(&f[39], name.data(), name.size());
  ResealDescriptor(f, 0);
  return f;
}

// Appends a session to a write-once disc the way a packet writer does: the new file's
// entry, a new root entry that names it, and a new virtual allocation table that maps
// the root's virtual block to the new entry, all after what was recorded.
std::vector<uint8_t> AppendSession(const std::vector<uint8_t> &disc, uint32_t start, const std::string &name,
                                   const std::string &text) {
  const size_t block = 2048;
  std::vector<uint8_t> b = disc;
  const size_t blocks = b.size() / block;
  const size_t vatAt = (blocks - 1) * block;
  const uint32_t vatBlock = uint32_t(blocks - 1 - start);
  const bool form200 = b[vatAt + 27] == 248;
  std::vector<uint8_t> vat = Embedded(b, vatAt);
  const size_t first = form200 ? U16At(vat, 0) : 0, end = form200 ? vat.size() : vat.size() - 36;
  const uint32_t root = 1, rootPhysical = U32At(vat, first + 4 * root);
  const uint32_t fresh = uint32_t((end - first) / 4);  // the new file's virtual block
  b.resize(b.size() + 3 * block, 0);
  const size_t fileAt = (blocks)*block, rootAt = (blocks + 1) * block, newVatAt = (blocks + 2) * block;
  const uint16_t version = U16At(b, vatAt + 2);

  // The file: a copy of the root's entry made a file with its text embedded.
  std::copy_n(b.begin() + long((start + rootPhysical) * block), block, b.begin() + long(fileAt));
  PutU32(b, fileAt + 12, fresh);
  b[fileAt + 27] = 5;
  SetEmbedded(b, fileAt, std::vector<uint8_t>(text.begin(), text.end()), block);

  std::copy_n(b.begin() + long((start + rootPhysical) * block), block, b.begin() + long(rootAt));
  std::vector<uint8_t> dir = Embedded(b, rootAt);
  const std::vector<uint8_t> id = Identifier(name, version, root, fresh, 1);
  dir.insert(dir.end(), id.begin(), id.end());
  SetEmbedded(b, rootAt, dir, block);

  std::copy_n(b.begin() + long(vatAt), block, b.begin() + long(newVatAt));
  PutU32(b, newVatAt + 12, vatBlock + 3);
  std::vector<uint8_t> entries(4);
  PutU32(entries, 0, vatBlock + 1);
  PutU32(vat, first + 4 * root, vatBlock + 2);
  vat.insert(vat.begin() + long(end), entries.begin(), entries.end());
  // The previous table's place: in the 2.00 header, or after the 1.50 form's name.
  if (form200) {
    PutU32(vat, 132, vatBlock);
  } else {
    PutU32(vat, vat.size() - 4, vatBlock);
  }
  SetEmbedded(b, newVatAt, vat, block);
  return b;
}

class UdfVirtual : public ::testing::TestWithParam<const char *> {};

TEST_P(UdfVirtual, LastTableOfAWriteOnceDiscHolds) {
  REQUIRE_UDF_IMAGES();
  const std::string form = GetParam();
  const std::string image = form == "1.50" ? images.vat150 : images.vat200;
  const std::vector<uint8_t> disc = ReadFile(image);
  uint32_t start = 0;
  {
    UdfOnBytes u(disc, 2048);
    ASSERT_EQ(u.drive->FileSystem(), fsUDF);
    EXPECT_EQ(u.drive->GetLabel().ToUtf8(), form == "1.50" ? "TwVat150" : "TwVat200");
    const UdfVolume &v = u.drive->Volume();
    ASSERT_EQ(v.Partitions().size(), 2u);
    EXPECT_EQ(v.Partitions()[1].kind, eUdfMapKind::Virtual);
    EXPECT_EQ(v.FilePartition(), 1);
    EXPECT_EQ(v.Partitions()[1].vat.size(), 2u) << "the file set and the root";
    EXPECT_TRUE(u.drive->EntryAt(0)->IsFolder());
    EXPECT_TRUE(TreeOf(u).empty()) << "mkudffs leaves the disc empty";
    start = v.Partitions()[0].start;
  }
  const std::vector<uint8_t> appended = AppendSession(disc, start, "added.txt", "written later\n");
  UdfOnBytes u(appended, 2048);
  const auto tree = TreeOf(u);
  ASSERT_EQ(tree.size(), 1u);
  ASSERT_TRUE(tree.count("added.txt"));
  EXPECT_EQ(std::string(tree.at("added.txt").begin(), tree.at("added.txt").end()), "written later\n");
  EXPECT_EQ(u.drive->Volume().Partitions()[1].vat.size(), 3u);

  // An outside reader agrees that the appended disc holds the file.
  if (HaveTools({"udfclient"})) {
    TempDir tmp;
    const std::string copy = tmp.file("appended.img");
    WriteFile(copy, appended);
    const std::string volume = UdfclientVolume(copy, 2048);
    ASSERT_FALSE(volume.empty());
    const CommandResult r = tw::test::Run("printf 'cd \"" + volume + "\"\\nls\\nquit\\n' | timeout 60 udfclient -b 2048 " +
                                          Quote(copy) + " 2>&1");
    EXPECT_NE(r.out.find("added.txt"), std::string::npos) << r.out;
  }

  // The earlier table no longer counts: the disc read with its last session cut off
  // shows the empty root again.
  std::vector<uint8_t> cut(appended.begin(), appended.end() - 2048);
  UdfOnBytes older(std::move(cut), 2048);
  EXPECT_TRUE(TreeOf(older).empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, UdfVirtual, ::testing::Values("1.50", "2.00"),
                         [](const auto &info) { return std::string(info.param) == "1.50" ? "vat_1_50" : "vat_2_00"; });

// ---------------------------------------------------------------- metadata partition

// A UDF 2.50 metadata partition made of a filled volume: the file set, the file
// entries and the directories are addressed through a metadata file (over the whole
// partition, so blocks keep their numbers) and a mirror file (over a copy of the used
// part, elsewhere); file data stays in the partition itself.
struct MetadataImage {
  std::vector<uint8_t> bytes;
  size_t block = 0;
  uint32_t start = 0, mainFile = 0, mirrorFile = 0, mirrorCopy = 0, used = 0;
};

MetadataImage MakeMetadataVolume(const std::vector<uint8_t> &filled, size_t block) {
  MetadataImage m;
  m.bytes = filled;
  m.block = block;
  std::vector<uint8_t> &b = m.bytes;
  uint32_t length = 0, fileSet = 0;
  uint16_t version = 0;
  {
    UdfOnBytes u(filled, uint32_t(block));
    const UdfVolume &v = u.drive->Volume();
    m.start = v.Partitions().at(0).start;
    length = v.Partitions().at(0).length;
    fileSet = v.FileSetBlock();
    version = v.DescriptorVersion();
  }
  const size_t anchor = 256 * block;
  for (size_t pointer : {size_t(16), size_t(24)}) {
    const uint32_t first = U32At(b, anchor + pointer + 4), count = U32At(b, anchor + pointer) / uint32_t(block);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = (first + i) * block;
      if (U16At(b, at) != 6) continue;
      PutU32(b, at + 264, 6 + 64);
      PutU32(b, at + 268, 2);
      const size_t map = at + 440 + 6;
      std::fill(b.begin() + long(map), b.begin() + long(map + 64), 0);
      b[map] = 2;
      b[map + 1] = 64;
      std::memcpy(&b[map + 5], "*UDF Metadata Partition", 23);
      PutU16(b, map + 28, 0x0250);
      PutU16(b, map + 36, 1);
      PutU16(b, map + 38, U16At(b, at + 440 + 4));
      PutU32(b, map + 48, 0xFFFFFFFF);
      PutU32(b, map + 52, 32);
      PutU16(b, map + 56, 1);
      PutU16(b, at + 256, 1);  // the file set lies in the metadata partition
      PutU16(b, at + 10, uint16_t(440 + 70 - 16));
      m.mainFile = map;  // the places are written below, once known
    }
  }
  // Every identifier and the file set point into the metadata partition now.
  const size_t from = size_t(m.start) * block, to = size_t(m.start + length) * block;
  PutU16(b, from + fileSet * block + 408, 1);
  ResealDescriptor(b, from + fileSet * block);
  for (size_t at = from; at + 38 < to; at += 4) {
    if (U16At(b, at) != 257 || U16At(b, at + 2) != version) continue;
    uint8_t sum = 0;
    for (size_t i = 0; i < 16; ++i)
      if (i != 4) sum = uint8_t(sum + b[at + i]);
    if (sum != b[at + 4]) continue;
    PutU16(b, at + 28, 1);
    ResealDescriptor(b, at);
  }
  for (size_t at = from; at < to; at += block) {
    const uint16_t id = U16At(b, at);
    if ((id == 261 || id == 266) && U16At(b, at + 2) == version) ResealDescriptor(b, at);
  }
  uint32_t used = 0;
  for (uint32_t k = 0; k < length; ++k) {
    const auto first = b.begin() + long(from + k * block);
    if (std::any_of(first, first + long(block), [](uint8_t x) { return x != 0; })) used = k + 1;
  }
  m.used = used;
  m.mirrorCopy = used + 8;
  m.mainFile = m.mirrorCopy + used + 1;
  m.mirrorFile = m.mainFile + 1;
  if (m.mirrorFile >= length) return MetadataImage();
  std::copy_n(b.begin() + long(from), used * block, b.begin() + long(from + m.mirrorCopy * block));
  auto fileEntry = [&](uint32_t place, uint8_t type, uint32_t bytes, uint32_t position) {
    const size_t at = from + place * block;
    std::fill(b.begin() + long(at), b.begin() + long(at + block), 0);
    PutU16(b, at, 261);
    PutU16(b, at + 2, version);
    PutU32(b, at + 12, place);
    PutU16(b, at + 16 + 4, 4);  // strategy 4
    PutU16(b, at + 16 + 8, 1);
    b[at + 27] = type;
    PutU32(b, at + 56, bytes);
    PutU32(b, at + 172, 8);
    PutU32(b, at + 176, bytes);
    PutU32(b, at + 180, position);
    PutU16(b, at + 10, 176 + 8 - 16);
    ResealDescriptor(b, at);
  };
  fileEntry(m.mainFile, 250, uint32_t(used * block), 0);
  fileEntry(m.mirrorFile, 251, uint32_t(used * block), m.mirrorCopy);
  for (size_t pointer : {size_t(16), size_t(24)}) {
    const uint32_t first = U32At(b, anchor + pointer + 4), count = U32At(b, anchor + pointer) / uint32_t(block);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = (first + i) * block;
      if (U16At(b, at) != 6) continue;
      PutU32(b, at + 440 + 6 + 40, m.mainFile);
      PutU32(b, at + 440 + 6 + 44, m.mirrorFile);
      ResealDescriptor(b, at);
    }
  }
  return m;
}

struct MetadataCase {
  const char *name;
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
    UdfOnBytes clean(b, 512);
    const UdfVolume &v = clean.drive->Volume();
    ASSERT_EQ(v.Partitions().size(), 2u);
    ASSERT_EQ(v.Partitions()[1].kind, eUdfMapKind::Metadata);
    EXPECT_EQ(v.FilePartition(), 1);
    EXPECT_EQ(v.Copies(1), 2);
    root = static_cast<CKEntryUDF *>(clean.drive->EntryAt(0))->Icb();
    EXPECT_EQ(static_cast<CKEntryUDF *>(clean.drive->EntryAt(0))->IcbPartition(), 1);
  }
  if (c.spoilMainFile) b[from + m.mainFile * m.block + 100] ^= 0x5A;
  if (c.spoilMirrorFile) b[from + m.mirrorFile * m.block + 100] ^= 0x5A;
  if (c.spoilRootInMain) b[from + root * m.block + 20] ^= 0x5A;
  UdfOnBytes u(b, 512);
  ASSERT_EQ(u.drive->FileSystem(), fsUDF);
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
    UdfOnBytes again(b, 512);
    CKMemoryRecordStream in(record.Bytes());
    ASSERT_TRUE(again.drive->Load(in));
    auto *leaf = static_cast<CKEntryUDF *>(FindPath(*again.drive, "docs/nested/leaf.txt"));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->IcbPartition(), 1);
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
    const CommandResult r = tw::test::Run("cd " + Quote(out) + " && printf 'cd \"" + volume +
                                          "\"\\nmget readme.txt docs data empty\\nquit\\n' | timeout 60 udfclient -b 512 " +
                                          Quote(image) + " 2>&1");
    EXPECT_EQ(HostTree(out), want) << r.out.substr(0, 4000);
  }
}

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
  EXPECT_EQ(u.drive->Volume().BlockSize(), 512u);
  EXPECT_EQ(TreeOf(u), HostTree(images.dir + "/fill512"));
  if (HaveTools({"7zz"})) {
    std::map<std::string, uint64_t> expected;
    for (const auto &[path, item] : SevenZipListing(images.fill512)) expected[path] = item.folder ? 0 : item.size;
    EXPECT_EQ(WalkTree(u.drive->EntryAt(0)), expected);
  }
}

}  // namespace
