/*
 * Feeds literal texts in the format of /proc/self/mountinfo and /proc/swaps to the parsers, so the
 * results do not depend on the machine. Malformed lines are dropped without spoiling their
 * neighbours, and octal escapes are decoded in both formats.
 */
#include <gtest/gtest.h>

#include "kernel/devices/platform/MountInfo.h"

namespace {

// Six of the ten lines survive. Dropped are the garbage line, the one with a non-numeric minor,
// the one without the lone dash, and the one that ends at the dash. The optional fields before the
// dash vary from none to two, so the type and source must be found from the dash, not by counting.
TEST(PlatformMountInfo, ParsesFieldsAndEscapes) {
  const char *text =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
      "40 28 8:1 / /media/my\\040disk rw,nosuid master:3 shared:9 - vfat /dev/sda1 rw,fmask=0022\n"
      "41 28 8:2 /sub /srv/tab\\011and\\134slash rw - ntfs3 /dev/sda2 rw\n"
      "42 28 8:3 / /weird\\777 rw - ext4 /dev/sda3 rw\n"  // not an octal byte: kept as it stands
      "garbage line\n"
      "43 28 8:x / /bad rw - ext4 /dev/sda4 rw\n"
      "44 28 8:5 / /nodash rw ext4 /dev/sda5 rw\n"
      "45 28 8:6 / /short rw -\n"
      "46 28 259:1 / /home rw,relatime - btrfs /dev/nvme0n1p1 rw";  // no final newline
  std::vector<sMountEntry> m = ParseMountInfo(text);
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0].mountPoint, "/proc");
  EXPECT_EQ(m[0].major, 0u);
  EXPECT_EQ(m[1].major, 254u);
  EXPECT_EQ(m[1].source, "/dev/vda");
  EXPECT_EQ(m[1].fileSystemType, "ext4");
  EXPECT_EQ(m[2].mountPoint, "/media/my disk");
  EXPECT_EQ(m[2].major, 8u);
  EXPECT_EQ(m[2].minor, 1u);
  EXPECT_EQ(m[2].fileSystemType, "vfat");
  EXPECT_EQ(m[3].mountPoint, "/srv/tab\tand\\slash");
  EXPECT_EQ(m[3].root, "/sub");
  EXPECT_EQ(m[4].mountPoint, "/weird\\777");
  EXPECT_EQ(m[5].major, 259u);
  EXPECT_EQ(m[5].source, "/dev/nvme0n1p1");
}

TEST(PlatformMountInfo, UnescapeEdges) {
  EXPECT_EQ(UnescapeMountField("a\\040"), "a ");
  EXPECT_EQ(UnescapeMountField("a\\04"), "a\\04");  // cut short at the end
  EXPECT_EQ(UnescapeMountField("\\"), "\\");
  EXPECT_EQ(UnescapeMountField("\\012x"), "\nx");
  EXPECT_EQ(UnescapeMountField(""), "");
}

// The heading and the blank line yield no entry.
TEST(PlatformMountInfo, ParsesSwaps) {
  const char *text =
      "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
      "/dev/sda2                               partition\t2097148\t\t0\t\t-2\n"
      "/swap\\040file                           file\t\t1048572\t\t0\t\t-3\n"
      "\n";
  std::vector<std::string> s = ParseSwaps(text);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], "/dev/sda2");
  EXPECT_EQ(s[1], "/swap file");
  EXPECT_TRUE(ParseSwaps("Filename Type Size Used Priority\n").empty());
}

}  // namespace
