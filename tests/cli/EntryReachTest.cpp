// Reaching the right entry and the right bytes: data bounded by what the allocation
// holds when the recorded size lies, names that match only in case, entries of one name
// told apart by id, and a volume that cannot be read at all.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tw::test;

namespace {

// Stores v low byte first, the order FAT and NTFS use on disk: 10000000 (0x00989680) becomes 80 96
// 98 00. There is no bounds check, so at + 4 must not pass the end of b.
void PutU32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The 64-bit counterpart, also without a bounds check: 2^62 becomes seven zero bytes followed by
// 0x40.
void PutU64(std::vector<uint8_t> &b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Runs cat with its output cut at 4 MiB, so that a size taken on trust cannot fill the disk.
std::string CatBounded(const std::string &commandLine, std::string &err, const TempDir &dir) {
  const std::string out = dir.file("cat.out"), errFile = dir.file("cat.err");
  // A pipeline ends with the status of head, not of the command, so the result is dropped and
  // callers judge by the bytes and the error text.
  tw::test::Run(commandLine + " 2>" + Quote(errFile) + " | head -c 4194304 >" + Quote(out));
  err = ReadText(errFile);
  return ReadText(out);
}

TEST(AllocationBound, FatSizeBeyondTheChainIsNotInvented) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir dir;
  const std::string image = dir.file("v.img");
  ASSERT_EQ(tw::test::Run(Quote(FixtureScript("fat-volume.sh")) + " fat16 " + Quote(image)).exitCode, 0);
  std::vector<uint8_t> img = ReadFile(image);
  // A FAT directory stores the name as 8 + 3 characters padded with blanks and without the dot, so
  // 11 bytes are compared.
  const char *shortName = "HELLO   TXT";
  size_t slot = 0;
  // Directory entries are 32 bytes long and aligned in the image, so stepping by 32 meets each
  // one. Offset 0 is the boot sector, which lets slot 0 mean "not found".
  for (size_t at = 0; at + 32 <= img.size(); at += 32)
    if (std::memcmp(&img[at], shortName, 11) == 0) slot = at;
  ASSERT_NE(slot, 0u);
  // 4 sectors of 512 bytes.
  const uint32_t cluster = 2048;  // -s 4
  // Both claims exceed the 4 MiB cut as well, so a size taken on trust would give 4194304 bytes
  // instead of 2048.
  for (uint32_t claimed : {10000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(claimed);
    // Bytes 28 to 31 of the entry are the file size. The second pass overwrites the first claim,
    // and the cluster chain stays as it was.
    PutU32(img, slot + 28, claimed);
    WriteFile(image, img);
    std::string err;
    const std::string data = CatBounded(TarnwellOn(image, "cat 128 0 HELLO.TXT"), err, dir);
    EXPECT_EQ(data.size(), cluster) << "one cluster is all the chain holds";
    EXPECT_EQ(data.substr(0, 20), "hello from tarnwell\n");
    EXPECT_NE(err.find("allocation holds"), std::string::npos) << err;
    const CommandResult copy = tw::test::Run(TarnwellOn(image, "--json copy 128 0 HELLO.TXT --to " + Quote(dir.file("out"))));
    EXPECT_EQ(copy.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(copy.out)["unreadable"], 1);
    // The next pass copies to the same folder, so the first pass's file must not be left in it.
    fs::remove_all(dir.file("out"));
  }
}

TEST(AllocationBound, NtfsSizeBeyondTheRunsIsNotInvented) {
  TW_REQUIRE_TOOLS("mkntfs", "ntfscp", "sfdisk");
  TempDir dir;
  ASSERT_EQ(tw::test::Run(Quote(FixtureScript("ntfs-image.sh")) + " " + Quote(dir.path().string()) + " 4096 plain").exitCode, 0);
  const std::string image = dir.file("volume.img");
  std::vector<uint8_t> img = ReadFile(image);
  // The sizes the $FILE_NAME values of data.bin record (its record's and the folder
  // index's, which the listing shows) claim 2^62 bytes; its $DATA holds 300,000.
  const std::u16string name = u"data.bin";
  const uint64_t huge = uint64_t(1) << 62;
  size_t names = 0;
  // In a $FILE_NAME value the name starts at 0x42 and its length in characters stands at 0x40,
  // hence at - 2. Starting at 0x42 keeps both subtractions from wrapping below zero. The 8 UTF-16
  // characters take 16 bytes.
  for (size_t at = 0x42; at + 16 <= img.size(); at += 2) {
    if (img[at - 2] != name.size() || std::memcmp(&img[at], name.data(), 16) != 0) continue;
    const size_t value = at - 0x42;
    // 0x28 holds the allocated size and 0x30 the real size; both are changed so that they agree on
    // the false claim.
    PutU64(img, value + 0x28, huge);
    PutU64(img, value + 0x30, huge);
    ++names;
  }
  ASSERT_GE(names, 1u);
  WriteFile(image, img);
  std::string err;
  const std::string data = CatBounded(TarnwellOn(image, "cat 128 0 data.bin"), err, dir);
  // Well below the 4 MiB cut, so this length comes from the file's own data and not from head.
  EXPECT_EQ(data.size(), 300000u);
  // The folder listing a whole-volume copy walks shows the claimed size: it is reported.
  const CommandResult copy = tw::test::Run(TarnwellOn(image, "--json copy 128 0 --to " + Quote(dir.file("out"))));
  // The copy reports failure although both files below arrive with their full contents.
  EXPECT_EQ(copy.exitCode, 1);
  EXPECT_NE(copy.err.find("allocation holds"), std::string::npos) << copy.err;
  EXPECT_EQ(fs::file_size(dir.file("out/data.bin")), 300000u);
  EXPECT_EQ(ReadText(dir.file("out/hello.txt")), "Hello NTFS\n");
}

// Gives each test its own FAT16 image with two deleted files that share a visible name but differ
// in content, so that only the content tells which one was read.
class EntryReach : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools({"mkfs.fat", "mcopy", "mdel", "fls", "icat"})) GTEST_SKIP() << "missing mkfs.fat, mtools or sleuthkit";
    image_ = dir_.file("v.img");
    ASSERT_EQ(tw::test::Run("mkfs.fat -C -F 16 -s 4 " + Quote(image_) + " 16384 >/dev/null").exitCode, 0);
    const std::string env = "MTOOLS_SKIP_CHECK=1 ";
    // Two files whose names differ only in the first letter: deleted, both read
    // "_EADME.TXT".
    for (const char *n : {"AEADME.TXT", "BEADME.TXT"}) {
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // mcopy reads it.
      std::ofstream(dir_.file("content")) << "content of " << n << "\n";
      ASSERT_EQ(tw::test::Run(env + "mcopy -i " + Quote(image_) + " " + Quote(dir_.file("content")) + " ::/" + n).exitCode, 0);
    }
    // Deleting only after both copies keeps the second file from reusing the slot or cluster freed
    // by the first.
    ASSERT_EQ(tw::test::Run(env + "mdel -i " + Quote(image_) + " ::/AEADME.TXT ::/BEADME.TXT").exitCode, 0);
    fs::remove(dir_.file("content"));
  }
  TempDir dir_;
  std::string image_;
};

TEST_F(EntryReach, EntriesOfOneNameAreAmbiguousByPathAndReachedById) {
  const CommandResult cat = tw::test::Run(TarnwellOn(image_, "cat 128 0 _EADME.TXT"));
  EXPECT_EQ(cat.exitCode, 1);
  EXPECT_NE(cat.err.find("ambiguous"), std::string::npos) << cat.err;
  const CommandResult ls = tw::test::Run(TarnwellOn(image_, "--json ls 128 0 --deleted"));
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  const nlohmann::json listing = nlohmann::json::parse(ls.out);
  // A set makes the listing order irrelevant. Comparing it with both texts also fails if the
  // listing is empty or two ids lead to the same file.
  std::set<std::string> contents;
  for (const auto &e : listing["entries"]) {
    const std::string id = std::to_string(e["id"].get<uint64_t>());
    // The ids offered in the ambiguity message must be those of the listing, since they are what
    // --id takes.
    EXPECT_NE(cat.err.find("id " + id), std::string::npos) << "candidate " << id << " not listed";
    const CommandResult one = tw::test::Run(TarnwellOn(image_, "cat 128 0 --id " + id));
    EXPECT_EQ(one.exitCode, 0) << one.err;
    contents.insert(one.out);
    // Both passes copy into one folder, so the second meets the first's _EADME.TXT and must not
    // overwrite it.
    const CommandResult copy = tw::test::Run(TarnwellOn(image_, "copy 128 0 --id " + id + " --to " + Quote(dir_.file("out"))));
    EXPECT_EQ(copy.exitCode, 0) << copy.err;
  }
  EXPECT_EQ(contents, (std::set<std::string>{"content of AEADME.TXT\n", "content of BEADME.TXT\n"}));
  // Both copies arrived, the second under a numbered name.
  EXPECT_TRUE(fs::exists(dir_.file("out/_EADME.TXT")) && fs::exists(dir_.file("out/_EADME(00001).TXT")));
  EXPECT_EQ(tw::test::Run(TarnwellOn(image_, "cat 128 0 --id 999999999")).exitCode, 1);
}

TEST(EntryReachNtfs, ExactCaseWinsAndOtherCaseIsAmbiguous) {
  TW_REQUIRE_TOOLS("mkntfs", "ntfs-3g");
  TempDir dir;
  const std::string image = dir.file("v.img"), mnt = dir.file("mnt");
  ASSERT_EQ(tw::test::Run("truncate -s 16M " + Quote(image) + " && mkntfs -F -q -f " + Quote(image) + " >/dev/null 2>&1").exitCode, 0);
  fs::create_directories(mnt);
  // Mounting depends on the machine's rights and FUSE support, so a failure here skips the test.
  if (tw::test::Run("ntfs-3g " + Quote(image) + " " + Quote(mnt)).exitCode != 0) GTEST_SKIP() << "ntfs-3g cannot mount here";
  std::ofstream(mnt + "/CASE.txt") << "upper\n";
  std::ofstream(mnt + "/case.txt") << "lower\n";
  // The image is complete only after unmounting, so this has to succeed before it is read
  // directly.
  ASSERT_EQ(tw::test::Run("umount " + Quote(mnt)).exitCode, 0);
  // The first two paths each match one file exactly and return its text. "Case.TXT" matches both
  // only when case is ignored, so it must fail and print no data.
  const struct {
    const char *path;
    int exit;
    const char *out;
  } cases[] = {{"CASE.txt", 0, "upper\n"}, {"case.txt", 0, "lower\n"}, {"Case.TXT", 1, ""}};
  for (const auto &c : cases) {
    const CommandResult r = tw::test::Run(TarnwellOn(image, std::string("cat 128 0 ") + c.path));
    EXPECT_EQ(r.exitCode, c.exit) << c.path << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.path;
    if (c.exit) {
      EXPECT_NE(r.err.find("ambiguous"), std::string::npos) << r.err;
    }
  }
}

TEST(EntryReachNtfs, AVolumeThatCannotBeReadFailsWithTheReason) {
  TW_REQUIRE_TOOLS("mkntfs");
  TempDir dir;
  const std::string image = dir.file("v.img");
  // 128 KiB clusters: more than the drive reads.
  ASSERT_EQ(tw::test::Run("truncate -s 64M " + Quote(image) + " && mkntfs -F -q -f -c 131072 " + Quote(image) + " >/dev/null 2>&1")
                .exitCode,
            0);
  for (const char *command : {"--json ls 128 0", "cat 128 0 x.txt"}) {
    const CommandResult r = tw::test::Run(TarnwellOn(image, command));
    EXPECT_EQ(r.exitCode, 1) << command;
    // Failed output must not contain an entry list, which could pass for an empty volume.
    EXPECT_EQ(r.out.find("entries"), std::string::npos) << command;
    EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << command << ": " << r.err;
  }
}

}  // namespace
