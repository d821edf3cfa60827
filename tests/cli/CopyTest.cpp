// tarnwell copy: whole volumes made by mkfs.fat/mtools and mkntfs/ntfs-3g copied out and
// compared with The Sleuth Kit's icat and its times; a FAT volume whose long names were
// made hostile by a small generator; a target that fills up.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/cli/BodyFile.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tw::test;

namespace {

struct Volume {
  const char *what;
  std::string script;  // fixture command; {OUT} is the image, {DIR} its folder
  std::string image;   // relative to the folder
  // Counted in sectors, as fls and icat expect after -o; 0 when the volume starts at the beginning
  // of the image.
  long long offset;
  const char *part;
};

// fls supplies the list of expected files and icat their expected bytes, so the copy is judged by
// a reader independent of tarnwell.
TEST(Copy, WholeVolumesMatchIcatWithTheirTimes) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mkntfs", "fls", "icat");
  const Volume volumes[] = {
      {"FAT16", "fat-volume.sh fat16 {DIR}/v.img", "v.img", 0, "0"},
      {"FAT32", "fat-volume.sh fat32 {DIR}/v.img", "v.img", 0, "0"},
      {"NTFS", "ntfs-image.sh {DIR} 4096 rich", "disk.img", 2048, "1"},
  };
  for (const Volume &v : volumes) {
    SCOPED_TRACE(v.what);
    TempDir dir;
    std::string script = v.script;
    script.replace(script.find("{DIR}"), 5, dir.path().string());
    // The command is split at its first space because only the script's name goes through
    // FixtureScript; the arguments follow unchanged.
    const CommandResult made = tw::test::Run(Quote(FixtureScript(script.substr(0, script.find(' ')))) + script.substr(script.find(' ')));
    // Exit code 77 means the script cannot run here. Only this volume is passed over; the others
    // are still tested.
    if (made.exitCode == 77) {
      std::cerr << v.what << " skipped: " << made.err;
      continue;
    }
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string image = dir.file(v.image), out = dir.file("out");
    const CommandResult copy = tw::test::Run(TarnwellOn(image, std::string("--json copy 128 ") + v.part + " --deleted --to " + Quote(out)));
    ASSERT_EQ(copy.exitCode, 0) << copy.err;
    const auto summary = nlohmann::json::parse(copy.out);

    // Names are counted before the comparison, since a path can be matched to one inode only when
    // it occurs once.
    std::map<std::string, int> uses;
    const std::vector<BodyEntry> body = BodyFile(image, v.offset);
    for (const BodyEntry &e : body) ++uses[e.path];
    size_t live = 0, deleted = 0, files = 0;
    for (const BodyEntry &e : body) {
      // Two entries of one name (a deleted file beside a live one) arrive numbered.
      if (uses[e.path] > 1) continue;
      const std::string copied = out + "/" + e.path;
      struct stat st {};
      // A live file must be there, while a deleted one may be missing without failing the test.
      // The count after the loop still asks for at least one deleted file.
      if (stat(copied.c_str(), &st) != 0) {
        EXPECT_TRUE(e.deleted) << "live file did not arrive: " << e.path;
        continue;
      }
      const std::string theirs = tw::test::Run("icat -o " + std::to_string(v.offset) + " " + Quote(image) + " " + e.inode).out;
      EXPECT_TRUE(ReadText(copied) == theirs) << e.path;
      // Named streams arrive as separate files with "!..!" in their names. Their bytes are
      // compared like the rest, but their times are not, and they stay out of the file count
      // checked against the summary.
      if (e.path.find("!..!") == std::string::npos) {
        EXPECT_EQ((long long)st.st_mtime, e.mtime) << e.path;
      }
      ++(e.deleted ? deleted : live);
      if (e.path.find("!..!") == std::string::npos) ++files;
    }
    // These minimums keep the test from passing on an empty or nearly empty listing, where the
    // loop would compare nothing.
    EXPECT_GT(live, 5u);
    EXPECT_GE(deleted, 1u) << "no deleted file arrived";
    // A lower bound, because entries skipped above for sharing a name may still be counted in the
    // summary.
    EXPECT_GE(summary["files"].get<size_t>(), files);
    EXPECT_EQ(summary["unreadable"], 0);
  }
}

// ---------------------------------------------------------------- hostile names

// Rewrites the long name `placeholder` of a FAT image into `hostile` (same length in
// UTF-16 units): what no tool would write but a damaged or crafted volume holds.
bool PlantLongName(std::vector<uint8_t> &img, const std::u16string &placeholder, const std::u16string &hostile) {
  // Byte offsets of the 13 UTF-16 units in a 32-byte long-name entry. The jumps from 9 to 14 and
  // from 24 to 28 step over the attribute, type, checksum and cluster fields.
  static const int kCharAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // The whole image is walked in 32-byte steps without locating the directories first; directory
  // entries lie on such boundaries.
  for (size_t at = 0; at + 32 <= img.size(); at += 32) {
    const uint8_t ord = img[at];
    // Attribute 0x0F marks a long-name entry, and bit 0x40 the last piece of the name, which is
    // stored first.
    if (img[at + 11] != 0x0F || !(ord & 0x40)) continue;
    const size_t n = ord & 0x1F;
    // The n pieces are followed by the short entry they belong to, hence n + 1 entries must fit in
    // the image.
    if (n == 0 || at + 32 * (n + 1) > img.size()) continue;
    std::u16string name;
    for (size_t k = 0; k < n * 13; ++k) {
      // Pieces lie in reverse order. For a 20-unit name n is 2: unit 0 is in the second entry, at
      // + 32, and unit 13 in the first, at at.
      const size_t slot = at + 32 * (n - 1 - k / 13);
      const char16_t c = char16_t(img[slot + kCharAt[k % 13]] | img[slot + kCharAt[k % 13] + 1] << 8);
      // A zero unit ends the name. A name whose length is a multiple of 13 has none and ends with
      // the loop.
      if (c == 0) break;
      name += c;
    }
    if (name != placeholder) continue;
    // Only the characters change. Equal length keeps the terminator, padding and number of pieces
    // valid, and the untouched short entry still matches the checksum in each piece.
    for (size_t k = 0; k < hostile.size(); ++k) {
      const size_t slot = at + 32 * (n - 1 - k / 13);
      img[slot + kCharAt[k % 13]] = uint8_t(hostile[k]);
      img[slot + kCharAt[k % 13] + 1] = uint8_t(hostile[k] >> 8);
    }
    return true;
  }
  return false;
}

struct Planted {
  std::u16string name;
  bool folder = false;
};

// A '+' is not allowed in a short FAT name, which forces a long-name entry. The second character
// tells placeholders apart, so the length must be at least 2: index 5 with length 3, for "CON",
// gives "+fq".
std::u16string Placeholder(size_t index, size_t length) {
  std::u16string p = u"+" + std::u16string(1, char16_t(u'a' + index));
  while (p.size() < length) p += u'q';
  p.resize(length);
  return p;
}

// Builds a FAT16 image in two stages: mtools first writes each file under a harmless placeholder,
// then the names are patched in the raw bytes. The tests compare what comes out with contents_.
class HostileNames : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools({"mkfs.fat", "mcopy", "mmd"})) GTEST_SKIP() << "missing mkfs.fat or mtools";
    image_ = dir_.file("hostile.img");
    ASSERT_EQ(tw::test::Run("mkfs.fat -C -F 16 -n HOSTILE " + Quote(image_) + " 16384 >/dev/null").exitCode, 0);
    const std::u16string euros(85, u'\u20AC');  // exactly 255 bytes of UTF-8
    planted_ = {{u"../x"},
                {u"a/b in a long name.txt"},
                {u"ctl\x01\x1f\x7f name.txt"},
                {euros},
                {std::u16string(100, u'\u20AC') + u".txt"},  // 304 bytes: more than any target takes
                {u"CON"},
                {u"con.txt"},
                {u"Mixed.txt"},
                {u"MIXED.txt"},
                {u".."},
                {u"back\\slash"},
                {u"ask?star*colon:pipe|lt<gt>quote\".txt"},  // what Windows names refuse
                {u"trailing dot."},
                {u"../up", true}};
    std::string env = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 ";
    for (size_t i = 0; i < planted_.size(); ++i) {
      const std::u16string p = Placeholder(i, planted_[i].name.size());
      const std::string utf8(p.begin(), p.end());  // placeholders are ASCII
      if (planted_[i].folder) {
        ASSERT_EQ(tw::test::Run(env + "mmd -i " + Quote(image_) + " " + Quote("::/" + utf8)).exitCode, 0);
        std::ofstream(dir_.file("inner")) << "inside a hostile folder\n";
        ASSERT_EQ(tw::test::Run(env + "mcopy -i " + Quote(image_) + " " + Quote(dir_.file("inner")) + " " +
                      Quote("::/" + utf8 + "/inner.txt")).exitCode, 0);
        contents_.insert("inside a hostile folder\n");
      } else {
        // The index makes each content unique, so a file can be recognised whatever name it was
        // given on arrival.
        const std::string content = "planted file " + std::to_string(i) + "\n";
        std::ofstream(dir_.file("content")) << content;
        contents_.insert(content);
        const CommandResult r =
            tw::test::Run(env + "mcopy -i " + Quote(image_) + " " + Quote(dir_.file("content")) + " " + Quote("::/" + utf8));
        ASSERT_EQ(r.exitCode, 0) << r.err;
      }
    }
    // The first test lists this folder and expects nothing but the image and the target, so the
    // scratch files have to go.
    fs::remove(dir_.file("content"));
    fs::remove(dir_.file("inner"));
    // Patching comes last: until then mtools must find the entries by placeholder, as when
    // inner.txt is put into its folder.
    std::vector<uint8_t> img = ReadFile(image_);
    for (size_t i = 0; i < planted_.size(); ++i)
      ASSERT_TRUE(PlantLongName(img, Placeholder(i, planted_[i].name.size()), planted_[i].name)) << i;
    WriteFile(image_, img);
  }
  TempDir dir_;
  std::string image_;
  std::vector<Planted> planted_;
  // A multiset, so that a file arriving twice is noticed as well as one that is lost.
  std::multiset<std::string> contents_;
};

TEST_F(HostileNames, EveryFileArrivesInsideTheTarget) {
  const std::string out = dir_.file("target/out");
  // Only the parent is made here. It gives the test a level between the target and the temporary
  // folder where a stray "../x" would show up.
  fs::create_directories(dir_.file("target"));
  const CommandResult r = tw::test::Run(TarnwellOn(image_, "--json copy 128 0 --to " + Quote(out)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::multiset<std::string> arrived;
  const fs::path root = fs::canonical(out);
  for (const auto &e : fs::recursive_directory_iterator(root)) {
    EXPECT_FALSE(e.is_symlink()) << e.path();
    const std::string rel = fs::relative(e.path(), root).string();
    // Position 0 means the resolved path begins with the root, so nothing resolves to a place
    // outside it.
    EXPECT_EQ(fs::canonical(e.path()).string().rfind(root.string(), 0), 0u) << e.path();
    // Counted in bytes, the limit of common Linux file systems; the planted name of 304 bytes has
    // to be shortened to pass.
    EXPECT_LE(e.path().filename().string().size(), 255u);
    // The cast matters where char is signed: the bytes of a euro sign would be negative and fail
    // the comparison.
    for (char c : e.path().filename().string()) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << rel;
    if (e.is_regular_file()) arrived.insert(ReadText(e.path().string()));
  }
  EXPECT_EQ(arrived, contents_);
  // Nothing was made beside the target or above it.
  std::set<std::string> beside;
  for (const auto &e : fs::directory_iterator(dir_.path())) beside.insert(e.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{"hostile.img", "target"}));
  std::set<std::string> above;
  for (const auto &e : fs::directory_iterator(dir_.file("target"))) above.insert(e.path().filename().string());
  EXPECT_EQ(above, std::set<std::string>{"out"});
  // Names that differ only in case both arrive on a target that tells them apart.
  EXPECT_TRUE(fs::exists(out + "/Mixed.txt") && fs::exists(out + "/MIXED.txt"));
  // CON is a reserved device name on Windows and gets an underscore even on this target.
  EXPECT_TRUE(fs::exists(out + "/CON_"));
}

// Paths printed by ls must work as arguments to cat. A separator inside a name is written as %2F
// or %5C, which keeps it distinct from one between folders.
TEST_F(HostileNames, SeparatorsInNamesAreEscapedInPathsAndAcceptedBack) {
  const CommandResult ls = tw::test::Run(TarnwellOn(image_, "--json ls 128 0"));
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  std::set<std::string> paths;
  const nlohmann::json listing = nlohmann::json::parse(ls.out);
  for (const auto &e : listing["entries"]) {
    paths.insert(e["path"].get<std::string>());
    EXPECT_TRUE(e.contains("id"));
  }
  for (const char *escaped : {"a%2Fb in a long name.txt", "back%5Cslash", "..%2Fx"}) {
    EXPECT_EQ(paths.count(escaped), 1u) << escaped;
    const CommandResult cat = tw::test::Run(TarnwellOn(image_, std::string("cat 128 0 ") + Quote(escaped)));
    EXPECT_EQ(cat.exitCode, 0) << escaped << ": " << cat.err;
    EXPECT_EQ(contents_.count(cat.out), 1u) << escaped;
  }
  // Both kinds of slash in one path: %2F belongs to the folder's name "../up", the plain one
  // separates it from inner.txt.
  const CommandResult inside = tw::test::Run(TarnwellOn(image_, "cat 128 0 " + Quote("..%2Fup/inner.txt")));
  EXPECT_EQ(inside.out, "inside a hostile folder\n") << inside.err;
}

TEST_F(HostileNames, EveryFileArrivesInAnNtfsVolumeUnderNamesWindowsTakes) {
  TW_REQUIRE_TOOLS("mkntfs", "ntfsfix", "ntfsls", "fls", "icat");
  const std::string target = dir_.file("ntfs.img");
  tw::test::Run("truncate -s 8M " + Quote(target));
  ASSERT_EQ(tw::test::Run("mkntfs -F -q -f -L Target " + Quote(target) + " >/dev/null 2>&1").exitCode, 0);
  // The FAT image is disk 128 and the added one 129. The NTFS volume fills its image without a
  // partition table, hence record 0 here and offset 0 for fls below.
  const CommandResult r =
      tw::test::Run(TarnwellOn(image_, "--disk " + Quote(target) + " --json copy 128 0 --to '129:0:\\out' --yes"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tw::test::Run("ntfsfix -n " + Quote(target)).exitCode, 0);
  const std::set<std::string> listed = NtfsListing(target, "/out");
  std::multiset<std::string> arrived;
  std::set<std::string> names;
  for (const BodyEntry &e : BodyFile(target, 0)) {
    SCOPED_TRACE(e.path);
    ASSERT_EQ(e.path.rfind("out/", 0), 0u);
    EXPECT_EQ(listed.count("/" + e.path), 1u) << "ntfsls does not list it";
    arrived.insert(tw::test::Run("icat " + Quote(target) + " " + e.inode).out);
    const std::string name = e.path.substr(e.path.rfind('/') + 1);
    names.insert(name);
    size_t units = 0;  // UTF-16 units: one per UTF-8 lead byte, two for four-byte ones
    // A euro sign is three bytes, one lead and two continuation bytes, and adds 1 + 0 + 0. The
    // 304-byte name thus counts 104 units.
    for (char c : name) units += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
    EXPECT_LE(units, 255u);
    EXPECT_EQ(name.find_first_of("\\\"*:<>?|"), std::string::npos);
    EXPECT_NE(name.back(), '.');
    for (char c : name) EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
  }
  EXPECT_EQ(arrived, contents_);
  // NTFS counts a name in UTF-16 units: 100 three-byte characters and ".txt" fit uncut.
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\u20AC";
  // The same name that had to be cut for the 255-byte limit must arrive whole here.
  EXPECT_EQ(names.count(euros + ".txt"), 1u);
  // NTFS does not tell names apart by case: the second one is numbered.
  EXPECT_EQ(names.count("Mixed.txt") + names.count("MIXED.txt"), 1u);
  EXPECT_TRUE(names.count("Mixed(00001).txt") + names.count("MIXED(00001).txt") == 1u);
}

// ---------------------------------------------------------------- a full target

TEST(Copy, AFullTargetSaysNoFreeSpaceAndLeavesNoPartialFile) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir dir;
  const std::string image = dir.file("v.img"), small = dir.file("small");
  ASSERT_EQ(tw::test::Run(Quote(FixtureScript("fat-volume.sh")) + " fat16 " + Quote(image)).exitCode, 0);
  fs::create_directories(small);
  // 256k is 262,144 bytes, less than big.bin needs. Mounting takes privileges, so without them the
  // test is skipped.
  if (mount("tarnwell-test", small.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << std::strerror(errno);
  // Declared after dir and therefore destroyed before it: the tmpfs is detached before the
  // temporary folder's own destructor runs, also when an assertion returns early.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  const CommandResult r = tw::test::Run(TarnwellOn(image, "--json copy 128 0 --to " + Quote(small + "/out")));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("No free space for"), std::string::npos) << r.err;
  // The JSON summary is printed even though the command fails, and it counts what could not be
  // copied.
  const auto summary = nlohmann::json::parse(r.out);
  EXPECT_GT(summary["unreadable"].get<int>(), 0);
  // big.bin (400,000 bytes) cannot fit: it is not there, neither whole nor in part.
  EXPECT_FALSE(fs::exists(small + "/out/big.bin"));
  for (const auto &e : fs::recursive_directory_iterator(small + "/out")) {
    // A leftover name containing ".tarnwell-" would be an unfinished file still lying in the
    // target.
    EXPECT_EQ(e.path().filename().string().find(".tarnwell-"), std::string::npos) << e.path();
    // Whether this small file found room is left open, but if it is there it must be complete.
    if (e.path().filename() == "HELLO.TXT") {
      EXPECT_EQ(ReadText(e.path().string()), "hello from tarnwell\n");
    }
  }
}

}  // namespace
