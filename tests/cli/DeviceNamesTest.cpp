// DEV names a device by whatever path reaches its node: a link, a relative path, a
// /dev/loop node; a path to another file names no device.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace tw::test {
namespace {

using nlohmann::json;

// A FAT disk file whose root holds one file of the given name, so that `ls` shows which
// disk a DEV reached.
void MakeMarkedDisk(const std::string &path, const std::string &marker) {
  MakeSparseFile(path, 32 << 20);
  CommandResult r = tw::test::Run("mkfs.fat -F 16 -n MARKED " + Quote(path) + " >/dev/null && echo x > " +
                        Quote(path + ".txt") + " && mcopy -i " + Quote(path) + " " + Quote(path + ".txt") +
                        " ::/" + marker);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The names in the root of partition record 0 of DEV, or the failure's message; run in
// the folder `in`.
std::string RootNames(const std::string &in, const std::string &globals, const std::string &dev) {
  CommandResult r = tw::test::Run("cd " + Quote(in) + " && " + Quote(TarnwellProgram()) + " " + globals + " --json ls " +
                        Quote(dev) + " 0 2>/dev/null");
  json j = json::parse(r.out, nullptr, false);
  if (j.is_discarded()) return "unreadable output: " + r.out;
  if (j.contains("error")) return "error: " + j["error"]["message"].get<std::string>();
  std::string names;
  for (const json &e : j["entries"]) names += " " + e["name"].get<std::string>();
  return names;
}

TEST(DeviceNames, EverySpellingOfADiskFileReachesItAndNoOtherFileDoes) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir dir;
  const std::string in = dir.path().string();
  std::filesystem::create_directory(dir.path() / "sub");
  MakeMarkedDisk(dir.file("first.img"), "FIRST.TXT");
  MakeMarkedDisk(dir.file("second.img"), "SECOND.TXT");
  MakeMarkedDisk(dir.file("other.img"), "OTHER.TXT");  // given to no --disk
  std::filesystem::create_symlink(dir.file("first.img"), dir.file("link.img"));
  std::filesystem::create_symlink("link.img", dir.file("chain.img"));
  std::filesystem::create_symlink("../second.img", dir.file("sub/second-link.img"));

  const struct {
    const char *first, *second;  // the --disk spellings, relative to the temporary folder
    std::string dev;
    const char *shows;  // a name ls shows, or the start of the error
  } cases[] = {
      {"first.img", "second.img", "128", " FIRST.TXT"},
      {"first.img", "second.img", "first.img", " FIRST.TXT"},
      {"first.img", "second.img", dir.file("first.img"), " FIRST.TXT"},
      {"first.img", "second.img", "./sub/../first.img", " FIRST.TXT"},
      {"first.img", "second.img", "link.img", " FIRST.TXT"},
      {"first.img", "second.img", "chain.img", " FIRST.TXT"},
      {"first.img", "second.img", "sub/second-link.img", " SECOND.TXT"},
      {"link.img", "second.img", "first.img", " FIRST.TXT"},
      {"sub/second-link.img", "first.img", "second.img", " SECOND.TXT"},
      {"first.img", "second.img", "other.img", "error: no device other.img"},
      {"first.img", "second.img", "missing.img", "error: no device missing.img"},
      {"first.img", "second.img", "sub", "error: no device sub"},
  };
  for (const auto &c : cases) {
    const std::string globals = std::string(" --disk ") + c.first + " --disk " + c.second;
    const std::string shown = RootNames(in, globals, c.dev);
    EXPECT_NE(shown.find(c.shows), std::string::npos) << "--disk " << c.first << " --disk " << c.second
                                                       << ", DEV " << c.dev << ": " << shown;
  }
}

// `devices --json` gives each disk file's path as it was given.
TEST(DeviceNames, DevicesJsonGivesEachPath) {
  TempDir dir;
  MakeSparseFile(dir.file("a.img"), 1 << 20);
  MakeSparseFile(dir.file("b.img"), 1 << 20);
  CommandResult r = tw::test::Run("cd " + Quote(dir.path().string()) + " && " + Quote(TarnwellProgram()) +
                        " --disk a.img --disk " + Quote(dir.file("b.img")) + " --json devices");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json j = json::parse(r.out);
  ASSERT_EQ(j["devices"].size(), 2u);
  EXPECT_EQ(j["devices"][0]["path"], "a.img");
  EXPECT_EQ(j["devices"][1]["path"], dir.file("b.img"));
}

// A loop device set up read-only over a disk file: --disk takes the block device, and
// DEV reaches it through its /dev path and through a link to it (as /dev/disk/by-id
// links are). Nothing is written: the loop device itself refuses writes.
class LoopDevice {
public:
  explicit LoopDevice(const std::string &image) {
    CommandResult r = tw::test::Run("losetup -f --show --read-only " + Quote(image) + " 2>&1");
    if (r.exitCode == 0 && r.out.rfind("/dev/loop", 0) == 0) node_ = r.out.substr(0, r.out.find('\n'));
    else why_ = r.out;
  }
  ~LoopDevice() {
    if (!node_.empty()) Run("losetup -d " + Quote(node_));
  }
  LoopDevice(const LoopDevice &) = delete;
  LoopDevice &operator=(const LoopDevice &) = delete;
  const std::string &node() const { return node_; }
  const std::string &why() const { return why_; }

private:
  std::string node_, why_;
};

TEST(DeviceNames, DiskGivenAsALoopDevice) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "losetup");
  TempDir dir;
  MakeMarkedDisk(dir.file("loop.img"), "LOOP.TXT");
  LoopDevice loop(dir.file("loop.img"));
  if (loop.node().empty()) GTEST_SKIP() << "no loop device could be set up here: " << loop.why();
  std::filesystem::create_symlink(loop.node(), dir.file("by-id-link"));
  const std::string globals = " --disk " + Quote(loop.node());
  CommandResult r = tw::test::Run(Quote(TarnwellProgram()) + globals + " --json devices");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json j = json::parse(r.out);
  ASSERT_EQ(j["devices"].size(), 1u);
  EXPECT_EQ(j["devices"][0]["path"], loop.node());
  for (const std::string &dev : {std::string("128"), loop.node(), dir.file("by-id-link")})
    EXPECT_NE(RootNames(dir.path().string(), globals, dev).find(" LOOP.TXT"), std::string::npos) << dev;
  // A device is never written while the test suite runs, and the refusal says so.
  const auto before = ReadFile(dir.file("loop.img"));
  CommandResult w = tw::test::Run("TARNWELL_TEST=1 " + Quote(TarnwellProgram()) + globals + " --json fix-mbr 128 --yes");
  EXPECT_EQ(w.exitCode, 1) << w.out;
  EXPECT_NE(w.out.find("no device is written while the test suite runs"), std::string::npos) << w.out;
  EXPECT_EQ(ReadFile(dir.file("loop.img")), before);
}

}  // namespace
}  // namespace tw::test
