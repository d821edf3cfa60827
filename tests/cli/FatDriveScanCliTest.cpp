// The FAT drive scan behind `ls --scan`: folders that no entry points to any more come
// back as "_c.!!!" under "! Lost & Found !" (c their first cluster, as mshowfat tells),
// with their contents; an empty one is not found; a volume without such folders has no
// lost-and-found folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

std::string Sh(const std::string &script) {
  CommandResult r = tw::test::Run("sh -c " + Quote(script));
  EXPECT_EQ(r.exitCode, 0) << script << r.err;
  return r.out;
}

// The first cluster mshowfat gives for a path ("::/gone <4-5>" gives 4).
std::string FirstCluster(const std::string &image, const std::string &path) {
  std::string out = Sh("mshowfat -i " + Quote(image) + " ::" + path);
  size_t open = out.find('<');
  size_t end = out.find_first_of("->", open + 1);
  return open == std::string::npos ? "" : out.substr(open + 1, end - open - 1);
}

TEST(FatDriveScan, FoldersNoEntryPointsToComeBackUnderLostAndFound) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdeltree", "mrd", "mshowfat");
  TempDir dir;
  std::string image = dir.file("fat16.img"), tree = dir.file("t");
  Sh("truncate -s 20M " + Quote(image) + " && mkfs.fat -F 16 -n DELTREE " + Quote(image) + " >/dev/null");
  Sh("mkdir -p " + Quote(tree + "/keep") + " " + Quote(tree + "/gone/sub") + " " + Quote(tree + "/empty") +
     " && echo keep >" + Quote(tree + "/keep/k.txt") + " && echo 'gone file' >" + Quote(tree + "/gone/g.txt") +
     " && echo deep >" + Quote(tree + "/gone/sub/d.txt"));
  Sh("cd " + Quote(tree) + " && mcopy -s -i " + Quote(image) + " keep gone empty ::/");
  const std::string gone = FirstCluster(image, "/gone"), sub = FirstCluster(image, "/gone/sub"),
                    empty = FirstCluster(image, "/empty");
  ASSERT_FALSE(gone.empty());
  // Deleted, and their slots taken by empty files (which take no cluster): nothing on
  // the volume names their clusters any more.
  Sh("mdeltree -i " + Quote(image) + " ::/gone && mrd -i " + Quote(image) + " ::/empty && cd " + Quote(tree) +
     " && : >n1.txt && : >n2.txt && mcopy -i " + Quote(image) + " n1.txt n2.txt ::/");

  std::string program = Quote(TarnwellProgram()) + " --disk " + Quote(image);
  CommandResult ls = tw::test::Run(program + " --json ls 128 0 --scan -r");
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  std::set<std::string> paths;
  nlohmann::json entries = nlohmann::json::parse(ls.out)["entries"];
  for (const auto &e : entries) paths.insert(e["path"]);
  const std::string lost = "! Lost & Found !";
  EXPECT_TRUE(paths.count(lost));
  EXPECT_TRUE(paths.count(lost + "/_" + gone + ".!!!")) << ls.out;
  EXPECT_TRUE(paths.count(lost + "/_" + gone + ".!!!/_.txt")) << ls.out;
  // The subfolder is met in the walk before its parent is read, so it is listed too.
  EXPECT_TRUE(paths.count(lost + "/_" + sub + ".!!!")) << ls.out;
  EXPECT_FALSE(paths.count(lost + "/_" + empty + ".!!!")) << "an empty folder has no third slot";
  EXPECT_TRUE(paths.count("keep/k.txt"));
  CommandResult cat = tw::test::Run(program + " cat 128 0 --scan " + Quote(lost + "/_" + gone + ".!!!/_.txt"));
  EXPECT_EQ(cat.exitCode, 0) << cat.err;
  EXPECT_EQ(cat.out, "gone file\n");
  // Without the scan the lost folders are not there.
  CommandResult plain = tw::test::Run(program + " ls 128 0 --deleted -r");
  EXPECT_EQ(plain.out.find(lost), std::string::npos) << plain.out;

  // Nothing lost: no lost-and-found folder, and the root lists its own children first.
  std::string clean = dir.file("clean.img");
  Sh("truncate -s 20M " + Quote(clean) + " && mkfs.fat -F 16 " + Quote(clean) + " >/dev/null && cd " + Quote(tree) +
     " && mcopy -s -i " + Quote(clean) + " keep ::/");
  CommandResult none = tw::test::Run(Quote(TarnwellProgram()) + " --disk " + Quote(clean) + " --json ls 128 0 --scan");
  ASSERT_EQ(none.exitCode, 0) << none.err;
  nlohmann::json top = nlohmann::json::parse(none.out)["entries"];
  ASSERT_EQ(top.size(), 1u) << none.out;
  EXPECT_EQ(top[0]["name"], "keep");
}

}  // namespace
