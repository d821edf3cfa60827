// Files whose attributes do not fit one MFT record: on a volume whose free space ntfs-3g
// broke into single clusters, a file written here takes hundreds of runs, which must go
// to extension records named by an attribute list; such files (ours and ntfs-3g's) grow,
// shrink and are deleted, judged by ntfsfix, ntfscat, icat, istat and ntfsinfo.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include "kernel/filesystems/CKHandle.h"
#include "tests/filesystems/ntfs/NtfsWriteVolume.h"

using namespace tw::test;

namespace {

#define FRAGMENT_TOOLS "mkntfs", "ntfs-3g", "ntfsfix", "ntfscat", "ntfsinfo", "fls", "icat", "istat", "openssl"

struct Fragmented {
  bool ok = false;
  std::string reason;
  std::string volume;                // made by tests/fixtures/ntfs-fragmented.sh
  std::vector<uint8_t> fragBytes;    // what ntfs-3g wrote to /frag.bin
  std::string crowded;               // the 255-character name of the crowded folder
};

const Fragmented &FragmentedVolume() {
  static TempDir root;
  static const Fragmented made = [] {
    Fragmented f;
    const CommandResult r = Run("bash " + Quote(FixtureScript("ntfs-fragmented.sh")) + " " + Quote(root.path().string()));
    if (r.exitCode == 77) f.reason = "cannot mount NTFS through FUSE here: " + r.err;
    else if (r.exitCode != 0) f.reason = "fixture script failed: " + r.err;
    f.ok = r.exitCode == 0;
    f.volume = root.file("volume.img");
    if (f.ok) f.fragBytes = ReadFile(root.file("frag.bin"));
    if (f.ok) {
      const std::vector<uint8_t> name = ReadFile(root.file("crowded.name"));
      f.crowded.assign(name.begin(), name.end());
      while (!f.crowded.empty() && f.crowded.back() == '\n') f.crowded.pop_back();
    }
    return f;
  }();
  return made;
}

// The free clusters ntfs-3g counts in the volume's bitmap.
long long FreeClusters(const std::string &image) {
  const std::string out = Run("ntfsinfo -m " + Quote(image)).out;
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("Free Clusters:\\s*([0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

// istat's attribute lines and the MFT entries its attribute list names.
struct sIstat {
  bool hasList = false;
  bool allocated = false;
  std::set<std::string> entries;  // "MFT Entry: N" of the list
};

sIstat Istat(const std::string &image, const std::string &inode) {
  sIstat s;
  const std::string out = Run("istat " + Quote(image) + " " + inode).out;
  s.hasList = out.find("$ATTRIBUTE_LIST") != std::string::npos;
  s.allocated = out.find("\nAllocated File") != std::string::npos ||
                out.find("\nAllocated Directory") != std::string::npos;
  const std::regex entry("Type: [0-9]+-[0-9]+\\s+MFT Entry: ([0-9]+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), entry); it != std::sregex_iterator(); ++it)
    s.entries.insert((*it)[1]);
  return s;
}

// The MFT record of a live path (fls names its data attribute too, whose identifier a
// rewrite may change).
std::string RecordOf(Volume &v, const std::string &path) {
  const std::string inode = v.Inode(path);
  return inode.substr(0, inode.find('-'));
}

std::vector<uint8_t> ReadThroughKernel(Volume &v, const char16_t *name, size_t size) {
  v.Load();
  CKEntry *entry = v.d().GetEntry(0)->FindChild(CKString(name), false);
  if (!entry) return {};
  std::unique_ptr<CKHandle> h(entry->Open(0));
  std::vector<uint8_t> read(size);
  if (!h || h->Read(0, u32(read.size()), read.data())) return {};
  return read;
}

u16 Resize(CKDriveNTFS &d, const CKString &path, u64 size) {
  CKOpenFile *file = nullptr;
  if (u16 rc = d.OpenFile(path, file)) return rc;
  const u16 rc = d.SetFileSize(file, size);
  const u16 closed = d.CloseFile(file);
  return rc ? rc : closed;
}

TEST(NtfsExtensionRecords, AFileWrittenIntoScatteredClustersSpreadsOverExtensionRecordsAndGoesAgain) {
  TW_REQUIRE_TOOLS(FRAGMENT_TOOLS);
  const Fragmented &f = FragmentedVolume();
  if (!f.ok) GTEST_SKIP() << f.reason;
  Volume v(f.volume);
  const long long freeBefore = FreeClusters(v.image);
  ASSERT_GT(freeBefore, 400);
  // 350 clusters: nearly all of them single-cluster holes, one run each.
  const std::vector<uint8_t> data = RandomBytes(350 * 4096 - 1000, 11);
  CKDriveNTFS &d = v.d();
  d.BeginAccess();
  ASSERT_EQ(d.Create(Path(u"big.bin"), 0, 0, sDateTime{}, sDateTime{}, sDateTime{}), 0);
  ASSERT_EQ(WriteAll(d, Path(u"big.bin"), data, 65536), 0);
  d.EndAccess();
  ASSERT_EQ(d.LastCommitError(), 0);
  v.Save();
  ASSERT_TRUE(v.Consistent());
  const std::string inode = RecordOf(v, "big.bin");
  ASSERT_NE(inode, "");
  const sIstat spread = Istat(v.image, inode);
  EXPECT_TRUE(spread.hasList);
  EXPECT_GE(spread.entries.size(), 3u);  // the base record and at least two extension records
  EXPECT_EQ(v.Ntfscat("/big.bin"), data);
  EXPECT_EQ(v.Icat(inode), data);
  EXPECT_EQ(ReadThroughKernel(v, u"big.bin", data.size()), data);
  EXPECT_EQ(FreeClusters(v.image), freeBefore - 350);

  // Grown by more scattered clusters in the same records and new ones.
  std::vector<uint8_t> grown = data;
  const std::vector<uint8_t> more = RandomBytes(40 * 4096, 12);
  grown.insert(grown.end(), more.begin(), more.end());
  v.d().BeginAccess();
  ASSERT_EQ(WriteAll(v.d(), Path(u"big.bin"), more, 50000, data.size()), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Save();
  ASSERT_TRUE(v.Consistent());
  EXPECT_EQ(v.Ntfscat("/big.bin"), grown);
  EXPECT_EQ(v.Icat(inode), grown);

  // Deleted: every cluster and every extension record is free again.
  v.d().BeginAccess();
  ASSERT_EQ(v.d().Delete(Path(u"big.bin"), false), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  EXPECT_EQ(v.Inode("big.bin"), "");
  EXPECT_EQ(FreeClusters(v.image), freeBefore);
  for (const std::string &n : Istat(v.image, inode).entries) EXPECT_FALSE(Istat(v.image, n).allocated) << n;
}

// /frag.bin as ntfs-3g spread it: its list is non-resident and its name lives in an
// extension record.
struct sFragCase {
  const char *what;
  long long size;   // new size; -1: deleted
  bool listStays;
};

class NtfsExtensionRecordCases : public ::testing::TestWithParam<sFragCase> {};

TEST_P(NtfsExtensionRecordCases, AFileNtfs3gSpreadOverExtensionRecordsChangesSize) {
  TW_REQUIRE_TOOLS(FRAGMENT_TOOLS);
  const Fragmented &f = FragmentedVolume();
  if (!f.ok) GTEST_SKIP() << f.reason;
  const sFragCase &c = GetParam();
  Volume v(f.volume);
  const std::string inode = RecordOf(v, "frag.bin");
  ASSERT_NE(inode, "");
  const sIstat before = Istat(v.image, inode);
  ASSERT_TRUE(before.hasList);
  const long long freeBefore = FreeClusters(v.image);
  v.d().BeginAccess();
  if (c.size < 0) ASSERT_EQ(v.d().Delete(Path(u"frag.bin"), false), 0);
  else ASSERT_EQ(Resize(v.d(), Path(u"frag.bin"), u64(c.size)), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  const long long clustersBefore = (long long)(f.fragBytes.size() + 4095) / 4096;
  if (c.size < 0) {
    EXPECT_EQ(v.Inode("frag.bin"), "");
    // Its data clusters and the cluster of its list.
    EXPECT_EQ(FreeClusters(v.image), freeBefore + clustersBefore + 1);
    for (const std::string &n : before.entries) EXPECT_FALSE(Istat(v.image, n).allocated) << n;
    return;
  }
  std::vector<uint8_t> expected = f.fragBytes;
  expected.resize(size_t(c.size), 0);
  EXPECT_EQ(v.Ntfscat("/frag.bin"), expected);
  EXPECT_EQ(v.Icat(inode), expected);
  EXPECT_EQ(ReadThroughKernel(v, u"frag.bin", expected.size()), expected);
  const sIstat after = Istat(v.image, inode);
  EXPECT_EQ(after.hasList, c.listStays);
  // The list was written resident, so its cluster is free.
  const long long clustersAfter = (c.size + 4095) / 4096;
  EXPECT_EQ(FreeClusters(v.image), freeBefore + clustersBefore - clustersAfter + 1);
  // Extension records it no longer needs are free.
  for (const std::string &n : before.entries) {
    if (n != inode && !after.entries.count(n)) {
      EXPECT_FALSE(Istat(v.image, n).allocated) << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, NtfsExtensionRecordCases,
                         ::testing::Values(sFragCase{"grown", 300 * 4096 + 90000, true},
                                           sFragCase{"shrunk", 250 * 4096 + 7, true},
                                           sFragCase{"truncated to one record", 3000, false},
                                           sFragCase{"deleted", -1, false}),
                         [](const auto &info) {
                           std::string s = info.param.what;
                           for (char &ch : s)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return s;
                         });

// An extension record that does not say it belongs to the file, or that lacks a piece
// the list names: nothing that changes the file's records is attempted, nothing written.
struct sDamage {
  const char *what;
  size_t offset;  // in the extension record; from its first attribute when `inAttribute`
  bool inAttribute;
  uint16_t value;
};

class NtfsExtensionRecordDamage : public ::testing::TestWithParam<sDamage> {};

TEST_P(NtfsExtensionRecordDamage, AFileWhosePiecesDoNotAddUpIsLeftAlone) {
  TW_REQUIRE_TOOLS(FRAGMENT_TOOLS);
  const Fragmented &f = FragmentedVolume();
  if (!f.ok) GTEST_SKIP() << f.reason;
  const sDamage &c = GetParam();
  Volume v(f.volume);
  const std::string inode = RecordOf(v, "frag.bin");
  const u32 base = u32(std::stoul(inode));
  // The extension record holding the data's second piece, found by its header.
  std::vector<uint8_t> bytes = ReadFile(v.image);
  size_t at = std::string::npos;
  for (const std::string &n : Istat(v.image, inode).entries) {
    if (n == inode) continue;
    for (size_t o = 0; o + 1024 <= bytes.size(); o += 1024) {
      const ByteView r(bytes.data() + o, 1024);
      if (std::memcmp(r.data(), "FILE", 4) == 0 && r.U32Or(44) == std::stoul(n) && u32(r.U64Or(32)) == base &&
          r.U32Or(r.U16Or(20)) == 0x80)
        at = o;
    }
  }
  ASSERT_NE(at, std::string::npos);
  const size_t where = at + (c.inAttribute ? ByteView(bytes.data() + at, 1024).U16Or(20) : 0) + c.offset;
  bytes[where] = uint8_t(c.value), bytes[where + 1] = uint8_t(c.value >> 8);
  WriteFile(v.image, bytes);
  v.Load();
  const std::vector<uint8_t> before = v.sectors->Bytes();
  v.d().BeginAccess();
  EXPECT_EQ(Resize(v.d(), Path(u"frag.bin"), 100 * 4096), kErrInvalidData);
  EXPECT_EQ(Resize(v.d(), Path(u"frag.bin"), 400 * 4096), kErrInvalidData);
  EXPECT_EQ(v.d().Delete(Path(u"frag.bin"), false), kErrInvalidData);
  v.d().EndAccess();
  EXPECT_EQ(v.sectors->Bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Damage, NtfsExtensionRecordDamage,
                         ::testing::Values(sDamage{"base_reference_elsewhere", 32, false, 5},
                                           sDamage{"piece_under_another_identifier", 14, true, 0x4242}),
                         [](const auto &info) { return std::string(info.param.what); });

// The folder's long and DOS names leave its record too little room to take its index
// into blocks: they move to an extension record, and the index stays in the base record.
TEST(NtfsExtensionRecords, AFolderWhoseNamesFillItsRecordStillTakesItsIndexIntoBlocks) {
  TW_REQUIRE_TOOLS(FRAGMENT_TOOLS, "ntfsls");
  const Fragmented &f = FragmentedVolume();
  if (!f.ok) GTEST_SKIP() << f.reason;
  ASSERT_EQ(f.crowded.size(), 255u);
  Volume v(f.volume);
  const std::string folder = RecordOf(v, f.crowded);
  ASSERT_NE(folder, "");
  EXPECT_FALSE(Istat(v.image, folder).hasList);
  const std::u16string crowded(f.crowded.begin(), f.crowded.end());
  constexpr int kFiles = 40;
  auto nameOf = [](int i) { return "a file with a fairly long name, number " + std::to_string(i) + ".txt"; };
  auto contentOf = [](int i) {
    const std::string text = "file " + std::to_string(i) + "\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  const sDateTime now = sDateTime::Now();
  v.d().BeginAccess();
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = nameOf(i);
    const CKString path = Path((crowded + u"\\" + std::u16string(name.begin(), name.end())).c_str());
    ASSERT_EQ(v.d().Create(path, 0, 0, now, now, now), 0) << i;
    ASSERT_EQ(WriteAll(v.d(), path, contentOf(i), 64), 0) << i;
  }
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Save();
  ASSERT_TRUE(v.Consistent());
  const sIstat after = Istat(v.image, folder);
  EXPECT_TRUE(after.hasList);
  EXPECT_EQ(after.entries.size(), 2u);  // the base record and one extension record
  const std::string stat = tw::test::Run("istat " + Quote(v.image) + " " + folder).out;
  EXPECT_NE(stat.find("$INDEX_ALLOCATION"), std::string::npos);
  EXPECT_NE(stat.find("CROWDED"), std::string::npos);  // both names still there
  // Every name listed by ntfs-3g's tools and The Sleuth Kit, every file's bytes read back.
  const std::string ls = v.Ls("/" + f.crowded), fls = v.Fls();
  std::map<std::string, std::string> records;  // path -> MFT record, from fls's "r/r 70-128-2:\tpath"
  for (const std::string &line : Volume::Split(fls)) {
    const size_t space = line.find(' '), tab = line.find('\t');
    if (space != std::string::npos && tab != std::string::npos && line.find('*') == std::string::npos)
      records[line.substr(tab + 1)] = line.substr(space + 1, line.find('-', space) - space - 1);
  }
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_NE(ls.find(nameOf(i)), std::string::npos) << i;
    const std::string path = f.crowded + "/" + nameOf(i);
    ASSERT_TRUE(records.count(path)) << i;
    EXPECT_EQ(v.Icat(records[path]), contentOf(i)) << i;
    if (i % 8 == 0) {
      EXPECT_EQ(v.Ntfscat("/" + path), contentOf(i)) << i;
    }
  }
  // The folder is found and read by its long name and by its DOS name.
  EXPECT_NE(v.Ls("/CROWDED").find(nameOf(7)), std::string::npos);

  // One more name goes in and one goes out of the index the moved record left behind.
  v.d().BeginAccess();
  const std::string gone = nameOf(3);
  ASSERT_EQ(v.d().Delete(Path((crowded + u"\\" + std::u16string(gone.begin(), gone.end())).c_str()), false), 0);
  ASSERT_EQ(v.d().Create(Path((crowded + u"\\late.txt").c_str()), 0, 0, now, now, now), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  const std::string relisted = v.Ls("/" + f.crowded);
  EXPECT_EQ(relisted.find(gone), std::string::npos);
  EXPECT_NE(relisted.find("late.txt"), std::string::npos);
  EXPECT_NE(relisted.find(nameOf(4)), std::string::npos);
}

// The crowded folder's first name already moves its names out; emptied again, the
// folder is deleted with its extension record.
TEST(NtfsExtensionRecords, AnEmptiedFolderWithAnExtensionRecordIsDeletedWhole) {
  TW_REQUIRE_TOOLS(FRAGMENT_TOOLS);
  const Fragmented &f = FragmentedVolume();
  if (!f.ok) GTEST_SKIP() << f.reason;
  Volume v(f.volume);
  const std::string folder = RecordOf(v, f.crowded);
  ASSERT_NE(folder, "");
  const std::u16string crowded(f.crowded.begin(), f.crowded.end());
  const CKString inside = Path((crowded + u"\\only.txt").c_str());
  const sDateTime now = sDateTime::Now();
  v.d().BeginAccess();
  ASSERT_EQ(v.d().Create(inside, 0, 0, now, now, now), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Save();
  ASSERT_TRUE(v.Consistent());
  const sIstat spread = Istat(v.image, folder);
  ASSERT_TRUE(spread.hasList);
  ASSERT_EQ(spread.entries.size(), 2u);

  v.d().BeginAccess();
  EXPECT_EQ(v.d().Delete(Path(crowded.c_str()), true), kErrDirNotEmpty);
  ASSERT_EQ(v.d().Delete(inside, false), 0);
  ASSERT_EQ(v.d().Delete(Path(crowded.c_str()), true), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  EXPECT_EQ(v.Inode(f.crowded), "");
  EXPECT_EQ(v.Ls("/").find("crowded"), std::string::npos);
  for (const std::string &n : spread.entries) EXPECT_FALSE(Istat(v.image, n).allocated) << n;
}

}  // namespace
