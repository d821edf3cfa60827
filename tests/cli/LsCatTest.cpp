// tarnwell ls and cat on a partitioned disk (sfdisk + mkfs.fat + mtools), compared with
// The Sleuth Kit on each partition: the same entries, live and deleted, the same bytes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/cli/FatDiskSuite.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

// Compares what tarnwell ls and cat print with what fls and icat read from the same partitions.
// The LsCat tests build a shell command on the suite's disk, run it, and check its JSON,
// redirected bytes or error text; Fls turns the reference listing into a map by path, whose inode
// then tells icat which file to extract. ListingOrder stands apart: it makes its own FAT and NTFS
// volumes and checks the order of entries against KernelOrder. Partitions are named by record
// number for tarnwell and by start sector for The Sleuth Kit, and the two must stay paired.
struct FlsEntry {
  bool folder, deleted;
  std::string inode;
};

// Keeps live and deleted entries. A line such as "r/r * 39:", a tab and "a.txt" becomes a.txt with
// folder false, deleted true and inode 39. A path that occurs twice keeps its last entry, as does
// the map it is compared with.
std::map<std::string, FlsEntry> Fls(const std::string &disk, uint64_t offset) {
  std::map<std::string, FlsEntry> out;
  const CommandResult r = tw::test::Run("fls -r -p -o " + std::to_string(offset) + " " + Quote(disk));
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string head = line.substr(0, tab), name = line.substr(tab + 1);
    if (name.empty() || name[0] == '$' || name.find("(Volume Label Entry)") != std::string::npos) continue;
    const size_t colon = head.rfind(':');
    // Walks back from the last colon over the digits, which leaves out the type and the deletion
    // star in front of the inode.
    size_t start = colon;
    while (start > 0 && isdigit(static_cast<unsigned char>(head[start - 1]))) --start;
    out[name] = {head[0] == 'd', head.find('*') != std::string::npos, head.substr(start, colon - start)};
  }
  return out;
}

// Returns the bytes unchanged, and an empty string for an empty file or one that cannot be opened.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class LsCat : public FatDiskSuite {
protected:
  // Builds the command line without running it, so that a caller can still append a redirection.
  std::string Tarnwell(const std::string &args) { return Quote(TarnwellProgram()) + " --disk " + Quote(disk_) + " " + args; }
};

TEST_F(LsCat, RecursiveDeletedListingAndBytesMatchTheSleuthKit) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mcopy", "fls", "icat");
  ASSERT_FALSE(disk_.empty());
  // Records of `devices`: 1 the FAT16, 2 the FAT32, 6 the logical FAT12.
  const struct {
    // The record goes to tarnwell and the start sector to fls and icat; both columns of a row mean
    // the same partition.
    unsigned record;
    uint64_t start;
  } parts[] = {{1, 2048}, {2, 67584}, {6, 151552}};
  for (const auto &p : parts) {
    const CommandResult r = tw::test::Run(Tarnwell("--json ls 128 " + std::to_string(p.record) + " -r --deleted"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto listed = nlohmann::json::parse(r.out)["entries"];
    const auto expected = Fls(disk_, p.start);
    // Keyed by path like the map from Fls, so repeated deleted names collapse on both sides and
    // the sizes stay comparable.
    std::map<std::string, nlohmann::json> ours;
    for (const auto &e : listed) ours[e["path"].get<std::string>()] = e;
    EXPECT_EQ(ours.size(), expected.size()) << "record " << p.record;
    for (const auto &[path, e] : expected) {
      ASSERT_TRUE(ours.count(path)) << "record " << p.record << " misses " << path;
      EXPECT_EQ(ours[path]["folder"].get<bool>(), e.folder) << path;
      EXPECT_EQ(ours[path]["deleted"].get<bool>(), e.deleted) << path;
      // A folder has no file bytes to compare; cat refuses one, as a test below checks.
      if (e.folder) continue;
      TempDir tmp;
      const std::string mine = tmp.file("mine"), theirs = tmp.file("theirs");
      // Deleted names may repeat; only unique ones can be asked for by path.
      const bool unique = std::count_if(listed.begin(), listed.end(), [&](const nlohmann::json &x) {
                            return x["path"].get<std::string>() == path;
                          }) == 1;
      // The forty copies in Many/ say nothing new: two of them are enough.
      const bool sample = path.rfind("Many/", 0) != 0 || path.find("number 1 ") != std::string::npos ||
                          path.find("number 7 ") != std::string::npos;
      if (!unique || !sample) continue;
      const CommandResult c = tw::test::Run(Tarnwell("cat 128 " + std::to_string(p.record) + " " + Quote(path)) + " >" + Quote(mine));
      EXPECT_EQ(c.exitCode, 0) << path << ": " << c.err;
      // -r lets icat recover the content of deleted files, which the listing includes.
      tw::test::Run("icat -r -o " + std::to_string(p.start) + " " + Quote(disk_) + " " + e.inode + " >" + Quote(theirs));
      // Compared inside EXPECT_TRUE so that a mismatch prints the record and path instead of two
      // binary files.
      EXPECT_TRUE(Slurp(mine) == Slurp(theirs)) << "record " << p.record << ": " << path;
    }
  }
}

TEST_F(LsCat, PlainListingShowsLiveEntriesOfOneFolder) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mcopy");
  ASSERT_FALSE(disk_.empty());
  const CommandResult r = tw::test::Run(Tarnwell("--json ls 128 2 Documents"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto entries = nlohmann::json::parse(r.out)["entries"];
  // The exact count also proves that "." and ".." are not listed. The folder Sub comes before the
  // file.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["path"], "Documents/Sub");
  EXPECT_EQ(entries[0]["folder"], true);
  EXPECT_EQ(entries[1]["path"], "Documents/report 2009.doc");
  EXPECT_EQ(entries[1]["size"], 3000);
  const CommandResult root = tw::test::Run(Tarnwell("--json ls 128 2"));
  const nlohmann::json rootList = nlohmann::json::parse(root.out);
  for (const auto &e : rootList["entries"]) EXPECT_FALSE(e["deleted"].get<bool>());
}

TEST_F(LsCat, MissingThingsFailWithAReason) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mcopy");
  ASSERT_FALSE(disk_.empty());
  const struct {
    // In turn: a missing folder, a missing file, a record that holds no listable volume, a record
    // past the end, and cat on a folder. Record 0 fails here because the disk is partitioned; on
    // the bare volumes of ListingOrder it is the volume itself.
    const char *args;
  } cases[] = {{"ls 128 2 NoSuchFolder"}, {"cat 128 2 NoSuchFile.txt"}, {"ls 128 0"}, {"ls 128 99"}, {"cat 128 2 Documents"}};
  for (const auto &c : cases) {
    const CommandResult r = tw::test::Run(Tarnwell(c.args));
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_FALSE(r.err.empty()) << c.args;
  }
  // Leaving out the record is a usage error, exit code 2, where a thing that is not found gives 1.
  EXPECT_EQ(tw::test::Run(Tarnwell("ls 128")).exitCode, 2);
}

TEST_F(LsCat, CatOfAFolderSaysItIsAFolder) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mcopy");
  ASSERT_FALSE(disk_.empty());
  for (const char *path : {"Documents", "Documents/Sub", "/"}) {
    const CommandResult r = tw::test::Run(Tarnwell(std::string("cat 128 2 ") + path));
    EXPECT_EQ(r.exitCode, 1) << path;
    // The reason must go to stderr alone, or a redirected cat would leave the message in the
    // output file as if it were content.
    EXPECT_TRUE(r.out.empty()) << path;
    EXPECT_NE(r.err.find(std::string(path) + " is a folder, not a file"), std::string::npos) << path << ": " << r.err;
  }
}

TEST_F(LsCat, DevicesShowsTheLabels) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mcopy");
  ASSERT_FALSE(disk_.empty());
  const CommandResult r = tw::test::Run(Tarnwell("--json devices"));
  ASSERT_EQ(r.exitCode, 0);
  const auto parts = nlohmann::json::parse(r.out)["devices"][0]["partitions"];
  // The array index is the record number the other tests pass to ls and cat, so 1, 2 and 6 are the
  // three FAT volumes.
  EXPECT_EQ(parts[1]["label"], "SIXTEEN");
  EXPECT_EQ(parts[2]["label"], "THIRTYTWO");
  EXPECT_EQ(parts[6]["label"], "FLOPPY");
}

}  // namespace

namespace {

// Folders first, then names code unit by code unit with only a..z folded.
bool KernelOrder(const nlohmann::json &a, const nlohmann::json &b) {
  // When just one of the two is a folder, it goes first whatever the names are.
  if (a["folder"] != b["folder"]) return a["folder"].get<bool>();
  std::string x = a["name"], y = b["name"];
  // Folding to upper case decides where '_' lands: it lies between 'Z' and 'a' in ASCII, so
  // _under.txt sorts after zeta.txt, not before aaa.txt. x and y are copies, so the entries keep
  // their names.
  for (std::string *s : {&x, &y})
    for (char &c : *s)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
  return x < y;  // UTF-8 bytes keep the code-unit order of the names used below
}

}  // namespace

TEST(ListingOrder, FatAndNtfsFoldersListInNameOrderWhateverTheirStoredOrder) {
  if (!HaveTools({"mkfs.fat", "mcopy", "mmd", "mkntfs", "ntfscp"})) GTEST_SKIP() << "mtools or ntfs-3g missing";
  TempDir dir;
  // Written in an order that is not the listing order, folders among the files.
  const std::vector<std::string> names = {"zeta.txt", "Alpha.txt", "_under.txt", "beta", "ALPHA2.TXT", "mid.dat",
                                          "Zulu",     "a.b",       "aaa.txt",    "B",    "yak",        "0first"};
  std::string fat = dir.file("fat.img"), ntfs = dir.file("ntfs.img"), file = dir.file("f.txt");
  // mkfs.fat -C creates its file of 16384 KiB, but mkntfs needs an existing one, hence the
  // truncate to the same 16 MiB.
  std::string make = "mkfs.fat -C -F 16 " + Quote(fat) + " 16384 >/dev/null && truncate -s 16M " + Quote(ntfs) +
                     " && mkntfs -F -Q -q " + Quote(ntfs) + " >/dev/null 2>&1 && printf x >" + Quote(file);
  ASSERT_EQ(tw::test::Run(make).exitCode, 0);
  for (const std::string &n : names) {
    bool folder = n == "beta" || n == "Zulu" || n == "B";
    std::string put = folder ? "MTOOLS_SKIP_CHECK=1 mmd -i " + Quote(fat) + " ::/" + n
                             : "MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(fat) + " " + Quote(file) + " ::/" + n;
    ASSERT_EQ(tw::test::Run(put).exitCode, 0) << n;
    // ntfscp copies files, not folders, so the NTFS volume goes without beta, Zulu and B.
    if (!folder) {
      ASSERT_EQ(tw::test::Run("ntfscp -q " + Quote(ntfs) + " " + Quote(file) + " " + n).exitCode, 0) << n;
    }
  }
  for (const std::string &image : {fat, ntfs}) {
    CommandResult r = tw::test::Run(Quote(TarnwellProgram()) + " --disk " + Quote(image) + " --json ls 128 0");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json entries = nlohmann::json::parse(r.out)["entries"];
    std::vector<nlohmann::json> listed(entries.begin(), entries.end());
    std::vector<nlohmann::json> sorted = listed;
    // A stable sort leaves entries that compare equal in their listed order, so a tie cannot fail
    // the comparison.
    std::stable_sort(sorted.begin(), sorted.end(), KernelOrder);
    EXPECT_EQ(listed, sorted) << image;
    size_t ours = 0;
    // Counts just the names written above, so entries the file system brings itself do not disturb
    // the total: 12 on FAT and 12 - 3 = 9 on NTFS.
    for (const auto &e : listed) ours += std::count(names.begin(), names.end(), e["name"].get<std::string>());
    EXPECT_EQ(ours, image == fat ? names.size() : names.size() - 3) << image;
  }
}

// Every component of a path is matched by its long name, then by its short name (the
// short names as mtools reports them), so the same file is reached either way.
TEST_F(LsCat, ShortNamesReachTheSameEntries) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mcopy", "mshortname");
  ASSERT_FALSE(disk_.empty());
  // mtools takes a byte offset after @@, so the start sector is multiplied: 67584 * 512 =
  // 34603008.
  const std::string at = Quote(disk_ + "@@" + std::to_string(67584ull * 512));
  auto shortName = [&](const std::string &path) {
    std::string s = tw::test::Run("mshortname -i " + at + " " + Quote("::/" + path)).out;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    // Keeps the last component. Without a slash rfind gives npos, and npos + 1 wraps to 0, so the
    // whole string is returned.
    return s.substr(s.rfind('/') + 1);
  };
  const std::string folder = shortName("Documents");
  const std::string file = shortName("Documents/report 2009.doc");
  ASSERT_FALSE(folder.empty());
  // If the short name equalled the long one, the comparison below would not exercise the
  // short-name match.
  ASSERT_NE(file, "report 2009.doc");
  const std::string byLong = dir_->file("long.out"), byShort = dir_->file("short.out");
  ASSERT_EQ(tw::test::Run(Tarnwell("cat 128 2 " + Quote("Documents/report 2009.doc")) + " >" + Quote(byLong)).exitCode, 0);
  const CommandResult r = tw::test::Run(Tarnwell("cat 128 2 " + Quote(folder + "/" + file)) + " >" + Quote(byShort));
  ASSERT_EQ(r.exitCode, 0) << folder << "/" << file << ": " << r.err;
  // The known size rules out two equally empty or truncated outputs passing as a match.
  EXPECT_EQ(Slurp(byShort).size(), 3000u);
  EXPECT_TRUE(Slurp(byShort) == Slurp(byLong));
  const CommandResult ls = tw::test::Run(Tarnwell("--json ls 128 2 " + Quote(folder)));
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  EXPECT_EQ(nlohmann::json::parse(ls.out)["entries"].size(), 2u);
}
