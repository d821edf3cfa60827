// Folder indexes that lose their names, on volumes made by mkntfs: every shape a removal
// meets (a leaf that empties beside a neighbour with keys to spare or without, a key of
// an inner node, a root left with one child) must leave an index that ntfsfix, ntfs-3g
// (its lister and a mount that looks each name up through the tree) and The Sleuth Kit
// read as the program does, and the blocks that empty must be given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "kernel/core/CKFile.h"
#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "kernel/filesystems/ntfs/NtfsIndex.h"
#include "tests/filesystems/ntfs/NtfsImages.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

using Names = std::set<std::string>;

CKString InFolder(const std::string &name) {
  const std::string path = "X:\\Many\\" + name;
  return CKString(std::u16string(path.begin(), path.end()));
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines = TextLines(text);
  lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
  return lines;
}

// A fresh mkntfs volume held in memory for the drive, written out for the tools.
struct Shrinking {
  TempDir dir;
  std::string image = dir.file("volume.img");
  NtfsMemoryDrive memory;
  u32 folder = 0;

  explicit Shrinking(unsigned cluster) {
    Run("truncate -s 40M " + Quote(image));
    Run("mkntfs -F -q -f -c " + std::to_string(cluster) + " " + Quote(image));
    Load();
    const sDateTime now = sDateTime::Now();
    d().BeginAccess();
    EXPECT_EQ(d().Create(CKString(u"X:\\Many"), 0, kEntryFolder, now, now, now), 0);
    d().EndAccess();
    sNtfsRecord r;
    for (u32 n = 24; n < 64 && !folder; ++n)
      if (d().Volume().OpenRecord(n, 0, r) == 0 && r.IsDirectory()) folder = n;
  }
  void Load() { memory.Load(memory.sectors ? memory.sectors->Bytes() : ReadFile(image)); }
  CKDriveNTFS &d() { return *memory.drive; }
  void Save() { WriteFile(image, memory.sectors->Bytes()); }
  u64 FreeClusters() { return d().GetFreeBytes() / d().Volume().Geometry().bytesPerCluster; }
  // Clusters the $MFT's own attributes hold (it grows with new records and never shrinks).
  u64 MftClusters() {
    sNtfsRecord r;
    if (d().Volume().OpenRecord(0, 0, r)) return 0;
    u64 clusters = 0;
    for (const sFAttribute &a : r.attributes)
      if (a.nonResident) clusters += a.runs.TotalClusters();
    return clusters;
  }
  u64 IndexClusters() {
    sNtfsRecord r;
    const sFAttribute *a = d().Volume().OpenRecord(folder, 0, r) == 0 ? r.At(r.indexAllocation) : nullptr;
    return a && a->nonResident ? a->runs.TotalClusters() : 0;
  }
  bool HasAllocation() {
    sNtfsRecord r;
    return d().Volume().OpenRecord(folder, 0, r) == 0 && (r.At(r.indexAllocation) || r.At(r.bitmap));
  }

  // The live names each reader finds in the folder, and what ntfsfix says of the volume.
  Names Fls() {
    Names names;
    for (const std::string &line : Lines(Run("fls -r -p " + Quote(image)).out)) {
      const size_t at = line.find("\tMany/");
      if (at != std::string::npos && line.find('*') == std::string::npos) names.insert(line.substr(at + 6));
    }
    return names;
  }
  Names Ntfsls() {
    Names names;
    for (const std::string &name : Lines(Run("ntfsls " + Quote(image) + " -p /Many").out))
      if (name != ".") names.insert(name);
    return names;
  }
  Names Program() {
    Load();
    Names names;
    CKEntry *many = d().GetEntry(0)->FindChild(CKString(u"Many"), false);
    if (!many) return {"(no folder)"};
    const u32 count = many->CountChildren(false, false);
    for (u32 i = 0; i < count; ++i)
      if (CKEntry *e = many->GetChild(false, i)) names.insert(e->GetName().ToUtf8());
    return names;
  }
  ::testing::AssertionResult Consistent() {
    const CommandResult r = Run("ntfsfix -n " + Quote(image));
    if (r.exitCode != 0 || r.out.find("successfully") == std::string::npos)
      return ::testing::AssertionFailure() << r.out << r.err;
    return ::testing::AssertionSuccess();
  }
  // ntfs-3g finds each name by walking down the tree as its order says, so a key out
  // of order or a lost block shows as a name it cannot open.
  ::testing::AssertionResult MountLooksUp(const Names &names) {
    if (!HaveTools({"ntfs-3g"}) || !std::filesystem::exists("/dev/fuse")) return ::testing::AssertionSuccess();
    const std::string mnt = dir.file("mnt"), list = dir.file("names.txt");
    std::filesystem::create_directories(mnt);
    std::string text;
    for (const std::string &n : names) text += n + "\n";
    WriteFile(list, std::vector<uint8_t>(text.begin(), text.end()));
    if (Run("ntfs-3g -o ro " + Quote(image) + " " + Quote(mnt)).exitCode != 0)
      return ::testing::AssertionFailure() << "ntfs-3g could not mount the volume";
    const CommandResult missing = Run("cd " + Quote(mnt + "/Many") +
                                      " && while IFS= read -r n; do [ -e \"$n\" ] || echo \"$n\"; done < " +
                                      Quote(list) + "; ls -1 | wc -l");
    Run("umount " + Quote(mnt));
    const std::vector<std::string> out = Lines(missing.out);
    if (out.size() != 1 || std::stoul(out.back()) != names.size())
      return ::testing::AssertionFailure() << missing.out << missing.err;
    return ::testing::AssertionSuccess();
  }
  // `stale`: names of blocks another writer freed without wiping them, which The Sleuth
  // Kit still lists as live while they lie in the allocation.
  ::testing::AssertionResult AllAgree(const Names &expected, const Names &stale = {}) {
    Save();
    if (auto r = Consistent(); !r) return r;
    Names fls = Fls();
    for (const std::string &n : stale) fls.erase(n);
    const Names ls = Ntfsls(), program = Program();
    if (fls != expected) return ::testing::AssertionFailure() << "fls: " << fls.size() << " names, not " << expected.size();
    if (ls != expected) return ::testing::AssertionFailure() << "ntfsls: " << ls.size() << " names, not " << expected.size();
    if (program != expected)
      return ::testing::AssertionFailure() << "program: " << program.size() << " names, not " << expected.size();
    return MountLooksUp(expected);
  }

  // The tree as text, each node in brackets with its keys' labels (a name up to its
  // first '_') and its sub-nodes in order: "[[a1 a2] b1 [c1]]".
  std::string Shape() {
    sNtfsRecord r;
    if (d().Volume().OpenRecord(folder, 0, r)) return "(no record)";
    const sFAttribute *root = r.At(r.indexRoot), *allocation = r.At(r.indexAllocation);
    if (!root) return "(no root)";
    const u32 block = r.indexBlockSize;
    const u64 unit = block >= d().Volume().Geometry().bytesPerCluster ? d().Volume().Geometry().bytesPerCluster : 512;
    std::function<std::string(ByteView, size_t, int)> node = [&](ByteView view, size_t header, int depth) -> std::string {
      sIndexNode n;
      if (depth > 8 || !ReadIndexNode(view, header, n)) return "(bad node)";
      std::vector<std::string> parts;
      WalkIndexEntries(view, n, [&](const sIndexEntry &e) {
        if (e.hasSubNode && n.large) {
          std::vector<uint8_t> bytes(block);
          if (!allocation ||
              d().Volume().ReadStream(sNtfsStream::From(*allocation, folder), e.subNodeVcn * unit, block, bytes.data()) ||
              !CheckIndexBlock(bytes.data(), block))
            parts.push_back("(bad block)");
          else
            parts.push_back(node(ByteView(bytes.data(), bytes.size()), 24, depth + 1));
        }
        if (!e.last) {
          std::string label;
          for (size_t i = 66; i + 1 < e.key.size() && e.key.U8Or(i) != '_'; i += 2) label += char(e.key.U8Or(i));
          parts.push_back(label);
        }
        return true;
      });
      std::string text = "[";
      for (size_t i = 0; i < parts.size(); ++i) text += (i ? " " : "") + parts[i];
      return text + "]";
    };
    return node(ByteView(root->value.data(), root->value.size()), 16, 0);
  }
  // Blocks the folder's $BITMAP marks in use.
  int BlocksInUse() {
    sNtfsRecord r;
    if (d().Volume().OpenRecord(folder, 0, r)) return -1;
    const sFAttribute *bitmap = r.At(r.bitmap);
    int used = 0;
    if (bitmap)
      for (uint8_t b : bitmap->value) used += __builtin_popcount(b);
    return used;
  }
};

// ---------------------------------------------------------------- shapes

// Names of 190 characters: eight fill an index block and the root's record holds one,
// so a few names give every shape.
std::string LongName(const std::string &label) { return label + "_" + std::string(187, 'x'); }

struct sShapeCase {
  const char *label;
  std::vector<std::string> inserted;  // in this order
  std::vector<std::string> removed;   // then these, to reach the shape
  std::string before;
  std::string remove;                 // the removal under test
  std::string after;
};

class NtfsIndexShapes : public ::testing::TestWithParam<sShapeCase> {};

TEST_P(NtfsIndexShapes, RemovingAKeyLeavesABalancedTreeEveryReaderFollows) {
  TW_REQUIRE_TOOLS("mkntfs", "ntfsfix", "ntfsls", "fls");
  const sShapeCase &c = GetParam();
  Shrinking v(4096);
  const u64 freeAtStart = v.FreeClusters(), mftAtStart = v.MftClusters();
  const sDateTime now = sDateTime::Now();
  Names names;
  v.d().BeginAccess();
  for (const std::string &label : c.inserted) {
    ASSERT_EQ(v.d().Create(InFolder(LongName(label)), 0, 0, now, now, now), 0) << label;
    names.insert(LongName(label));
  }
  for (const std::string &label : c.removed) {
    ASSERT_EQ(v.d().Delete(InFolder(LongName(label)), false), 0) << label;
    names.erase(LongName(label));
  }
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Load();
  ASSERT_EQ(v.Shape(), c.before);
  const int blocksBefore = v.BlocksInUse();

  v.d().BeginAccess();
  ASSERT_EQ(v.d().Delete(InFolder(LongName(c.remove)), false), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  names.erase(LongName(c.remove));
  v.Load();
  EXPECT_EQ(v.Shape(), c.after);
  // Each block the shape no longer shows is free in the folder's $BITMAP.
  const int blocksAfter = int(std::count(c.after.begin() + 1, c.after.end(), '['));
  EXPECT_EQ(v.BlocksInUse(), v.HasAllocation() ? blocksAfter : 0) << blocksBefore;
  EXPECT_TRUE(v.AllAgree(names));
  if (!v.HasAllocation()) {
    // The root needs no blocks: the allocation and its clusters went with them.
    EXPECT_EQ(v.FreeClusters(), freeAtStart - (v.MftClusters() - mftAtStart));
  }
}

const std::vector<std::string> kNine{"b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9"};
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, NtfsIndexShapes,
    ::testing::Values(
        // Nine names split the first block: four each side of the root's one key.
        sShapeCase{"leaf_keeps_a_key", kNine, {}, "[[b1 b2 b3 b4] b5 [b6 b7 b8 b9]]", "b2",
                   "[[b1 b3 b4] b5 [b6 b7 b8 b9]]"},
        sShapeCase{"emptied_leaf_merges_right", kNine, {"b2", "b3", "b4", "b9"}, "[[b1] b5 [b6 b7 b8]]", "b1",
                   "[[b5 b6 b7 b8]]"},
        sShapeCase{"emptied_leaf_merges_left", kNine, {"b1", "b2", "b7", "b8", "b9"}, "[[b3 b4] b5 [b6]]", "b6",
                   "[[b3 b4 b5]]"},
        sShapeCase{"emptied_leaf_borrows_from_the_right", Plus(kNine, {"c1", "c2", "c3", "c4"}), {"b2", "b3", "b4"},
                   "[[b1] b5 [b6 b7 b8 b9 c1 c2 c3 c4]]", "b1", "[[b5 b6 b7 b8] b9 [c1 c2 c3 c4]]"},
        sShapeCase{"emptied_leaf_borrows_from_the_left", Plus(kNine, {"a1", "a2", "a3", "a4"}), {"b7", "b8", "b9"},
                   "[[a1 a2 a3 a4 b1 b2 b3 b4] b5 [b6]]", "b6", "[[a1 a2 a3 a4] b1 [b2 b3 b4 b5]]"},
        sShapeCase{"inner_key_takes_the_greatest_below_and_its_leaf_merges", kNine, {"b2", "b3", "b4", "b9"},
                   "[[b1] b5 [b6 b7 b8]]", "b5", "[[b1 b6 b7 b8]]"},
        sShapeCase{"inner_key_taken_from_a_leaf_that_keeps_some", kNine, {}, "[[b1 b2 b3 b4] b5 [b6 b7 b8 b9]]", "b5",
                   "[[b1 b2 b3] b4 [b6 b7 b8 b9]]"},
        // A root left with one child that fits in its record takes its entries; with no
        // block left, the allocation goes.
        sShapeCase{"root_takes_its_only_child", kNine, {"b2", "b3", "b4", "b6", "b7", "b8", "b9"}, "[[b1 b5]]", "b1",
                   "[b5]"},
        // Five more names make the root push its key down a level; when an inner node
        // below it keeps one key, the root takes it back and the tree loses the level.
        sShapeCase{"the_tree_loses_a_level", Plus(kNine, {"c1", "c2", "c3", "c4", "c5"}),
                   {"b2", "b3", "b4", "c3", "c4", "c5", "b7", "b8", "b9"}, "[[[b1] b5 [b6] c1 [c2]]]", "b1",
                   "[[b5 b6] c1 [c2]]"}),
    [](const auto &info) { return std::string(info.param.label); });

// ntfs-3g leaves a folder it emptied with a small root and its blocks kept, all free
// in the $BITMAP: the folder fills again through those blocks and, emptied here, gives
// them up.
TEST(NtfsIndexShapes, AFolderNtfs3gEmptiedTakesNamesAgainAndGivesItsBlocksUp) {
  TW_REQUIRE_TOOLS("mkntfs", "ntfsfix", "ntfsls", "fls", "ntfs-3g");
  if (!std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "no FUSE";
  Shrinking v(4096);
  v.Save();
  const std::string mnt = v.dir.file("rw");
  std::filesystem::create_directories(mnt);
  ASSERT_EQ(tw::test::Run("ntfs-3g " + Quote(v.image) + " " + Quote(mnt)).exitCode, 0);
  tw::test::Run("cd " + Quote(mnt + "/Many") + " && for i in $(seq 1 300); do : > made_by_ntfs3g_$i.txt; done && rm -f ./*");
  tw::test::Run("umount " + Quote(mnt));
  v.memory.sectors.reset();
  v.Load();
  ASSERT_TRUE(v.HasAllocation());
  ASSERT_EQ(v.Shape(), "[]");
  const Names stale = v.Fls();
  const u64 mftAtStart = v.MftClusters(), freeAtStart = v.FreeClusters(), blocks = v.IndexClusters();
  ASSERT_GT(blocks, 0u);

  const sDateTime now = sDateTime::Now();
  Names names;
  v.d().BeginAccess();
  for (int i = 0; i < 60; ++i) {
    const std::string name = LongName("k" + std::to_string(100 + i));
    ASSERT_EQ(v.d().Create(InFolder(name), 0, 0, now, now, now), 0) << i;
    names.insert(name);
  }
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  EXPECT_TRUE(v.AllAgree(names, stale));
  v.d().BeginAccess();
  for (const std::string &name : Names(names)) {
    ASSERT_EQ(v.d().Delete(InFolder(name), false), 0) << name;
    names.erase(name);
  }
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  EXPECT_TRUE(v.AllAgree(names));
  v.Load();
  EXPECT_FALSE(v.HasAllocation());
  EXPECT_EQ(v.FreeClusters(), freeAtStart + blocks - (v.MftClusters() - mftAtStart));
}

// An inner node that a merge below empties, beside a full neighbour, takes keys over
// from it through the root: the sub-nodes move with their keys.
TEST(NtfsIndexShapes, AnEmptiedInnerNodeBorrowsFromAFullNeighbour) {
  TW_REQUIRE_TOOLS("mkntfs", "ntfsfix", "ntfsls", "fls");
  Shrinking v(4096);
  const sDateTime now = sDateTime::Now();
  // Records made and freed first, so that the $MFT does not grow between the index's
  // clusters and its run list stays short enough for the folder's record.
  auto spare = [](int i) {
    return CKString(u"X:\\spare" + std::u16string(1, char16_t(u'A' + i / 26)) + char16_t(u'a' + i % 26));
  };
  v.d().BeginAccess();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(v.d().Create(spare(i), 0, 0, now, now, now), 0);
  v.d().EndAccess();
  v.d().BeginAccess();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(v.d().Delete(spare(i), false), 0);
  v.d().EndAccess();
  auto nameOf = [](int i) {
    const std::string label = std::to_string(100 + i);
    return LongName("k" + label.substr(1));
  };
  Names names;
  v.d().BeginAccess();
  for (int i = 0; i < 69; ++i) {
    ASSERT_EQ(v.d().Create(InFolder(nameOf(i)), 0, 0, now, now, now), 0) << i;
    names.insert(nameOf(i));
  }
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(v.d().Delete(InFolder(nameOf(i)), false), 0) << i;
    names.erase(nameOf(i));
  }
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Load();
  ASSERT_EQ(v.Shape(),
            "[[[k18] k19 [k20 k21 k22 k23]] k24 [[k25 k26 k27 k28] k29 [k30 k31 k32 k33] k34 [k35 k36 k37 k38] k39 "
            "[k40 k41 k42 k43] k44 [k45 k46 k47 k48] k49 [k50 k51 k52 k53] k54 [k55 k56 k57 k58] k59 [k60 k61 k62 k63] "
            "k64 [k65 k66 k67 k68]]]");
  v.d().BeginAccess();
  ASSERT_EQ(v.d().Delete(InFolder(nameOf(18)), false), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  names.erase(nameOf(18));
  v.Load();
  EXPECT_EQ(v.Shape(),
            "[[[k19 k20 k21 k22 k23] k24 [k25 k26 k27 k28] k29 [k30 k31 k32 k33] k34 [k35 k36 k37 k38] k39 "
            "[k40 k41 k42 k43]] k44 [[k45 k46 k47 k48] k49 [k50 k51 k52 k53] k54 [k55 k56 k57 k58] k59 "
            "[k60 k61 k62 k63] k64 [k65 k66 k67 k68]]]");
  EXPECT_TRUE(v.AllAgree(names));
}

// ---------------------------------------------------------------- big folders to empty

struct sEmptyingCase {
  const char *label;
  unsigned cluster;
  int files;
  size_t nameLength;
};

class NtfsIndexEmptying : public ::testing::TestWithParam<sEmptyingCase> {};

TEST_P(NtfsIndexEmptying, AFolderOfThousandsIsDeletedToEmptyInRandomOrder) {
  TW_REQUIRE_TOOLS("mkntfs", "ntfsfix", "ntfsls", "fls");
  const sEmptyingCase &c = GetParam();
  Shrinking v(c.cluster);
  const u64 freeAtStart = v.FreeClusters(), mftAtStart = v.MftClusters();
  const sDateTime now = sDateTime::Now();
  auto nameOf = [&](int i) {
    std::string n = "n" + std::to_string(i) + "_";
    n.resize(std::max(c.nameLength, n.size()), 'x');
    return n + ".txt";
  };
  std::vector<int> order(size_t(c.files));
  for (int i = 0; i < c.files; ++i) order[size_t(i)] = i;
  std::mt19937 rng(11);
  std::shuffle(order.begin(), order.end(), rng);
  Names names;
  for (size_t k = 0; k < order.size(); k += 500) {
    v.d().BeginAccess();
    for (size_t j = k; j < std::min(order.size(), k + 500); ++j) {
      ASSERT_EQ(v.d().Create(InFolder(nameOf(order[j])), 0, 0, now, now, now), 0) << order[j];
      names.insert(nameOf(order[j]));
    }
    v.d().EndAccess();
    ASSERT_EQ(v.d().LastCommitError(), 0);
  }
  v.Load();
  const std::string grown = v.Shape();
  EXPECT_GE(std::count(grown.begin(), grown.begin() + 3, '['), 3) << "fewer than three levels";

  // Deleted in another order; the readers compare notes at checkpoints, closer together
  // where the tree loses its last levels.
  std::shuffle(order.begin(), order.end(), rng);
  const std::set<size_t> checkpoints{size_t(c.files) * 3 / 4, size_t(c.files) / 2, size_t(c.files) / 4,
                                     size_t(c.files) / 10, 40, 12, 3, 1, 0};
  size_t left = order.size();
  v.d().BeginAccess();
  for (int i : order) {
    ASSERT_EQ(v.d().Delete(InFolder(nameOf(i)), false), 0) << nameOf(i) << " with " << left << " left";
    names.erase(nameOf(i));
    if (checkpoints.count(--left) == 0) continue;
    v.d().EndAccess();
    ASSERT_EQ(v.d().LastCommitError(), 0);
    ASSERT_TRUE(v.AllAgree(names)) << left << " names left";
    v.d().BeginAccess();
  }
  v.d().EndAccess();
  // Empty again: a small root in the record, and every index cluster free.
  v.Load();
  EXPECT_EQ(v.Shape(), "[]");
  EXPECT_FALSE(v.HasAllocation());
  EXPECT_EQ(v.FreeClusters(), freeAtStart - (v.MftClusters() - mftAtStart));
}

INSTANTIATE_TEST_SUITE_P(Folders, NtfsIndexEmptying,
                         ::testing::Values(sEmptyingCase{"short_names", 4096, 1200, 24},
                                           sEmptyingCase{"long_names", 4096, 400, 200},
                                           sEmptyingCase{"small_clusters", 512, 800, 40}),
                         [](const auto &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- attributes in keys

// The file attributes ntfsinfo reads in each key of a folder whose index lies in its
// root, by name.
std::map<std::string, std::string> KeyAttributes(const std::string &image, const std::string &folder) {
  std::map<std::string, std::string> out;
  std::string attributes;
  bool keys = false;
  for (const std::string &line : Lines(Run("ntfsinfo -v -F " + Quote(folder) + " " + Quote(image)).out)) {
    if (line.find("Dumping index root") != std::string::npos) keys = true;
    if (!keys) continue;
    if (line.find("File attributes:") != std::string::npos) {
      const size_t open = line.rfind('('), close = line.rfind(')');
      attributes = open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1) : line;
    } else if (const size_t at = line.find("Filename:"); at != std::string::npos) {
      const size_t open = line.find('\'', at), close = line.rfind('\'');
      if (open != std::string::npos && close > open) out[line.substr(open + 1, close - open - 1)] = attributes;
    }
  }
  return out;
}

// The "Flags:" line istat gives under an attribute's values.
std::string IstatFlags(const std::string &image, const std::string &inode, const std::string &attribute) {
  bool inside = false;
  for (const std::string &line : Lines(Run("istat " + Quote(image) + " " + inode).out)) {
    if (line.find(attribute + " Attribute Values") != std::string::npos) inside = true;
    else if (inside && line.rfind("Flags:", 0) == 0) return line;
  }
  return "";
}

TEST(NtfsIndexKeys, AWriteMarksTheFileForBackupAndTheKeysNamingItSaySo) {
  TW_REQUIRE_TOOLS("mkntfs", "ntfsfix", "ntfsinfo", "istat", "fls");
  Shrinking v(4096);
  const sDateTime now = sDateTime::Now();
  const std::vector<uint8_t> bytes{'d', 'a', 't', 'a', '\n'};
  auto write = [&](const std::string &name) {
    CKOpenFile *file = nullptr;
    if (u16 rc = v.d().OpenFile(InFolder(name), file)) return rc;
    if (u16 rc = v.d().WriteFile(file, bytes.data(), u32(bytes.size()))) {
      v.d().CloseFile(file);
      return rc;
    }
    return v.d().CloseFile(file);
  };
  v.d().BeginAccess();
  ASSERT_EQ(v.d().Create(InFolder("plain.txt"), 0, 0, now, now, now), 0);
  ASSERT_EQ(v.d().Create(InFolder("readonly.txt"), 0, 0x01, now, now, now), 0);
  ASSERT_EQ(v.d().Create(InFolder("untouched.txt"), 0, 0, now, now, now), 0);
  // A copy filled in the bracket that made it keeps the attributes it was given.
  ASSERT_EQ(v.d().Create(InFolder("copy.txt"), 0, 0x02, now, now, now), 0);
  ASSERT_EQ(write("copy.txt"), 0);
  v.d().EndAccess();
  v.d().BeginAccess();
  ASSERT_EQ(write("plain.txt"), 0);
  ASSERT_EQ(write("readonly.txt"), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Save();
  EXPECT_TRUE(v.Consistent());
  const std::map<std::string, std::string> expected{{"plain.txt", "0x00000020"},
                                                    {"readonly.txt", "0x00000021"},
                                                    {"untouched.txt", "0x00000080"},
                                                    {"copy.txt", "0x00000002"}};
  EXPECT_EQ(KeyAttributes(v.image, "/Many"), expected);
  // The record's own name keeps what it had when it was made, as NTFS leaves it until
  // the name changes; $STANDARD_INFORMATION has the new flag.
  std::string inode;
  for (const std::string &line : Lines(tw::test::Run("fls -r -p " + Quote(v.image)).out))
    if (line.size() > 15 && line.compare(line.size() - 15, 15, "\tMany/plain.txt") == 0)
      inode = line.substr(line.find(' ') + 1, line.find('-') - line.find(' ') - 1);
  ASSERT_NE(inode, "");
  EXPECT_EQ(IstatFlags(v.image, inode, "$STANDARD_INFORMATION"), "Flags: Archive");
  EXPECT_EQ(IstatFlags(v.image, inode, "$FILE_NAME"), "Flags: Normal");
}

}  // namespace
