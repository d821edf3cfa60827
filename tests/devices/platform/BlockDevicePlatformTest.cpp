// The block-device backend on a fake sysfs/dev/proc tree, and read-only on this machine.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kernel/devices/platform/LinuxPlatform.h"
#include "tests/devices/platform/FakeSystemTree.h"

namespace {

using tw::test::FakeSystemTree;

// Fixture with a fake sysfs, dev and proc tree that the platform reads through tree.Roots(). Hard
// disks are numbered upward from 128 in name order and optical drives downward from 127, so
// nvme0n1 takes 128, sda 129 and sdb 130, while sr0 is 127 and sr1 is 126. The tests use these
// numbers as literals, so adding or renaming a disk here shifts them.
class PlatformBlockFake : public ::testing::Test {
protected:
  void SetUp() override {
    // The final 0 tells setenv not to overwrite, so a value already in the environment stays.
    setenv("TARNWELL_TEST", "1", 0);
    // sdb is created before sda, so a listing in creation order would hand out the numbers the
    // wrong way round.
    tree.AddDisk("sdb", 8, 16, 4096);
    tree.AddNode("sdb", 4096 * 512);
    // sdb1 covers sectors 2048 to 3071 of sdb. Its device number 8:17 is what the mountinfo line
    // below refers to.
    tree.AddPartition("sdb", "sdb1", 1, 8, 17, 2048, 1024);
    tree.AddDisk("sda", 8, 0, 64);
    tree.AddNode("sda", 64 * 512);
    tree.Write("sys/block/sda/removable", "1\n");
    tree.Write("sys/block/sda/device/model", "Flash Disk\n");
    tree.AddDisk("nvme0n1", 259, 0, 1024, 4096, false);  // sysfs knows it, /dev does not
    tree.AddDisk("nvme0c0n1", 259, 9, 1024);
    tree.Write("sys/block/nvme0c0n1/hidden", "1\n");
    // loop0 has both a size and a node, yet it is expected neither in the list nor among the
    // reasons, and the same goes for the hidden nvme0c0n1.
    tree.AddDisk("loop0", 7, 0, 100);
    tree.AddNode("loop0", 100 * 512);
    tree.AddDisk("sr0", 11, 0, 0);
    tree.AddNode("sr0", 0);
    tree.AddDisk("sr1", 11, 1, 0);
    tree.AddNode("sr1", 0);
    // The third field of a mountinfo line is major:minor, and 8:17 ties the second mount to sdb1.
    // The 0:6 of the devtmpfs line belongs to no disk here, so it must yield no volume. In
    // mountinfo \040 is the octal escape for a space.
    tree.Write("proc/self/mountinfo",
               "24 28 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
               "40 28 8:17 / /mnt/usb\\040stick rw - vfat /dev/sdb1 rw\n");
  }

  FakeSystemTree tree;
};

TEST_F(PlatformBlockFake, ListsDisksInNameOrderAndSaysWhatIsMissing) {
  auto p = CreateBlockDevicePlatform(tree.Roots());
  EXPECT_FALSE(p->UsesDiskFiles());
  // rfind from position 0 can match only at the start, which makes this a prefix test; whatever
  // follows the prefix is left open.
  EXPECT_EQ(p->SystemName().rfind("Fake Linux 1, Linux ", 0), 0u) << p->SystemName();
  std::vector<sPlatformDevice> list = p->ListDevices();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].number, 129);  // nvme0n1 took 128 but has no node
  EXPECT_EQ(list[0].systemName, tree.Path("dev/sda"));
  EXPECT_EQ(list[0].type, dtRemovableDisk);
  EXPECT_EQ(list[1].number, 130);
  EXPECT_EQ(list[1].systemName, tree.Path("dev/sdb"));
  EXPECT_EQ(list[1].type, dtHardDisk);
  EXPECT_EQ(list[2].number, 127);
  EXPECT_EQ(list[2].type, dtCDRom);
  EXPECT_EQ(list[3].number, 126);
  std::vector<std::string> reasons = p->MissingDeviceReasons();
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0], tree.Path("dev/nvme0n1") + ": no device node");
}

// With hda added the name order gives hda 128, nvme0n1 129, sda 130 and sdb 131. Number 129 was
// sda and is open at that moment, so a descriptor kept by number across the listing would serve
// the wrong disk. The differing sizes, 32 sectors for hda and 64 for sda, show which disk
// answered.
TEST_F(PlatformBlockFake, LooksAgainAtEachListing) {
  auto p = CreateBlockDevicePlatform(tree.Roots());
  ASSERT_EQ(p->ListDevices().size(), 4u);
  u8 sector[512];
  ASSERT_EQ(p->ReadSectors(129, 0, 1, sector, 512), 0);  // sda is open as 129
  // A disk that sorts first appears: every hard-disk number moves up by one.
  tree.AddDisk("hda", 3, 0, 32);
  tree.AddNode("hda", 32 * 512);
  std::vector<sPlatformDevice> list = p->ListDevices();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].number, 128);
  EXPECT_EQ(list[0].systemName, tree.Path("dev/hda"));
  EXPECT_EQ(list[1].number, 130);  // 129 is still the node-less nvme0n1
  EXPECT_EQ(list[1].systemName, tree.Path("dev/sda"));
  sPlatformDeviceInfo info;
  ASSERT_EQ(p->GetDeviceInfo(128, info), 0);
  EXPECT_EQ(info.totalSectors, 32u) << "number 128 must not read through the old descriptor";
  ASSERT_EQ(p->GetDeviceInfo(130, info), 0);
  EXPECT_EQ(info.totalSectors, 64u);
}

TEST_F(PlatformBlockFake, DescribesAndReadsDevices) {
  auto p = CreateBlockDevicePlatform(tree.Roots());
  sPlatformDeviceInfo info;
  ASSERT_EQ(p->GetDeviceInfo(130, info), 0);
  EXPECT_EQ(info.totalSectors, 4096u);
  EXPECT_EQ(info.bytesPerSector, 512u);
  EXPECT_EQ(info.heads, 255u);  // no HDIO_GETGEO answer: the usual translation
  EXPECT_EQ(info.sectorsPerTrack, 63u);
  // Integer division: 4096 / 255 is 16, and 16 / 63 is 0. A disk smaller than one cylinder of 255
  // * 63 = 16065 sectors therefore reports no cylinders.
  EXPECT_EQ(info.cylinders, 0u);
  EXPECT_EQ(info.rotational, 1);
  ASSERT_EQ(p->GetDeviceInfo(129, info), 0);
  EXPECT_EQ(info.model, "Flash Disk");
  EXPECT_EQ(info.type, dtRemovableDisk);
  ASSERT_EQ(p->GetDeviceInfo(127, info), 0);
  EXPECT_EQ(info.type, dtCDRom);
  EXPECT_EQ(info.totalSectors, 0u);  // no disc
  // Heads and sectors per track serve as divisors when cylinders are worked out, so they must be
  // nonzero even for a drive without a disc.
  EXPECT_GE(info.heads, 1u);
  EXPECT_GE(info.sectorsPerTrack, 1u);
  u8 cd[2048];
  EXPECT_EQ(p->ReadSectors(127, 16, 1, cd, 2048), kErrNotReady);
  // 128 is held by nvme0n1, which has no node, and 200 was given to no device; both get the same
  // error.
  EXPECT_EQ(p->GetDeviceInfo(128, info), kErrFileNotFound);
  EXPECT_EQ(p->GetDeviceInfo(200, info), kErrFileNotFound);

  std::vector<u8> bytes(4096 * 512);
  // Each sector is filled with the low byte of its own number, so sector 7 must read back as 7.
  // The pattern repeats after 256 sectors.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = u8(i / 512);
  tw::test::WriteFile(tree.Path("dev/sdb"), bytes);
  p->CloseAll();  // the size is measured again at the next open
  u8 sector[512];
  ASSERT_EQ(p->ReadSectors(130, 7, 1, sector, 512), 0);
  EXPECT_EQ(sector[0], 7);
  // The last sector of sdb is 4095, so 4096 is the first one past the end.
  EXPECT_EQ(p->ReadSectors(130, 4096, 1, sector, 512), kErrUnknown);
}

TEST_F(PlatformBlockFake, KeepsTheVolumeTable) {
  auto p = CreateBlockDevicePlatform(tree.Roots());
  ASSERT_EQ(p->RefreshVolumes(), 0);
  ASSERT_EQ(p->Volumes().size(), 1u);
  const sDriveInformation &v = p->Volumes()[0];
  EXPECT_EQ(v.path, "/mnt/usb stick");
  EXPECT_EQ(v.deviceNumber, 130);
  EXPECT_EQ(v.start, 2048u);
  EXPECT_EQ(v.sectors, 1024u);
  EXPECT_EQ(v.letter, kNoLetter);
  sVolumeMatch m = p->FindVolume(130, 2048, 512);
  EXPECT_TRUE(m.found);
  EXPECT_EQ(m.volumeIndex, 0u);
  EXPECT_EQ(m.letter, kNoLetter);
  EXPECT_EQ(m.path, "/mnt/usb stick");
  // 256 * 4096 and 2048 * 512 are both 1048576, so the lookup has to compare bytes and not sector
  // numbers.
  EXPECT_TRUE(p->FindVolume(130, 256, 4096).found);  // the same byte offset in larger sectors
  // Sector 2049 lies inside the volume but is not its start, and only the exact start matches.
  EXPECT_FALSE(p->FindVolume(130, 2049, 512).found);
  EXPECT_FALSE(p->FindVolume(129, 2048, 512).found);
  EXPECT_FALSE(p->FindVolume(255, 2048, 512).found);
  // Repeated misses never turn into letters.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(p->FindVolume(129, u64(i), 512).letter, kNoLetter);
}

TEST_F(PlatformBlockFake, WritesAreRefusedUnderTheTestSuite) {
  auto p = CreateBlockDevicePlatform(tree.Roots());
  std::vector<u8> before = tw::test::ReadFile(tree.Path("dev/sda"));
  std::string reason;
  EXPECT_EQ(p->CheckWriteAllowed(129, reason), kErrAccessDenied);
  EXPECT_NE(reason.find("test suite"), std::string::npos) << reason;
  u8 sector[512] = {1, 2, 3};
  EXPECT_EQ(p->WriteSectors(129, 0, 1, sector, 512), kErrAccessDenied);
  EXPECT_EQ(p->OpenDevice(129, true), kErrAccessDenied);
  EXPECT_EQ(p->BeginTableWrite(129), kErrAccessDenied);
  EXPECT_EQ(p->RereadPartitionTable(129, {}), kErrAccessDenied);
  // The optical drive gets kErrUnknown where the disk gets kErrAccessDenied, so the device type
  // has to be judged before the write ban.
  EXPECT_EQ(p->RereadPartitionTable(127, {}), kErrUnknown);  // not a hard disk
  EXPECT_EQ(tw::test::ReadFile(tree.Path("dev/sda")), before);
  EXPECT_EQ(p->CheckWriteAllowed(200, reason), kErrFileNotFound);
}

// This machine's own disks, read-only: listed, or the reason why not.
TEST(PlatformBlockMachine, ListsThisMachinesDisksWithoutWriting) {
  setenv("TARNWELL_TEST", "1", 0);
  auto p = CreateBlockDevicePlatform();
  EXPECT_EQ(p->Status(), 0);
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_NE(p->SystemName().find(u.release), std::string::npos) << p->SystemName();

  std::vector<sPlatformDevice> list = p->ListDevices();
  std::vector<std::string> reasons = p->MissingDeviceReasons();
  // lsblk is the independent view of which whole disks exist.
  tw::test::CommandResult lsblk = tw::test::Run("lsblk -bdnro NAME,SIZE,TYPE 2>/dev/null");
  // If lsblk is absent it prints nothing to stdout, the loop below never runs, disks stays 0 and
  // the test ends as skipped.
  std::istringstream lines(lsblk.out);
  std::string name, type;
  u64 bytes = 0;
  size_t disks = 0;
  while (lines >> name >> bytes >> type) {
    if (type != "disk" || name.rfind("loop", 0) == 0 || name.rfind("zram", 0) == 0 || name.rfind("ram", 0) == 0) continue;
    ++disks;
    auto it = std::find_if(list.begin(), list.end(), [&](const sPlatformDevice &d) { return d.systemName == "/dev/" + name; });
    // A disk may be left out of the list, for instance for want of a node, but then one of the
    // reasons has to name its path.
    if (it == list.end()) {
      bool explained = std::any_of(reasons.begin(), reasons.end(),
                                   [&](const std::string &r) { return r.find("/dev/" + name) != std::string::npos; });
      EXPECT_TRUE(explained) << name << " is neither listed nor explained";
      continue;
    }
    sPlatformDeviceInfo info;
    ASSERT_EQ(p->GetDeviceInfo(it->number, info), 0) << name;
    // lsblk -b prints sizes in bytes, so the sector count is multiplied out before the two are
    // compared.
    EXPECT_EQ(info.totalSectors * info.bytesPerSector, bytes) << name;
    EXPECT_GE(info.heads, 1u);
    EXPECT_GE(info.sectorsPerTrack, 1u);
    EXPECT_EQ(info.cylinders, info.totalSectors / info.heads / info.sectorsPerTrack);
    u8 sector[4096];
    EXPECT_EQ(p->ReadSectors(it->number, 0, 1, sector, info.bytesPerSector), 0) << name;
    std::string reason;
    EXPECT_EQ(p->CheckWriteAllowed(it->number, reason), kErrAccessDenied);
    // The buffer still holds what was read from sector 0, so this refused write offers the sector
    // its own content.
    EXPECT_EQ(p->WriteSectors(it->number, 0, 1, sector, info.bytesPerSector), kErrAccessDenied);
  }
  // GTEST_SKIP returns from the test body, so the volume checks below run only when at least one
  // disk was counted.
  if (disks == 0) GTEST_SKIP() << "this machine shows no whole disks";
  EXPECT_EQ(list.size() + reasons.size() >= disks, true);

  // Every mounted volume on a listed disk lies inside it.
  ASSERT_EQ(p->RefreshVolumes(), 0);
  for (const sDriveInformation &v : p->Volumes()) {
    // A mount can belong to a device that is not in the list, and then there is no size to hold it
    // against.
    if (std::none_of(list.begin(), list.end(), [&](const sPlatformDevice &d) { return d.number == v.deviceNumber; }))
      continue;
    sPlatformDeviceInfo info;
    ASSERT_EQ(p->GetDeviceInfo(v.deviceNumber, info), 0);
    // Start and length are in the device's own sectors, as totalSectors is. A volume that ends
    // with the last sector gives equality, which is allowed.
    EXPECT_LE(v.start + v.sectors, info.totalSectors) << v.path;
    EXPECT_EQ(v.letter, kNoLetter);
  }
}

}  // namespace

namespace {

// The three roots name paths inside the temporary directory that are never created. An absent tree
// must give an empty list with one reason, and refreshing the volumes must still succeed.
TEST(PlatformBlockFakeEmpty, SaysWhenNoBlockDevicesAreVisible) {
  tw::test::TempDir tmp;
  sPlatformRoots roots;
  roots.sys = tmp.file("no-sys");
  roots.proc = tmp.file("no-proc");
  roots.dev = tmp.file("no-dev");
  auto p = CreateBlockDevicePlatform(roots);
  EXPECT_TRUE(p->ListDevices().empty());
  ASSERT_EQ(p->MissingDeviceReasons().size(), 1u);
  EXPECT_NE(p->MissingDeviceReasons()[0].find("no block devices are visible"), std::string::npos);
  EXPECT_EQ(p->RefreshVolumes(), 0);
  EXPECT_TRUE(p->Volumes().empty());
}

}  // namespace
