// The README's tour, taken from README.md as it stands and run on the demo disks as
// scripts/demo leaves them: every command succeeds, on a terminal that answers each
// question with y (as a user following the tour does). The window's line is not in the
// block, and the set-up stays scripts/demo and scripts/test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace tw::test {
namespace {

// The first sh block after the "## A short tour" heading; empty when there is none.
std::string TourBlock(const std::string &readme) {
  std::istringstream in(readme);
  std::string line, block;
  bool inTour = false, inBlock = false;
  while (std::getline(in, line)) {
    if (!inBlock && line.rfind("## ", 0) == 0) {
      if (inTour) break;
      inTour = line == "## A short tour";
      continue;
    }
    if (!inTour) continue;
    if (!inBlock && line == "```sh") {
      inBlock = true;
    } else if (inBlock && line == "```") {
      return block;
    } else if (inBlock) {
      block += line + "\n";
    }
  }
  return {};
}

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReadmeTour, RunsAsWrittenOnTheDemoDisks) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp", "script", "yes", "sgdisk");
  const std::string tour = TourBlock(ReadText(SourceDir() + "/README.md"));
  ASSERT_FALSE(tour.empty()) << "README.md has no sh block under \"## A short tour\"";
  EXPECT_EQ(tour.find("tarnwell-gui"), std::string::npos) << "the window's line would wait for a person";
  for (size_t at = tour.find("/dev/"); at != std::string::npos; at = tour.find("/dev/", at + 1))
    EXPECT_EQ(tour.compare(at, 9, "/dev/zero"), 0) << "the tour touches no device of the machine";

  // The folder as scripts/demo leaves it: build/demo with both disks and the scan, and
  // build/bin with the programs.
  TempDir dir;
  const std::string root = dir.path().string(), demo = root + "/build/demo";
  std::filesystem::create_directories(demo);
  std::filesystem::create_directory_symlink(std::filesystem::path(TarnwellProgram()).parent_path(), root + "/build/bin");
  ASSERT_EQ(tw::test::Run(Quote(FixtureScript("demo-disk.sh")) + " " + Quote(demo + "/demo.img") + " >/dev/null").exitCode, 0);
  ASSERT_EQ(tw::test::Run("cd " + Quote(demo) + " && cp --sparse=always demo.img lost.img && dd if=/dev/zero of=lost.img bs=1 "
                "seek=446 count=64 conv=notrunc status=none && " + Quote(TarnwellProgram()) +
                " --disk lost.img quickscan 128 --save lost.scn >/dev/null").exitCode, 0);

  const std::string script = root + "/tour.sh";
  std::ofstream(script) << "set -e\n" << tour;
  const std::string env = "HOME=" + Quote(root) + " XDG_STATE_HOME=" + Quote(root + "/state") + " ";
  // The answers come a few a second: `script` keeps what its terminal has not read yet, and
  // `yes` at full speed filled gigabytes of it on a slow machine.
  CommandResult r = tw::test::Run("cd " + Quote(root) + " && { while echo y; do sleep 0.1; done; } | " + env +
                                  "script -qec " + Quote("sh " + Quote(script)) +
                        " /dev/null");
  ASSERT_EQ(r.exitCode, 0) << "the tour stopped:\n" << r.out.substr(r.out.size() > 6000 ? r.out.size() - 6000 : 0) << r.err;

  // What the tour says it made.
  EXPECT_EQ(ReadText(demo + "/report.txt"), "Quarterly figures\n");
  EXPECT_TRUE(std::filesystem::exists(demo + "/rescued/readme.txt"));
  EXPECT_TRUE(std::filesystem::exists(demo + "/before.bkp"));
  EXPECT_TRUE(std::filesystem::exists(demo + "/lost.txt.001"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/state/tarnwell/backups"));
  EXPECT_EQ(tw::test::Run("sgdisk -v " + Quote(demo + "/gpt.img") + " | grep -c 'No problems found'").out, "1\n");
}

}  // namespace
}  // namespace tw::test
