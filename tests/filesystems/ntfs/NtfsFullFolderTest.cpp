// A folder whose record fills as it takes names: a long key held in the index root, the
// run list of an index allocation the $MFT's growth breaks into pieces, and other
// attributes that cost more in an attribute list than they would free. Names keep
// going in; the volume is judged by ntfsfix, and the names listed alike by The Sleuth
// Kit, ntfs-3g's lister and the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "tests/filesystems/ntfs/NtfsWriteVolume.h"

using namespace tw::test;

namespace {

using Names = std::set<std::string>;

enum class Order { Ascending, Descending, Shuffled };

struct sFullCase {
  const char *label;
  unsigned cluster;
  int files;
  Order order;
  u64 size;  // bytes given to each file, so that its clusters lie between the index's
};

// Names of 190 characters: the root's record holds one beside the folder's other
// attributes, and an index block eight.
std::string NameOf(int i) {
  std::string label = std::to_string(10000 + i).substr(1);
  return "k" + label + "_" + std::string(190 - 2 - label.size(), 'x');
}

CKString InFolder(const std::string &name) {
  const std::string path = "X:\\Many\\" + name;
  return CKString(std::u16string(path.begin(), path.end()));
}

Names FlsNames(Volume &v) {
  Names names;
  for (const std::string &line : Volume::Split(v.Fls())) {
    const size_t at = line.find("\tMany/");
    if (at != std::string::npos && line.find('*') == std::string::npos) names.insert(line.substr(at + 6));
  }
  return names;
}

Names NtfslsNames(Volume &v) {
  Names names;
  for (const std::string &name : Volume::Split(Run("ntfsls " + Quote(v.image) + " -p /Many").out))
    if (!name.empty() && name != ".") names.insert(name);
  return names;
}

Names ProgramNames(Volume &v) {
  v.Load();
  Names names;
  CKEntry *many = v.d().GetEntry(0)->FindChild(CKString(u"Many"), false);
  if (!many) return {"(no folder)"};
  const u32 count = many->CountChildren(false, false);
  for (u32 i = 0; i < count; ++i)
    if (CKEntry *e = many->GetChild(false, i)) names.insert(e->GetName().ToUtf8());
  return names;
}

class NtfsFullFolder : public ::testing::TestWithParam<sFullCase> {};

TEST_P(NtfsFullFolder, ANewFolderTakesLongNamesPastWhatItsRecordHolds) {
  TW_REQUIRE_TOOLS("mkntfs", "ntfsfix", "ntfsls", "fls");
  const sFullCase &c = GetParam();
  Volume v(c.cluster, true);
  const sDateTime now = sDateTime::Now();
  v.d().BeginAccess();
  ASSERT_EQ(v.d().Create(CKString(u"X:\\Many"), 0, kEntryFolder, now, now, now), 0);
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);

  std::vector<int> order(size_t(c.files));
  for (int i = 0; i < c.files; ++i) order[size_t(i)] = c.order == Order::Descending ? c.files - 1 - i : i;
  if (c.order == Order::Shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(5));
  Names names;
  v.d().BeginAccess();
  for (int i : order) {
    ASSERT_EQ(v.d().Create(InFolder(NameOf(i)), c.size, 0, now, now, now), 0) << names.size() << " made before";
    names.insert(NameOf(i));
  }
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  v.Save();
  ASSERT_TRUE(v.Consistent());
  EXPECT_EQ(FlsNames(v), names);
  EXPECT_EQ(NtfslsNames(v), names);
  EXPECT_EQ(ProgramNames(v), names);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, NtfsFullFolder,
    ::testing::Values(
        // The 69th name used to be refused: the root held a long key, and the $MFT's
        // growth had split the index's clusters into runs the record could not take.
        sFullCase{"ascending_empty_files", 4096, 69, Order::Ascending, 0},
        sFullCase{"descending_files_with_data", 4096, 400, Order::Descending, 5000},
        sFullCase{"shuffled_small_clusters", 512, 400, Order::Shuffled, 1500}),
    [](const auto &info) { return std::string(info.param.label); });

// On a volume whose free space ntfs-3g broke into single clusters each index block is
// a run of its own, and the folder's run list outgrows its record: names go in while
// room can be made, then the next one is refused with 5 and nothing is written.
TEST(NtfsFullFolder, AFolderOnScatteredClustersTakesNamesUntilItsRunListIsFullThenRefusesCleanly) {
  TW_REQUIRE_TOOLS("mkntfs", "ntfs-3g", "ntfsfix", "ntfsls", "fls", "openssl");
  TempDir made;
  const CommandResult r = tw::test::Run("bash " + Quote(FixtureScript("ntfs-fragmented.sh")) + " " + Quote(made.path().string()));
  if (r.exitCode == 77) GTEST_SKIP() << "cannot mount NTFS through FUSE here: " << r.err;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Volume v(made.file("volume.img"));
  const sDateTime now = sDateTime::Now();
  v.d().BeginAccess();
  ASSERT_EQ(v.d().Create(CKString(u"X:\\Many"), 0, kEntryFolder, now, now, now), 0);
  Names names;
  u16 refused = 0;
  for (int i = 0; i < 4000 && !refused; ++i) {
    refused = v.d().Create(InFolder(NameOf(i)), 0, 0, now, now, now);
    if (!refused) names.insert(NameOf(i));
  }
  v.d().EndAccess();
  ASSERT_EQ(v.d().LastCommitError(), 0);
  // Hundreds: many times what the record held while its root kept a long key.
  EXPECT_GT(names.size(), 400u);
  ASSERT_EQ(refused, kErrAccessDenied) << names.size() << " made";

  const std::vector<uint8_t> before = v.sectors->Bytes();
  v.d().BeginAccess();
  EXPECT_EQ(v.d().Create(InFolder(NameOf(700)), 0, 0, now, now, now), kErrAccessDenied);
  v.d().EndAccess();
  EXPECT_EQ(v.d().LastCommitError(), 0);
  EXPECT_TRUE(v.sectors->Bytes() == before);

  v.Save();
  ASSERT_TRUE(v.Consistent());
  EXPECT_EQ(FlsNames(v), names);
  EXPECT_EQ(NtfslsNames(v), names);
  EXPECT_EQ(ProgramNames(v), names);
}

}  // namespace
