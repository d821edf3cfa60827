// A block device given as a disk (a loop device over an image, a USB disk): read at its
// own sector size, its mounted partitions are its volumes, and it is written only when
// nothing of it is in use. A file stands for the device through the node probe, so no
// test opens a real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "kernel/devices/platform/LinuxPlatform.h"
#include "tests/devices/platform/FakeSystemTree.h"
#include "tests/support/TestSupport.h"

namespace {

using tw::test::FakeSystemTree;
using tw::test::TempDir;

// Fixture in which the ordinary file loop7 poses as block device 7:7. The nodes map supplies what
// the probe says of it, and the fake tree supplies its partitions and mounts. Platforms built by
// Make number their files from 128 in the order given, so the same disk is 128 in one test and 129
// in another.
class DiskFileBlockDevice : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TARNWELL_TEST", "1", 0);
    device = tmp.file("loop7");
    file = tmp.file("plain.img");
    std::vector<u8> bytes(1 << 20);
    // Each 4096-byte sector is filled with its own number. 1 MiB holds 256 such sectors, so the
    // values 0 to 255 fit a byte without repeating.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = u8(i / 4096);
    tw::test::WriteFile(device, bytes);
    tw::test::MakeSparseFile(file, 1 << 20);
    // loop7 is a whole disk of 2048 512-byte units with two partitions.
    tree.AddDisk("loop7", 7, 7, 2048, 4096);
    tree.AddPartition("loop7", "loop7p1", 1, 259, 1, 256, 512);
    tree.AddPartition("loop7", "loop7p2", 2, 259, 2, 1024, 512);
    nodes[device] = Block(7, 7);
  }

  // The sector size can be overridden so that tests can pose devices reporting an unusable one,
  // such as 0 or 520.
  static sDiskNode Block(u32 major, u32 minor, u32 sectorSize = 4096) {
    sDiskNode node;
    node.kind = sDiskNode::eKind::block;
    node.major = major;
    node.minor = minor;
    node.sectorSize = sectorSize;
    return node;
  }

  // Paths in nodes get the posed answer and others, such as plain.img, go to the real probe. The
  // lambda captures this and looks the path up when called, so changes to nodes made before Make
  // take effect, and the fixture must outlive the probe.
  DiskNodeProbe Probe() const {
    return [this](const std::string &path) {
      auto it = nodes.find(path);
      return it != nodes.end() ? it->second : ProbeDiskNode(path);
    };
  }

  // EXPECT is used because the fatal ASSERT macros cannot be used in a function that returns a
  // value.
  std::unique_ptr<CKPlatform> Make(std::vector<std::string> files) {
    sDiskFileOptions options;
    options.files = std::move(files);
    std::string error;
    auto p = CreateDiskFilePlatform(options, error, tree.Roots(), Probe());
    EXPECT_TRUE(p) << error;
    return p;
  }

  // The tests set the mount table before they call Make; an empty string stands for nothing
  // mounted.
  void Mount(const std::string &lines) const { tree.Write("proc/self/mountinfo", lines); }

  TempDir tmp;
  FakeSystemTree tree;
  std::string device, file;
  std::map<std::string, sDiskNode> nodes;
};

TEST_F(DiskFileBlockDevice, ReadsAtTheDevicesOwnSectorSizeBesideAFile) {
  auto p = Make({device, file});
  ASSERT_EQ(p->ListDevices().size(), 2u);
  sPlatformDeviceInfo info;
  ASSERT_EQ(p->GetDeviceInfo(128, info), 0);
  EXPECT_EQ(info.bytesPerSector, 4096u);
  // 1 MiB / 4096 is 256 sectors here, while the plain file of the same size counts 2048 sectors of
  // 512 bytes.
  EXPECT_EQ(info.totalSectors, 256u);
  EXPECT_EQ(info.systemName, device);
  ASSERT_EQ(p->GetDeviceInfo(129, info), 0);
  EXPECT_EQ(info.bytesPerSector, 512u) << "a file keeps the sector size of the options";
  EXPECT_EQ(info.totalSectors, 2048u);

  std::vector<u8> sector(4096);
  ASSERT_EQ(p->ReadSectors(128, 9, 1, sector.data(), 4096), 0);
  EXPECT_EQ(sector[0], 9);
  // Checking the last byte as well shows that a whole 4096-byte sector arrived and not just its
  // first 512 bytes.
  EXPECT_EQ(sector[4095], 9);
}

TEST_F(DiskFileBlockDevice, MountedPartitionsAreItsVolumes) {
  Mount("50 28 259:2 / /mnt/second rw - vfat /dev/loop7p2 rw\n");
  auto p = Make({file, device});
  ASSERT_EQ(p->RefreshVolumes(), 0);
  ASSERT_EQ(p->Volumes().size(), 1u);
  const sDriveInformation &v = p->Volumes()[0];
  EXPECT_EQ(v.deviceNumber, 129);
  EXPECT_EQ(v.path, "/mnt/second");
  EXPECT_EQ(v.bytesPerSector, 4096u);
  // The tree gives partitions in 512-byte units, but volumes are kept in the device's sectors:
  // 1024 * 512 / 4096 is 128, and the length of 512 units becomes 64.
  EXPECT_EQ(v.start, 1024u * 512 / 4096);
  EXPECT_EQ(v.sectors, 512u * 512 / 4096);
  EXPECT_TRUE(p->FindVolume(129, 128, 4096).found);
}

TEST_F(DiskFileBlockDevice, IsWrittenOnlyWhenNothingOfItIsInUse) {
  nodes[tmp.file("loop7p1")] = Block(259, 1);
  tw::test::MakeSparseFile(tmp.file("loop7p1"), 512 * 512);
  // 8:99 appears nowhere in the fake tree, so the probe calls it a block device while sysfs knows
  // nothing of it.
  nodes[tmp.file("unknown")] = Block(8, 99);
  tw::test::MakeSparseFile(tmp.file("unknown"), 4096);
  const std::vector<u8> before = tw::test::ReadFile(device);
  // The test-suite ban holds in each case, yet a mounted device has to report its mount. The
  // in-use check therefore comes before the ban, whose text appears only when nothing relevant is
  // mounted.
  const struct {
    std::string mounts;
    std::string path;
    const char *reason;
  } cases[] = {
      {"", device, "no device is written while the test suite runs"},
      {"50 28 259:2 / /mnt/second rw - vfat /dev/loop7p2 rw\n", device, "loop7p2 is mounted on /mnt/second"},
      {"50 28 7:7 / /mnt/whole rw - vfat /dev/loop7 rw\n", device, "loop7 is mounted on /mnt/whole"},
      // A partition given alone is judged by itself, not by its neighbours.
      {"50 28 259:2 / /mnt/second rw - vfat /dev/loop7p2 rw\n", tmp.file("loop7p1"),
       "no device is written while the test suite runs"},
      {"50 28 259:1 / /mnt/first rw - vfat /dev/loop7p1 rw\n", tmp.file("loop7p1"), "loop7p1 is mounted on /mnt/first"},
      {"", tmp.file("unknown"), "the system shows no such block device"},
  };
  for (const auto &c : cases) {
    Mount(c.mounts);
    auto p = Make({c.path});
    std::string reason;
    EXPECT_EQ(p->CheckWriteAllowed(128, reason), kErrAccessDenied) << c.path;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.path << ": " << reason;
    // Sector 0 of the device holds zeros, so a write of 0xEE that got through would show in the
    // comparison after the loop.
    std::vector<u8> sector(4096, 0xEE);
    EXPECT_EQ(p->WriteSectors(128, 0, 1, sector.data(), 4096), kErrAccessDenied);
    EXPECT_EQ(p->BeginTableWrite(128), kErrAccessDenied);
    EXPECT_EQ(p->OpenDevice(128, true), kErrAccessDenied);
  }
  EXPECT_EQ(tw::test::ReadFile(device), before);
  // A plain file beside it is still written.
  Mount("");
  auto p = Make({device, file});
  std::string reason;
  // TARNWELL_TEST is still set here, so the ban concerns devices and not plain image files.
  EXPECT_EQ(p->CheckWriteAllowed(129, reason), 0) << reason;
}

TEST_F(DiskFileBlockDevice, RefusesADeviceThatCannotBeRead) {
  // The sector size is 0 in this node too, but the permission message is expected, so the open
  // error must be judged before the sector size.
  sDiskNode denied = Block(7, 7, 0);
  denied.openError = kErrAccessDenied;
  sDiskNode failed = Block(7, 7, 0);
  failed.openError = kErrCrc;
  sDiskNode other;
  other.kind = sDiskNode::eKind::other;
  const struct {
    sDiskNode node;
    const char *says;
  } cases[] = {
      {denied, "permission denied (reading disks needs root or the disk group)"},
      {failed, "cannot be opened"},
      {Block(7, 7, 0), "no usable sector size"},
      {Block(7, 7, 520), "no usable sector size"},
      {other, "not a regular file or a block device"},
  };
  for (const auto &c : cases) {
    nodes[device] = c.node;
    sDiskFileOptions options;
    options.files = {device};
    std::string error;
    // Refusal shows as a null platform with the cause in error, which has to begin with the path
    // so that the user can tell which of several files was meant.
    EXPECT_FALSE(CreateDiskFilePlatform(options, error, tree.Roots(), Probe()));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.rfind(device, 0), 0u) << error;
  }
}

// What the probe says of the nodes every Linux has, without opening any for writing.
TEST(DiskNodeProbe, TellsFilesFromDevicesAndOtherNodes) {
  TempDir tmp;
  tw::test::MakeSparseFile(tmp.file("a.img"), 4096);
  EXPECT_EQ(ProbeDiskNode(tmp.file("a.img")).kind, sDiskNode::eKind::file);
  EXPECT_EQ(ProbeDiskNode(tmp.file("missing")).kind, sDiskNode::eKind::missing);
  // A directory and a character device such as /dev/null exist but cannot serve as disks, so both
  // are told apart from a missing path.
  EXPECT_EQ(ProbeDiskNode(tmp.path().string()).kind, sDiskNode::eKind::other);
  EXPECT_EQ(ProbeDiskNode("/dev/null").kind, sDiskNode::eKind::other);
}

}  // namespace
