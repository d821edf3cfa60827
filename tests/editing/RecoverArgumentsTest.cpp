// Device::RecoverPartition hands every argument it is given to the table editor: the
// type byte, the alignment test and the clearing of the first sector.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "kernel/editing/EditStatus.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "tests/editing/EditDisk.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

// Keeps the partition lines alone, so a change elsewhere in sfdisk's header does not count as a
// changed table.
std::string Dump(const std::string &img) { return Run("sfdisk -d " + Quote(img) + " | grep start=").out; }

std::vector<char> SectorAt(const std::string &img, u64 sector) {
  std::ifstream in(img, std::ios::binary);
  in.seekg(std::streamoff(sector * 512));
  std::vector<char> bytes(512);
  in.read(bytes.data(), 512);
  return bytes;
}

TEST(RecoverArguments, TypeAlignmentAndClearingReachTheTable) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat");
  struct Case {
    const char *what;
    sRecoverOptions options;
    u8 status;
    const char *entry;  // the new line of sfdisk -d, or null when nothing is written
    bool firstSectorZero;
  };
  // Start 40960 is 10 sectors past a multiple of 63 (650 tracks are 40950), so the requested test
  // must refuse it.
  sRecoverOptions misaligned;
  misaligned.skipAlignment = false;
  // FAT16 is entered as type 6 when no byte is given, as the last case shows; 0x0E therefore
  // proves that the byte arrived.
  sRecoverOptions typed;
  typed.typeByte = 0x0E;
  sRecoverOptions cleared;
  cleared.clearFirstSector = true;
  const Case cases[] = {
      {"the alignment test asked for", misaligned, kEditNotAligned, nullptr, false},
      {"an explicit type byte", typed, kEditDone, "start=       40960, size=       16384, type=e", false},
      {"the first sector cleared", cleared, kEditDone, "start=       40960, size=       16384, type=6", true},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string img = dir.file("disk.img");
    // Formats a FAT16 volume at 40960 without a table entry, which makes it a lost partition. The
    // 8192 blocks of 1 KiB are the 16384 sectors recovered below.
    ASSERT_EQ(tw::test::Run("truncate -s 64M " + Quote(img) + " && printf 'label: dos\\n2048,20480,6\\n' | sfdisk -q " +
                  Quote(img) + " && mkfs.fat -F 16 -s 1 --offset 40960 " + Quote(img) + " 8192 >/dev/null 2>&1")
                  .exitCode,
              0);
    const std::string before = Dump(img);
    {
      // The inner block closes the device before sfdisk reads the image again.
      EditDisk disk(img);
      CIDevice device(&disk.Device());
      EXPECT_EQ(device.RecoverPartition(40960, 16384, fsFAT16, c.options), c.status) << c.what;
    }
    const std::string after = Dump(img);
    if (!c.entry) {
      EXPECT_EQ(after, before) << c.what;
    } else {
      EXPECT_NE(after.find(c.entry), std::string::npos) << c.what << "\n" << after;
    }
    // mkfs.fat left a boot sector here, so an all-zero sector can come from the clearing alone.
    EXPECT_EQ(SectorAt(img, 40960) == std::vector<char>(512, 0), c.firstSectorZero) << c.what;
  }
}

}  // namespace
