// The sysfs readers, the busy-partition check and the volume table, on a fake tree.
#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/devices/platform/Sysfs.h"
#include "kernel/devices/platform/WriteGuard.h"
#include "tests/devices/platform/FakeSystemTree.h"

namespace {

using tw::test::FakeSystemTree;

// The whole name must fit a disk pattern, not just its start. Partitions and boot areas share the
// prefix of their disk but are skipped, as are bare prefixes such as "sd" and "nvme", and
// "nvmen1", which lacks the first number.
TEST(PlatformSysfs, ClassifiesBlockNames) {
  struct Case {
    const char *name;
    eBlockKind kind;
  } cases[] = {
      {"sda", eBlockKind::Disk},       {"sdaa", eBlockKind::Disk},      {"vdb", eBlockKind::Disk},
      {"xvda", eBlockKind::Disk},      {"hdc", eBlockKind::Disk},       {"nvme0n1", eBlockKind::Disk},
      {"nvme12n3", eBlockKind::Disk},  {"mmcblk0", eBlockKind::Disk},   {"sr0", eBlockKind::CdRom},
      {"sr12", eBlockKind::CdRom},     {"sda1", eBlockKind::Skipped},   {"nvme0c0n1", eBlockKind::Skipped},
      {"nvme0n1p1", eBlockKind::Skipped}, {"mmcblk0boot0", eBlockKind::Skipped}, {"mmcblk0rpmb", eBlockKind::Skipped},
      {"loop0", eBlockKind::Skipped},  {"ram0", eBlockKind::Skipped},   {"zram0", eBlockKind::Skipped},
      {"dm-0", eBlockKind::Skipped},   {"md127", eBlockKind::Skipped},  {"sr", eBlockKind::Skipped},
      {"sd", eBlockKind::Skipped},     {"nvme", eBlockKind::Skipped},   {"nvmen1", eBlockKind::Skipped},
      {"fd0", eBlockKind::Skipped},
  };
  for (const Case &c : cases) EXPECT_EQ(ClassifyBlockName(c.name), c.kind) << c.name;
}

// Plain text order would put sdaa before sdb and nvme10n1 before nvme2n1. Within a prefix, shorter
// letter groups come first and digits compare by value. A name is not less than itself, which
// std::sort requires of its ordering.
TEST(PlatformSysfs, OrdersNamesAsTheKernelNumbersThem) {
  std::vector<std::string> names = {"sdaa", "vda", "sdb", "nvme10n1", "sda", "nvme2n1", "sdz", "nvme0n2",
                                    "nvme0n1", "hda", "mmcblk1", "mmcblk0", "xvda"};
  std::sort(names.begin(), names.end(), BlockNameLess);
  std::vector<std::string> expected = {"hda", "mmcblk0", "mmcblk1", "nvme0n1", "nvme0n2", "nvme2n1", "nvme10n1",
                                       "sda", "sdb", "sdz", "sdaa", "vda", "xvda"};
  EXPECT_EQ(names, expected);
  EXPECT_FALSE(BlockNameLess("sda", "sda"));
}

class PlatformSysfsTree : public ::testing::Test {
protected:
  // The numbers are used by the tests below. On sda the partitions 1 and 2 touch at 1026048, while
  // gaps of 2048 units lie before sda5 and sda6. Each disk keeps its identity in different
  // attributes. The serial page is built with an explicit length of 12 because it contains zero
  // bytes, which would otherwise end the string.
  void SetUp() override {
    tree.AddDisk("sda", 8, 0, 2097152);
    tree.Write("sys/block/sda/device/vendor", "ATA     \n");
    tree.Write("sys/block/sda/device/model", "Samsung SSD 860 \n");
    tree.Write("sys/block/sda/device/rev", "4B6Q\n");
    // The unit serial number page: code 0x80, length 8.
    tree.Write("sys/block/sda/device/vpd_pg80", std::string("\x00\x80\x00\x08 S3Z9NB0", 12));
    tree.AddPartition("sda", "sda1", 1, 8, 1, 2048, 1024000);
    tree.AddPartition("sda", "sda2", 2, 8, 2, 1026048, 204800);
    tree.AddPartition("sda", "sda5", 5, 8, 5, 1232896, 409600);
    tree.AddPartition("sda", "sda6", 6, 8, 6, 1644544, 1000);
    // An entry in the holders folder is what marks a partition as used by another block device.
    // Its content does not matter here.
    tree.Write("sys/block/sda/sda6/holders/dm-0", "");

    // The only disk with 4096-byte sectors. Its size and partition bounds are still given in units
    // of 512 bytes, which BuildsTheVolumeTableInDiskSectors relies on.
    tree.AddDisk("nvme0n1", 259, 0, 1000215216, 4096, false);
    tree.Write("sys/block/nvme0n1/device/model", "WD Blue SN570\n");
    tree.Write("sys/block/nvme0n1/device/firmware_rev", "234110WD\n");
    tree.Write("sys/block/nvme0n1/device/serial", "  2222ABCD  \n");
    tree.AddPartition("nvme0n1", "nvme0n1p1", 1, 259, 1, 2048, 8192);

    tree.AddDisk("vda", 254, 0, 1000);
    tree.Write("sys/block/vda/serial", "virt-serial\n");
    tree.AddDisk("sdc", 8, 32, 500);
    tree.Write("sys/block/sdc/device/vendor", "Kingston\n");
    tree.Write("sys/block/sdc/device/model", "DataTraveler\n");
  }

  FakeSystemTree tree;
};

// The serial comes from the VPD page for sda, from device/serial for the NVMe disk, and from
// serial directly under the disk for vda. The vendor is put before the model unless it is "ATA". A
// missing disk gives empty texts, not an error.
TEST_F(PlatformSysfsTree, ReadsIdentityFromEachTransport) {
  CKSysfs sysfs(tree.Path("sys"));
  sSysIdentity ata = sysfs.Identity("sda");
  EXPECT_EQ(ata.model, "Samsung SSD 860");  // the "ATA" vendor names no maker
  EXPECT_EQ(ata.revision, "4B6Q");
  EXPECT_EQ(ata.serial, "S3Z9NB0");
  sSysIdentity nvme = sysfs.Identity("nvme0n1");
  EXPECT_EQ(nvme.model, "WD Blue SN570");
  EXPECT_EQ(nvme.revision, "234110WD");
  EXPECT_EQ(nvme.serial, "2222ABCD");
  EXPECT_EQ(sysfs.Identity("vda").serial, "virt-serial");
  EXPECT_EQ(sysfs.Identity("sdc").model, "Kingston DataTraveler");
  sSysIdentity none = sysfs.Identity("missing");
  EXPECT_TRUE(none.model.empty() && none.revision.empty() && none.serial.empty());
}

// Logical partitions keep their own numbers, so index 2 holds partition 5. Holders of a partition
// are not reported for the whole disk: sda6 has one, sda has none.
TEST_F(PlatformSysfsTree, ListsPartitionsInNumberOrder) {
  CKSysfs sysfs(tree.Path("sys"));
  std::vector<sSysPartition> parts = sysfs.Partitions("sda");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "sda1");
  EXPECT_EQ(parts[0].start, 2048u);
  EXPECT_EQ(parts[0].sectors, 1024000u);
  EXPECT_EQ(parts[2].number, 5u);
  EXPECT_EQ(parts[2].minor, 5u);
  EXPECT_TRUE(sysfs.Partitions("vda").empty());
  EXPECT_EQ(sysfs.Holders("sda", "sda6"), std::vector<std::string>{"dm-0"});
  EXPECT_TRUE(sysfs.Holders("sda").empty());
  u32 major = 0, minor = 0;
  EXPECT_TRUE(sysfs.DeviceNumbers("nvme0n1", major, minor));
  EXPECT_EQ(major, 259u);
}

// A partition is reported with its start on the parent disk, and a whole disk with start 0 and its
// full size. As start still holds 1026048 from the first lookup, the 0 for vda shows that it is
// really written. A number that is not in the tree fails.
TEST_F(PlatformSysfsTree, LocatesDevicesOnTheirDisk) {
  CKSysfs sysfs(tree.Path("sys"));
  std::string disk;
  u64 start = 7, sectors = 7;
  ASSERT_TRUE(sysfs.Locate(8, 2, disk, start, sectors));
  EXPECT_EQ(disk, "sda");
  EXPECT_EQ(start, 1026048u);
  EXPECT_EQ(sectors, 204800u);
  ASSERT_TRUE(sysfs.Locate(254, 0, disk, start, sectors));
  EXPECT_EQ(disk, "vda");
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(sectors, 1000u);
  EXPECT_FALSE(sysfs.Locate(9, 9, disk, start, sectors));
}

// The report gives one reason per partition: sda1 is mounted twice, yet just its first mount is
// named. Uses are found in three ways, by device number for mounts, by path for swap and through
// the holders folder. Mounts on another disk do not make sdc busy.
TEST_F(PlatformSysfsTree, NamesEveryBusyPartition) {
  CKSysfs sysfs(tree.Path("sys"));
  std::vector<sMountEntry> mounts = ParseMountInfo(
      "40 28 8:1 / /media/my\\040disk rw - vfat /dev/sda1 rw\n"
      "41 28 8:1 /x /bind rw - vfat /dev/sda1 rw\n"
      "50 28 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n");
  std::vector<std::string> swaps = {"/dev/sda5"};
  sBusyReport r = FindBusyParts(sysfs, "sda", "/dev", mounts, swaps);
  EXPECT_EQ(r.Joined(), "/dev/sda1 is mounted on /media/my disk; /dev/sda5 is in use as swap; /dev/sda6 is held by dm-0");
  EXPECT_EQ(r.parts, (std::set<std::string>{"sda1", "sda5", "sda6"}));
  EXPECT_TRUE(FindBusyParts(sysfs, "sdc", "/dev", mounts, swaps).reasons.empty());

  // A file system on the whole disk, without a partition table.
  std::vector<sMountEntry> whole = ParseMountInfo("28 1 254:0 / / rw - ext4 /dev/vda rw\n");
  EXPECT_EQ(FindBusyParts(sysfs, "vda", "/dev", whole, {}).Joined(), "/dev/vda is mounted on /");
}

// Five mounts give two volumes. proc and loop0 belong to none of the numbered disks, and the two
// mounts of sda2 become one entry. vda is numbered but not mounted, so it adds nothing. The result
// is not sorted by device number: 129 comes before 128.
TEST_F(PlatformSysfsTree, BuildsTheVolumeTableInDiskSectors) {
  CKSysfs sysfs(tree.Path("sys"));
  std::vector<sMountEntry> mounts = ParseMountInfo(
      "22 28 0:21 / /proc rw - proc proc rw\n"
      "41 28 8:2 /sub /bind rw - ntfs3 /dev/sda2 rw\n"
      "40 28 8:2 / /data rw - ntfs3 /dev/sda2 rw\n"
      "50 28 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
      "60 28 7:0 / /loop rw - ext4 /dev/loop0 rw\n");
  std::map<std::string, u8> numbers = {{"nvme0n1", 128}, {"sda", 129}, {"vda", 130}};
  auto kind = [](const std::string &) { return u8(2); };
  // Sector sizes are supplied per disk, and the table converts with them. On the NVMe disk 8 units
  // of 512 bytes make one sector, so start 2048 becomes 256 and length 8192 becomes 1024. On sda
  // the values stay as they are.
  auto size = [&](const std::string &d) { return d == "nvme0n1" ? 4096u : 512u; };
  std::vector<sDriveInformation> v = BuildVolumeTable(sysfs, mounts, numbers, kind, size);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].path, "/data");  // the mount of the root folder names the volume
  EXPECT_EQ(v[0].deviceNumber, 129);
  EXPECT_EQ(v[0].start, 1026048u);
  EXPECT_EQ(v[0].sectors, 204800u);
  EXPECT_EQ(v[0].letter, kNoLetter);
  EXPECT_EQ(v[0].fileSystemType, "ntfs3");
  EXPECT_EQ(v[1].deviceNumber, 128);
  EXPECT_EQ(v[1].bytesPerSector, 4096u);
  EXPECT_EQ(v[1].start, 256u);  // 2048 units of 512 bytes
  EXPECT_EQ(v[1].sectors, 1024u);
}

// The page has a 4-byte header with the page code in its second byte and the text length in the
// last. The literals are split after the header because A and B are hex digits and would be read
// as part of the escape before them. A length beyond the data is cut to what is there.
TEST(PlatformSysfs, SerialFromVpdPage) {
  EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x80\x00\x04" "AB12", 8)), "AB12");
  EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x80\x00\x40" "AB", 6)), "AB");  // length past the data
  EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x83\x00\x02" "AB", 6)), "");   // another page
  EXPECT_EQ(SerialFromVpdPage80("\x00"), "");
}

}  // namespace

// Ranges are half open. The root partition ends at 1026048, where sda2 starts, and sda2 is not
// reported. The free range from 1642496 to 1644544 touches sda5 and sda6 but overlaps neither. A
// partial overlap is enough to count as busy, and kNotSet as start asks about the whole disk.
TEST_F(PlatformSysfsTree, TellsWhichPartOfADiskIsInUse) {
  CKSysfs sysfs(tree.Path("sys"));
  std::vector<sMountEntry> mounts = ParseMountInfo(
      "40 28 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "41 28 8:2 / /home rw - ext4 /dev/sda2 rw\n");
  std::vector<std::string> swaps = {"/dev/sda5"};
  struct Case {
    const char *what;
    u64 start, count;  // 512-byte units
    bool busy, holdsRoot;
    const char *reasons;
  } cases[] = {
      {"the root partition", 2048, 1024000, true, true, "/dev/sda1 is mounted on /"},
      {"a range overlapping /home", 1100000, 100000, true, false, "/dev/sda2 is mounted on /home"},
      {"the swap partition", 1232896, 409600, true, false, "/dev/sda5 is in use as swap"},
      {"a partition held by dm", 1644544, 1000, true, false, "/dev/sda6 is held by dm-0"},
      {"free space between partitions", 1642496, 2048, false, false, ""},
      {"the whole disk", kNotSet, 0, true, true, ""},
  };
  for (const Case &c : cases) {
    bool holdsRoot = false;
    sBusyReport r = FindBusyRange(sysfs, "sda", "/dev", mounts, swaps, c.start, c.count, holdsRoot);
    EXPECT_EQ(!r.reasons.empty(), c.busy) << c.what;
    EXPECT_EQ(holdsRoot, c.holdsRoot) << c.what;
    // An empty text means that the wording is not compared, as for the whole disk, where several
    // reasons come together. Whether there are reasons at all has been checked above.
    if (*c.reasons) {
      EXPECT_EQ(r.Joined(), c.reasons) << c.what;
    }
  }
}
