// tarnwell ls and cat on UDF disk files: an optical image with --sector-size 2048, and
// a UDF volume in a partition of a 512-byte disk.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/filesystems/udf/UdfImages.h"

using namespace tw::test;

namespace {

// The arguments reach the shell as they are: callers quote their paths themselves, and may add a
// redirection.
std::string Tarnwell(const std::string &args) { return Quote(TarnwellProgram()) + " " + args; }

TEST(UdfCli, OpticalImageListsAsSevenZipAndCatsItsFiles) {
  const UdfImages &images = GetUdfImages();
  if (!images.ok) GTEST_SKIP() << images.skipReason;
  TW_REQUIRE_TOOLS("7zz");
  const std::string disk = "--disk " + Quote(images.disc) + " --sector-size 2048 ";
  const CommandResult devices = tw::test::Run(Tarnwell("--json " + disk + "devices"));
  ASSERT_EQ(devices.exitCode, 0) << devices.err;
  const auto parts = nlohmann::json::parse(devices.out)["devices"][0]["partitions"];
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]["file_system"], "UDF");
  EXPECT_EQ(parts[0]["label"], "TwUdfDisc");

  const CommandResult ls = tw::test::Run(Tarnwell("--json " + disk + "ls 128 0 -r"));
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  // Both listings are reduced to a map from path to size, with 0 for a folder so that only file
  // sizes are compared. Comparing whole maps catches a missing name as well as an extra one.
  std::map<std::string, uint64_t> listed;
  const nlohmann::json listing = nlohmann::json::parse(ls.out);
  for (const auto &e : listing["entries"]) {
    std::string path = e["path"];
    // The paths from 7-Zip have no leading slash, so "/sub/big.bin" has to become "sub/big.bin" to
    // match.
    if (!path.empty() && path[0] == '/') path = path.substr(1);
    listed[path] = e["folder"].get<bool>() ? 0 : e["size"].get<uint64_t>();
  }
  std::map<std::string, uint64_t> expected;
  for (const auto &[path, item] : SevenZipListing(images.disc)) expected[path] = item.folder ? 0 : item.size;
  EXPECT_EQ(listed, expected);

  TempDir out;
  const std::string file = out.file("big.bin");
  // The redirection sends the bytes of the file to disk, where they are compared whole with the
  // source that went into the image.
  const CommandResult cat = tw::test::Run(Tarnwell(disk + "cat 128 0 sub/big.bin > " + Quote(file)));
  ASSERT_EQ(cat.exitCode, 0) << cat.err;
  EXPECT_EQ(ReadFile(file), ReadFile(images.dir + "/src/sub/big.bin"));
}

TEST(UdfCli, UdfPartitionOnAHardDisk) {
  const UdfImages &images = GetUdfImages();
  if (!images.ok) GTEST_SKIP() << images.skipReason;
  const std::string disk = "--disk " + Quote(images.part512) + " ";
  const CommandResult devices = tw::test::Run(Tarnwell("--json " + disk + "devices"));
  ASSERT_EQ(devices.exitCode, 0) << devices.err;
  const auto parts = nlohmann::json::parse(devices.out)["devices"][0]["partitions"];
  // The checks stand inside the loop and would be skipped silently if no partition started at
  // sector 2048; the last expectation turns that into a failure.
  bool seen = false;
  for (const auto &p : parts) {
    if (p["start"] != 2048) continue;
    seen = true;
    EXPECT_EQ(p["file_system"], "UDF");
    EXPECT_EQ(p["label"], "TwUdfDisk");
    const CommandResult ls = tw::test::Run(Tarnwell("--json " + disk + "ls 128 " + std::to_string(p["index"].get<int>())));
    ASSERT_EQ(ls.exitCode, 0) << ls.err;
    // mkudffs puts no files on the volume, so the root must list nothing, not even a parent entry.
    EXPECT_TRUE(nlohmann::json::parse(ls.out)["entries"].empty());
  }
  EXPECT_TRUE(seen);
}

// Volumes filled by udfclient (mkudffs makes them empty): a 512-byte-block volume on a
// disk file of 512-byte sectors, and a CD-RW's sparable partition on 2048-byte ones.
TEST(UdfCli, FilledVolumesCopyOutAsTheirSource) {
  const UdfImages &images = GetUdfImages();
  if (!images.ok) GTEST_SKIP() << images.skipReason;
  // An empty sectorSize leaves the option off the command line. files is the number of files the
  // copy has to report.
  struct Case {
    std::string image, source, sectorSize;
    uint64_t files;
  } cases[] = {{images.fill512, images.dir + "/fill512", "", 8}, {images.spar, images.dir + "/spar", "2048", 3}};
  for (const Case &c : cases) {
    // One missing image must not hide the other case, so this one is passed over with a message
    // instead of skipping the whole test.
    if (c.image.empty()) {
      std::printf("udfclient is missing or could not fill an image: its copy is not tested\n");
      continue;
    }
    TempDir out;
    std::string disk = "--disk " + Quote(c.image) + " ";
    if (!c.sectorSize.empty()) disk += "--sector-size " + c.sectorSize + " ";
    const CommandResult r =
        tw::test::Run(Tarnwell("--json " + disk + "copy 128 0 --to " + Quote(out.path().string())));
    ASSERT_EQ(r.exitCode, 0) << c.image << ": " << r.err;
    const nlohmann::json summary = nlohmann::json::parse(r.out);
    EXPECT_EQ(summary["files"], c.files) << c.image;
    EXPECT_EQ(summary["unreadable"], 0) << c.image;
    // The summary counts alone would not show a wrong name or a misplaced file, so the copied tree
    // is also compared with the folder the volume was filled from.
    EXPECT_EQ(HostTree(out.path().string()), HostTree(c.source)) << c.image;
  }
}

}  // namespace
