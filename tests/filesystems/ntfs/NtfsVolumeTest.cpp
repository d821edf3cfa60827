// The MFT layer on volumes made by mkntfs, ntfscp and ntfs-3g, with The Sleuth Kit
// (fls, icat) as the oracle for names and bytes.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "kernel/filesystems/ntfs/NtfsFolderIndex.h"
#include "kernel/core/CKString.h"
#include "tests/filesystems/ntfs/NtfsImages.h"

using namespace tw::test;

namespace {

// Checks mounting, folder walking, stream reading, record checks and run decoding. The image tests
// skip when GetNtfsImage has no usable volume, and mount before they read. There fls supplies a
// record number and attribute id, ReadAttribute reads that attribute through NtfsVolume, and Icat
// gives the bytes to compare. The damage tests patch copies of raw record 5 and hand the result of
// CheckRecord to OpenCheckedRecord. The run list test works on literal bytes and needs no image.
std::vector<std::u16string> RootNames(NtfsVolume &v) {
  std::vector<std::u16string> names;
  sNtfsRecord root;
  EXPECT_EQ(v.OpenRecord(5, kOpenStrict, root), 0);
  EXPECT_TRUE(WalkFolderIndex(v, root, [&](const sIndexEntry &e) {
    // The name follows 66 fixed bytes, so keys no longer than that are passed over. Byte 64 is the
    // name length in characters and byte 65 the namespace; 2 is a DOS short name, which would list
    // a file a second time.
    if (e.key.size() > 66 && e.key.U8Or(65) != 2) names.push_back(ReadName(e.key, 66, e.key.U8Or(64)));
    return true;
  }));
  return names;
}

// Takes the first attribute with this type and id. Callers must look at err: an empty vector is
// also the right answer for an empty stream, and a failed ReadStream still returns a full-sized
// buffer.
std::vector<uint8_t> ReadAttribute(NtfsVolume &v, u32 record, u32 type, u16 id, u16 &err) {
  sNtfsRecord r;
  err = v.OpenRecord(record, 0, r);
  if (err) return {};
  for (const sFAttribute &a : r.attributes) {
    if (a.type != type || a.id != id) continue;
    sNtfsStream s = sNtfsStream::From(a, record);
    std::vector<uint8_t> bytes(size_t(s.dataSize));
    err = v.ReadStream(s, 0, s.dataSize, bytes.data());
    return bytes;
  }
  err = kErrFileNotFound;
  return {};
}

std::string Utf8(const std::u16string &s) { return Utf16ToUtf8(s); }

class NtfsClusterSizes : public ::testing::TestWithParam<unsigned> {};

TEST_P(NtfsClusterSizes, MountsBothCopiesListsRootAndReadsData) {
  const NtfsImage &img = GetNtfsImage(GetParam(), "plain");
  if (!img.ok) GTEST_SKIP() << img.skipReason;
  FileSectorSource source(img.volume);
  NtfsGeometry g = GeometryOfImage(img.volume);
  EXPECT_EQ(g.bytesPerCluster, GetParam());
  // A new NtfsVolume for each copy keeps state from mounting copy 1 out of the check of copy 2.
  for (int copy : {1, 2}) {
    NtfsVolume v(source, g);
    ASSERT_TRUE(v.Mount(copy)) << "copy " << copy;
    EXPECT_EQ(Utf8(v.Label()), "TwNtfs");
    EXPECT_EQ(v.VersionMajor(), 3);
    EXPECT_EQ(v.VersionMinor(), 1);
    EXPECT_GE(v.RecordCount(), 16u);
    EXPECT_GT(v.FreeClusters(), 0u);
    EXPECT_LT(v.FreeClusters(), g.totalClusters);
    EXPECT_EQ(v.BitmapBytes(), g.totalClusters / 8);
    auto names = RootNames(v);
    EXPECT_NE(std::find(names.begin(), names.end(), u"hello.txt"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"data.bin"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"$MFT"), names.end());
  }
  // Every file ntfscp wrote reads back as The Sleuth Kit reads it.
  NtfsVolume v(source, g);
  ASSERT_TRUE(v.Mount(1));
  CommandResult fls = tw::test::Run("fls -p " + Quote(img.volume));
  // A line such as r/r 64-128-2, a colon, a tab and hello.txt gives record 64 and attribute id 2;
  // 128 is type 0x80, the data attribute.
  std::regex line(R"(r/r (\d+)-128-(\d+):\t(hello\.txt|data\.bin))");
  int seen = 0;
  std::istringstream in(fls.out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    u16 err = 0;
    auto bytes = ReadAttribute(v, u32(std::stoul(m[1])), 0x80, u16(std::stoul(m[2])), err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(bytes, Icat(img.volume, std::string(m[1]) + "-128-" + std::string(m[2]))) << l;
    ++seen;
  }
  // Without this count, fls output that matched no line would let the test pass with nothing
  // compared.
  EXPECT_EQ(seen, 2);
}

// At 512 bytes a 1024-byte record spans two clusters, while at 65536 one cluster has room for 64
// of them.
INSTANTIATE_TEST_SUITE_P(Mkntfs, NtfsClusterSizes, ::testing::Values(512u, 1024u, 2048u, 4096u, 8192u, 65536u));

// Every data stream The Sleuth Kit lists (compressed, sparse, named, in records with
// attribute lists) reads back byte for byte.
TEST(NtfsVolume, EveryStreamMatchesIcat) {
  for (unsigned cluster : {4096u, 1024u}) {
    const NtfsImage &img = GetNtfsImage(cluster, "rich");
    if (!img.ok) GTEST_SKIP() << img.skipReason;
    FileSectorSource source(img.volume);
    NtfsVolume v(source, GeometryOfImage(img.volume));
    ASSERT_TRUE(v.Mount(1));
    CommandResult fls = tw::test::Run("fls -r -p " + Quote(img.volume));
    std::regex line(R"(r/r (\d+)-128-(\d+):\t(.*))");
    int seen = 0;
    std::istringstream in(fls.out);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (!std::regex_search(l, m, line) || std::string(m[3]).rfind("$", 0) == 0) continue;
      // The hundreds of tiny files of wide/ and links/ add time, not cover.
      std::string path = m[3];
      // Attribute ids repeat across the records of ms.bin; its streams are checked by name
      // in the drive tests.
      if (path.rfind("ms.bin:", 0) == 0) continue;
      // At 1 KiB clusters only the compressed and sparse files add cover (unit sizing).
      if (cluster != 4096 && path.rfind("packed/", 0) != 0 && path.rfind("sparse", 0) != 0) continue;
      // Under wide/ only paths containing _1. are read, as a sample.
      if (path.find("links/") != std::string::npos || (path.find("wide/") != std::string::npos && path.find("_1.") == std::string::npos)) continue;
      u16 err = 0;
      auto bytes = ReadAttribute(v, u32(std::stoul(m[1])), 0x80, u16(std::stoul(m[2])), err);
      EXPECT_EQ(err, 0) << l;
      EXPECT_TRUE(bytes == Icat(img.volume, std::string(m[1]) + "-128-" + std::string(m[2])))
          << l << " (" << cluster << "-byte clusters)";
      ++seen;
    }
    EXPECT_GT(seen, 4);
  }
}

// Reads one record of a real volume raw, for byte-level damage.
struct RawRecord {
  std::vector<u8> bytes;
};

class NtfsRecordDamage : public ::testing::Test {
protected:
  void SetUp() override {
    const NtfsImage &img = GetNtfsImage(4096, "plain");
    if (!img.ok) GTEST_SKIP() << img.skipReason;
    source_ = std::make_unique<FileSectorSource>(img.volume);
    volume_ = std::make_unique<NtfsVolume>(*source_, GeometryOfImage(img.volume));
    ASSERT_TRUE(volume_->Mount(1));
    root_.assign(1024, 0);
    ASSERT_EQ(volume_->ReadRecordRaw(5, root_.data()), 0);
  }
  // Declared before volume_ and so destroyed after it, because volume_ is built on this source.
  std::unique_ptr<FileSectorSource> source_;
  std::unique_ptr<NtfsVolume> volume_;
  std::vector<u8> root_;
};

// Fields are stored low byte first. Bytes 28 and 29 make the allocated size 0x0800, or 2048 for a
// 1024-byte record; the used size becomes 65535; the first attribute offset becomes 0x3C, which is
// 60 and not a multiple of 8.
TEST_F(NtfsRecordDamage, StatusBitsForDamagedHeaders) {
  struct Case {
    const char *what;
    void (*damage)(std::vector<u8> &);
    u16 status;
    bool readable;
  } cases[] = {
      {"sound", [](std::vector<u8> &) {}, 0, true},
      {"check value", [](std::vector<u8> &b) { b[510] ^= 0xFF; }, kRecSequenceMismatch, true},
      {"BAAD", [](std::vector<u8> &b) { std::memcpy(b.data(), "BAAD", 4); }, kRecBaad, true},
      {"signature", [](std::vector<u8> &b) { std::memcpy(b.data(), "XXXX", 4); }, kRecSignatureBad, false},
      {"allocated", [](std::vector<u8> &b) { b[28] = 0; b[29] = 8; }, kRecAllocatedBad, false},
      {"used size", [](std::vector<u8> &b) { b[24] = 0xFF; b[25] = 0xFF; }, kRecUsedSizeBad, true},
      {"not in use", [](std::vector<u8> &b) { b[22] &= ~1; }, kRecNotInUse, true},
      {"array count", [](std::vector<u8> &b) { b[6] = 9; }, kRecSequenceArrayBad, true},
      {"first attribute", [](std::vector<u8> &b) { b[20] = 0x3C; }, kRecFirstAttributeBad, true},
      {"attribute length", [](std::vector<u8> &b) {
         // The attribute's length field lies 4 bytes into it; a low byte of 0x13 makes the length
         // no multiple of 8.
         u16 first = u16(b[20] | b[21] << 8);
         b[first + 4] = 0x13;
       }, kRecAttributeBad | kRecAllocatedBad, true},
  };
  for (const Case &c : cases) {
    // A fresh copy keeps one case's damage out of the next.
    std::vector<u8> b = root_;
    c.damage(b);
    sRecordCheck check = CheckRecord(b.data(), 1024);
    EXPECT_EQ(check.status, c.status) << c.what;
    EXPECT_EQ(check.readable, c.readable) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(check.typeBits & (kHasStandardInformation | kHasFileName | kHasIndexRoot),
                kHasStandardInformation | kHasFileName | kHasIndexRoot);
    }
    // Parsing never fails on a readable record outside strict mode; strict refuses it.
    sNtfsRecord parsed;
    if (c.readable) {
      EXPECT_EQ(volume_->OpenCheckedRecord(5, b.data(), check, 0, parsed), 0) << c.what;
      EXPECT_EQ(volume_->OpenCheckedRecord(5, b.data(), check, kOpenStrict, parsed), c.status ? 13 : 0) << c.what;
    } else {
      EXPECT_EQ(volume_->OpenCheckedRecord(5, b.data(), check, 0, parsed), 13) << c.what;
    }
  }
}

// The base reference at offset 32 is 0 in a base record; a nonzero one marks an extension. The
// refusal comes even without kOpenStrict, and with kErrUnknown instead of the 13 used for damage.
TEST_F(NtfsRecordDamage, ExtensionRecordIsRefusedAsBase) {
  std::vector<u8> b = root_;
  b[32] = 7;  // base reference: record 7
  sRecordCheck check = CheckRecord(b.data(), 1024);
  sNtfsRecord parsed;
  EXPECT_EQ(volume_->OpenCheckedRecord(5, b.data(), check, 0, parsed), kErrUnknown);
}

// In a run's first byte the low digit counts the length bytes and the high digit the offset bytes;
// offsets are signed steps from the last allocated run's start. So 0x11 0x04 0x20 is 4 clusters at
// 0x20, 0x01 0x08 is 8 sparse clusters with no offset, and the next step of 0x10 lands on 0x30. A
// step of 0xF0 is -16, taking 0x40 to 0x30.
TEST(NtfsRunList, DecodesSparseNegativeAndOutsideRuns) {
  struct Case {
    const char *what;
    std::vector<u8> bytes;
    // A run outside the volume keeps its length, with start 0 and kRunUnreadable, so runs after it
    // would keep their VCNs. Steps of 4 and then -16 reach -12, below the volume.
    std::vector<sNtfsRun> runs;
    // False when the bytes end without an end marker or a run is malformed; runs decoded before
    // that point stay in the list.
    bool complete;
  } cases[] = {
      {"one run", {0x21, 0x10, 0x00, 0x01, 0x00}, {{0x100, 0x10, kRunAllocated}}, true},
      {"sparse between", {0x11, 0x04, 0x20, 0x01, 0x08, 0x11, 0x04, 0x10, 0x00},
       {{0x20, 4, kRunAllocated}, {0, 8, kRunSparse}, {0x30, 4, kRunAllocated}}, true},
      {"negative offset", {0x11, 0x02, 0x40, 0x11, 0x02, 0xF0, 0x00}, {{0x40, 2, kRunAllocated}, {0x30, 2, kRunAllocated}}, true},
      {"contiguous merge", {0x11, 0x02, 0x40, 0x11, 0x03, 0x02, 0x00}, {{0x40, 5, kRunAllocated}}, true},
      {"below cluster 0", {0x11, 0x02, 0x04, 0x11, 0x02, 0xF0, 0x00}, {{4, 2, kRunAllocated}, {0, 2, kRunUnreadable}}, true},
      {"past the volume", {0x31, 0x02, 0x00, 0x00, 0x10, 0x00}, {{0, 2, kRunUnreadable}}, true},
      {"run crossing the end", {0x21, 0x20, 0xF0, 0x03, 0x00}, {{0, 0x20, kRunUnreadable}}, true},
      {"length width 7", {0x17, 1, 2, 3, 4, 5, 6, 7, 8}, {}, false},
      {"zero length", {0x11, 0x00, 0x10, 0x00}, {}, false},
      {"cut short", {0x21, 0x10, 0x00}, {}, false},
      {"no end marker", {0x11, 0x01, 0x10}, {{0x10, 1, kRunAllocated}}, false},
      // Two offsets whose sum leaves the 64-bit range: the list ends there.
      {"offset overflow",
       {0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x70, 0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x70, 0x00},
       {{0, 1, kRunUnreadable}},
       false},
  };
  for (const Case &c : cases) {
    NtfsRunList list;
    // The volume has 0x400 clusters here. A run of 0x20 clusters at 0x3F0 would end at 0x410, so
    // the whole run is unreadable, not only its tail.
    EXPECT_EQ(list.Append(ByteView(c.bytes.data(), c.bytes.size()), 0x400), c.complete) << c.what;
    EXPECT_EQ(list.Runs(), c.runs) << c.what;
  }
}

}  // namespace
