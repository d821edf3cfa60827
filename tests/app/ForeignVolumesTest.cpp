// The file systems this program does not read, recognised on volumes their own tools
// made, so that an empty QuickScan can say what the disk does hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "app/ForeignVolumes.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

// Volumes written by each system's own mkfs tool go into temporary image files, and
// ForeignSignatureAt probes them through a callback that fetches one 512-byte sector by number.
// The callback keeps its own copy of the path and opens the file anew for each sector, so no
// position carries over between reads. A failed open or seek, or a short read at the end of the
// file, returns false.
SectorReader FileReader(const std::string &path) {
  return [path](u64 sector, u8 *out) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool ok = std::fseek(f, long(sector * 512), SEEK_SET) == 0 && std::fread(out, 1, 512, f) == 512;
    std::fclose(f);
    return ok;
  };
}

TEST(ForeignVolumes, SignaturesOfOtherToolsAreNamed) {
  struct Case {
    const char *tool;
    const char *make;  // %s is the image
    const char *expected;
  } cases[] = {
      {"mkfs.ext4", "mkfs.ext4 -q -F %s", "an ext4 superblock"},
      {"mkfs.ext2", "mkfs.ext2 -q -F %s", "an ext2 superblock"},
      {"mkfs.ext3", "mkfs.ext3 -q -F %s", "an ext3 superblock"},
      {"mkswap", "mkswap %s >/dev/null", "a Linux swap area"},
      {"mkfs.xfs", "mkfs.xfs -q -f %s", "an XFS superblock"},
      {"mkfs.btrfs", "mkfs.btrfs -q -f %s", "a btrfs superblock"},
      {"mkfs.exfat", "mkfs.exfat %s >/dev/null", "an exFAT boot sector"},
      {"mkfs.fat", "mkfs.fat %s >/dev/null", ""},  // one we read: nothing to say
  };
  int ran = 0;
  for (const Case &c : cases) {
    if (!HaveTools({c.tool})) continue;
    TempDir dir;
    const std::string img = dir.file("v.img");
    // The new file reads as zeros throughout, so any signature found was put there by the tool.
    ASSERT_EQ(tw::test::Run("truncate -s 320M " + Quote(img)).exitCode, 0);
    char command[256];
    std::snprintf(command, sizeof command, c.make, Quote(img).c_str());
    ASSERT_EQ(tw::test::Run(command).exitCode, 0) << command;
    EXPECT_EQ(ForeignSignatureAt(FileReader(img)), c.expected) << c.tool;
    ++ran;
  }
  // The mkfs.fat case counts as well, so two foreign formats plus FAT are enough to avoid the
  // skip.
  if (ran < 3) GTEST_SKIP() << "too few of the other file systems' tools are installed";
}

TEST(ForeignVolumes, UnreadableOrEmptySectorsNameNothing) {
  // This reader leaves the buffer unfilled, so the result must rest on the false return.
  EXPECT_EQ(ForeignSignatureAt([](u64, u8 *) { return false; }), "");
  EXPECT_EQ(ForeignSignatureAt([](u64, u8 *out) {
              std::memset(out, 0, 512);
              return true;
            }),
            "");
}

}  // namespace
