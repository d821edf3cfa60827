// tarnwell ls and cat on an sfdisk disk holding an ntfs-3g-made NTFS volume: the same
// entries as fls (deleted ones with --deleted), the same bytes as icat.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <sstream>

#include "tests/filesystems/ntfs/NtfsImages.h"

using namespace tw::test;

namespace {

// args goes in unquoted so that it can hold several words; a caller quotes what needs it.
std::string Tarnwell(const std::string &disk, const std::string &args) {
  return Quote(TarnwellProgram()) + " --disk " + Quote(disk) + " " + args;
}

// Paths from fls in the form the test gives its own listing, deleted ones marked with '*'. Without
// `deleted`, -u keeps fls to undeleted entries; with it, live and deleted ones both come.
// `inodes`, if given, maps each path, without the '*', to its MFT record number.
std::set<std::string> FlsPaths(const std::string &disk, bool deleted, std::map<std::string, std::string> *inodes = nullptr) {
  std::set<std::string> out;
  std::istringstream in(tw::test::Run("fls -r -p -o 2048 " + std::string(deleted ? "" : "-u ") + Quote(disk)).out);
  for (std::string line; std::getline(in, line);) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string path = line.substr(tab + 1);
    if (path.rfind("$OrphanFiles", 0) == 0 || path.find("links/") != std::string::npos) continue;
    // A named stream is cut back to its file: "a.txt:extra" becomes "a.txt", which the set then
    // holds once.
    if (size_t colon = path.find(':'); colon != std::string::npos) path.resize(colon);
    if (inodes) {
      // From "r/r * 70-128-2:" this takes "70": the first digit up to the next '-' or ':'.
      size_t at = line.find_first_of("0123456789");
      (*inodes)[path] = line.substr(at, line.find_first_of("-:", at) - at);
    }
    out.insert((line.find(" * ") != std::string::npos ? "*" : "") + path);
  }
  return out;
}

TEST(NtfsCli, LsAndCatMatchTheSleuthKit) {
  const NtfsImage &img = GetNtfsImage(4096, "rich");
  if (!img.ok) GTEST_SKIP() << img.skipReason;
  if (!std::filesystem::exists(TarnwellProgram())) GTEST_SKIP() << "tarnwell is not built";
  CommandResult devices = tw::test::Run(Tarnwell(img.disk, "--json devices"));
  ASSERT_EQ(devices.exitCode, 0) << devices.err;
  const nlohmann::json all = nlohmann::json::parse(devices.out);
  const nlohmann::json &parts = all["devices"][0]["partitions"];
  // Stays -1 if no partition is reported as NTFS, which the assertion after the loop catches.
  int index = -1;
  for (const auto &p : parts)
    if (p["file_system"] == "NTFS") {
      index = p["index"];
      // NTFS keeps its label in the MFT, which the drive reads.
      EXPECT_EQ(p["label"], "TwNtfs");
    }
  ASSERT_GE(index, 0);

  for (bool deleted : {false, true}) {
    CommandResult ls = tw::test::Run(Tarnwell(img.disk, "--json ls 128 " + std::to_string(index) + " -r" +
                                                           (deleted ? " --deleted" : "")));
    ASSERT_EQ(ls.exitCode, 0) << ls.err;
    std::set<std::string> ours;
    const nlohmann::json listing = nlohmann::json::parse(ls.out);
    for (const auto &e : listing["entries"]) {
      std::string path = e["path"];
      // Left out here as in FlsPaths, so that hard links don't make the two sets differ.
      if (path.find("links/") != std::string::npos) continue;
      ours.insert((e["deleted"].get<bool>() ? "*" : "") + path);
    }
    EXPECT_EQ(ours, FlsPaths(img.disk, deleted)) << (deleted ? "--deleted" : "live");
  }

  // Deleted entries are asked for too, since gone/inner/lost.txt is one; its key has no '*'.
  std::map<std::string, std::string> inodes;
  FlsPaths(img.disk, true, &inodes);
  for (const char *path : {"packed/text.txt", "sparse.bin", "gone/inner/lost.txt"}) {
    TempDir tmp;
    std::string out = tmp.file("out");
    // The shell sends the output to a file, which is then compared byte for byte with icat's.
    CommandResult cat = tw::test::Run(Tarnwell(img.disk, "cat 128 " + std::to_string(index) + " " + path) + " >" + Quote(out));
    EXPECT_EQ(cat.exitCode, 0) << path << cat.err;
    // Checked first because inodes[path] would add an empty record number for a path fls did not
    // list.
    ASSERT_TRUE(inodes.count(path)) << path;
    EXPECT_EQ(ReadFile(out), Icat(img.volume, inodes[path])) << path;
  }
}

}  // namespace
