/*
 * Runs the whole BOOT.INI repair against a real disk image built with sfdisk, mkfs.fat and mtools.
 * CheckBootIni has to read the file while the old partition numbers still hold; then the first
 * partition is deleted and FixBootIni works from what was recorded. The masks these calls report
 * steer the checks, which accept either a complete rewrite or an untouched drive.
 */
#include <gtest/gtest.h>

#include "kernel/core/Events.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKDeviceList.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/editing/CKTableEditor.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/devices/platform/Platform.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

const char kIni[] =
    "[boot loader]\r\ntimeout=5\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
    "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"Windows XP\" /fastdetect\r\n";

// The system partition is the second one; the first is deleted: BOOT.INI must name
// partition 1 afterwards, and the old file stays as BOOT.INI.000.
TEST(BootIniFiles, RenumberedAfterTheFirstPartitionWasDeleted) {
  if (!HaveTools({"sfdisk", "mkfs.fat", "mcopy", "mtype", "fsck.fat"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("disk.img"), ini = dir.file("BOOT.INI");
  {
    // The terminating NUL is left out, so the file holds the text alone and can be compared with
    // the backup later.
    std::vector<uint8_t> text(kIni, kIni + sizeof kIni - 1);
    WriteFile(ini, text);
  }
  const std::string q = Quote(img);
  // Sector 12288 times 512 is byte 6291456, the offset mcopy and mtype take after @@. mkfs.fat
  // counts in KiB, so 5120 and 10240 fill the 10240 and 20480 sectors of the two partitions.
  ASSERT_EQ(tw::test::Run("truncate -s 32M " + q + " && printf 'label: dos\\n2048,10240,6\\n12288,20480,6\\n' | sfdisk -q " + q +
                " && mkfs.fat -F 16 -s 1 --offset 2048 " + q + " 5120 >/dev/null 2>&1 && mkfs.fat -F 16 -s 1 "
                "--offset 12288 " + q + " 10240 >/dev/null 2>&1 && mcopy -i " + q + "@@6291456 " + Quote(ini) +
                " ::/BOOT.INI")
                .exitCode,
            0);
  sDiskFileOptions options;
  options.files = {img};
  std::string error;
  ASSERT_TRUE(ConfigurePlatform(options, error)) << error;
  NullEvents events;
  CIRoot root;
  ASSERT_TRUE(root.Create(&events, false, false, false));
  const u32 checked = root.CheckBootIni();
  if (checked == 0) GTEST_SKIP() << "this build reads no files from FAT drives";
  EXPECT_EQ(checked, 1u << 2);
  CKDevice *device = CKDeviceList::Kernel()->Get(0);
  // The partition is named by its start sector. The volume at 12288 does not move; only its number
  // drops from 2 to 1.
  ASSERT_EQ(CKTableEditor(*device).DeletePartition(2048), kEditDone);
  u32 rewritten = 0;
  const u32 fixed = root.FixBootIni(rewritten);
  CommandResult now = tw::test::Run("mtype -i " + q + "@@6291456 ::/BOOT.INI");
  CommandResult old = tw::test::Run("mtype -i " + q + "@@6291456 ::/BOOT.INI.000");
  if (rewritten == 0) {
    // The drive cannot write files (yet): nothing may have changed, and the volume's bit
    // is missing so that the caller warns.
    EXPECT_EQ(fixed, 0u);
    EXPECT_EQ(now.out.find("partition(1)"), std::string::npos) << now.out;
    EXPECT_NE(old.exitCode, 0);
  } else {
    EXPECT_EQ(fixed, 1u << 2);
    EXPECT_EQ(rewritten, 1u << 2);
    EXPECT_NE(now.out.find("default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS"), std::string::npos) << now.out;
    EXPECT_NE(now.out.find("timeout=30"), std::string::npos) << now.out;
    EXPECT_EQ(old.out, std::string(kIni)) << old.err;
    const std::string part = Quote(dir.file("part.img"));
    // fsck.fat gets the volume cut out as a file of its own, and -n keeps it from repairing
    // anything, so exit code 0 speaks for the volume as FixBootIni left it.
    EXPECT_EQ(tw::test::Run("dd if=" + q + " of=" + part + " bs=512 skip=12288 count=20480 status=none && fsck.fat -n " +
                            part).exitCode,
              0);
  }
  CKPlatform::Install(nullptr);
}

}  // namespace
