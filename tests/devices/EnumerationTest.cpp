// Enumeration through the platform layer and the kernel interfaces over it: the root,
// the device list, status texts, mount points where letters would be, and the
// interface wrappers.
#include <gtest/gtest.h>

#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKDeviceList.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/devices/platform/LinuxPlatform.h"
#include "tests/devices/DeviceTestKit.h"

namespace tw::test {
namespace {

// The disk-file backend with a volume table of the test's choosing.
class MountedPlatform : public CKPlatform {
public:
  // Takes over the inner platform and forwards device listing, opening and reading to it, so the
  // disks are real image files while the volume table is the one passed in.
  MountedPlatform(std::unique_ptr<CKPlatform> inner, std::vector<sDriveInformation> volumes)
      : inner_(std::move(inner)), volumes_(std::move(volumes)) {}
  u8 Status() override { return inner_->Status(); }
  std::string SystemName() override { return inner_->SystemName(); }
  bool UsesDiskFiles() override { return true; }
  std::vector<sPlatformDevice> ListDevices() override { return inner_->ListDevices(); }
  std::vector<std::string> MissingDeviceReasons() override { return inner_->MissingDeviceReasons(); }
  u16 OpenDevice(u8 n, bool w) override { return inner_->OpenDevice(n, w); }
  void CloseDevice(u8 n) override { inner_->CloseDevice(n); }
  void CloseAll() override { inner_->CloseAll(); }
  u16 GetDeviceInfo(u8 n, sPlatformDeviceInfo &out) override { return inner_->GetDeviceInfo(n, out); }
  u16 ReadSectors(u8 n, u64 f, u32 c, void *b, u32 bps) override { return inner_->ReadSectors(n, f, c, b, bps); }
  // Writes, table changes and letter assignments are refused here instead of being forwarded, so
  // nothing done through this platform alters an image.
  u16 WriteSectors(u8, u64, u32, const void *, u32) override { return kErrAccessDenied; }
  // Reports success without touching the table, so the volumes chosen by the test survive a
  // refresh.
  u16 RefreshVolumes() override { return 0; }
  const std::vector<sDriveInformation> &Volumes() override { return volumes_; }
  // Still answered by the inner platform, which does not know volumes_; only Volumes() exposes the
  // test's table.
  sVolumeMatch FindVolume(u8 n, u64 s, u32 bps) override { return inner_->FindVolume(n, s, bps); }
  u16 CheckWriteAllowed(u8, std::string &) override { return kErrAccessDenied; }
  u16 BeginTableWrite(u8) override { return kErrAccessDenied; }
  void EndTableWrite(u8) override {}
  u16 RereadPartitionTable(u8, const std::vector<sPartitionSpan> &) override { return 0; }
  bool LockVolume(u32) override { return false; }
  bool UnlockVolume(u32) override { return false; }
  bool DismountVolume(u32) override { return false; }
  u16 AssignLetter(u8, u64, u8) override { return kErrInvalidFunction; }
  u16 ReleaseLetter(u8) override { return kErrInvalidFunction; }

private:
  std::unique_ptr<CKPlatform> inner_;
  std::vector<sDriveInformation> volumes_;
};

// Keeps the status texts in the order they arrive; RecordingEvents itself stores only messages and
// questions.
struct StatusEvents : RecordingEvents {
  std::vector<std::string> status;
  void ShowStatus(const CKString &text) override { status.push_back(text.ToUtf8()); }
};

struct Enumeration : ::testing::Test {
  TempDir dir;
  StatusEvents events;
  void SetUp() override { TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs"); }
  // The installed platform is shared by the whole process, so it is removed before the next test
  // installs its own.
  void TearDown() override { CKPlatform::Install(nullptr); }
  // Must run before CIRoot::Create, which enumerates through the installed platform. The files
  // become hard disks in the order given, numbered from 128: the second one is 129, or 81h.
  void UseDisks(std::vector<std::string> files, std::vector<sDriveInformation> volumes = {}) {
    sDiskFileOptions options;
    options.files = std::move(files);
    std::string error;
    auto inner = CreateDiskFilePlatform(options, error);
    ASSERT_TRUE(inner) << error;
    CKPlatform::Install(std::make_unique<MountedPlatform>(std::move(inner), std::move(volumes)));
  }
};

TEST_F(Enumeration, RootListsTheDiskFilesWithStatusTexts) {
  UseDisks({MakeMbrImage(dir, "aligned"), MakeMbrImage(dir, "raw")});
  CIRoot root;
  // On success Create returns the root itself. The objects fetched from it afterwards belong to
  // the caller, which is why each goes into a unique_ptr.
  ASSERT_EQ(root.Create(&events, false, false, false), &root);
  std::unique_ptr<Devices> devices(root.GetDevices());
  ASSERT_EQ(devices->GetCount(), 2u);
  EXPECT_EQ(devices->GetDevice(2), nullptr);
  // Opening drives adds "Analyzing volume" texts between these.
  std::vector<std::string> devicesSaid;
  for (const std::string &s : events.status) {
    // A prefix test: "Analyzing dev" matches both the opening text and the line for each device,
    // but not the volume texts.
    if (s.rfind("Analyzing dev", 0) == 0) devicesSaid.push_back(s);
  }
  std::vector<std::string> expected = {"Analyzing devices ...", "Analyzing device Hard Disk 0",
                                       "Analyzing device Hard Disk 1"};
  EXPECT_EQ(devicesSaid, expected);
  // The enumeration ends with an empty text, which clears the status display.
  EXPECT_EQ(events.status.back(), "");
  std::unique_ptr<Device> second(devices->GetDevice(1));
  CKString name;
  second->GetName(name);
  EXPECT_EQ(name.ToUtf8(), "81h");
  second->GetDisplayName(name);
  EXPECT_EQ(name.ToUtf8(), "Hard Disk 1");
  EXPECT_EQ(second->GetType(), dtHardDisk);
  EXPECT_EQ(second->GetTotalSectors(), 32768u);
  // Integer division drops the remainder twice: 32768 / 255 is 128, and 128 / 63 is 2.
  EXPECT_EQ(second->GetComputedCylinders(), 32768u / 255 / 63);
  second->GetSignatureText(name);
  EXPECT_EQ(name.ToUtf8(), "");  // no master boot record was read
  // Refreshing lists the same two disks again; it must not add them to the entries already there.
  EXPECT_EQ(devices->Refresh(), 1);
  EXPECT_EQ(devices->GetCount(), 2u);
}

TEST_F(Enumeration, SkippingEverythingLeavesAnEmptyList) {
  UseDisks({MakeMbrImage(dir, "aligned")});
  CIRoot root;
  // With all three flags set the root is still created, and its lists exist but are empty,
  // although a disk file is installed.
  ASSERT_NE(root.Create(&events, true, true, true), nullptr);
  std::unique_ptr<Devices> devices(root.GetDevices());
  EXPECT_EQ(devices->GetCount(), 0u);
  std::unique_ptr<Drives> drives(root.GetDrives());
  EXPECT_EQ(drives->GetCount(), 0u);
}

TEST_F(Enumeration, ReadRetriesAreStoredAsValuePlusOne) {
  UseDisks({MakeMbrImage(dir, "raw")});
  CIRoot root;
  root.Create(&events, true, true, true);
  // 0xFF asks without storing. The numbers seen here are the plain retry values, one less than the
  // passes a failing read makes, and the test ends on the value it began with.
  EXPECT_EQ(root.ReadRetries(0xFF), 1);
  EXPECT_EQ(root.ReadRetries(0), 0);
  EXPECT_EQ(root.ReadRetries(0xFF), 0);
  EXPECT_EQ(root.ReadRetries(1), 1);
  CKString version;
  root.GetKernelVersion(version);
  EXPECT_EQ(version.ToUtf8(), "08.10.06");
}

TEST_F(Enumeration, MountPointStandsWhereALetterWouldAndOnlyOnce) {
  sDriveInformation mounted;
  mounted.path = "/mnt/data";
  mounted.deviceNumber = 128;
  // Start and length are those of the first partition in the aligned layout. The second volume
  // differs only in path and device number; no disk 129 is installed, so its path must not turn up
  // on disk 128.
  mounted.start = 2048;
  mounted.sectors = 32768;
  sDriveInformation elsewhere = mounted;
  elsewhere.path = "/mnt/other";
  elsewhere.deviceNumber = 129;
  UseDisks({MakeMbrImage(dir, "aligned")}, {mounted, elsewhere});
  CIRoot root;
  root.Create(&events, false, false, false);
  std::unique_ptr<Devices> devices(root.GetDevices());
  std::unique_ptr<Device> d(devices->GetDevice(0));
  std::unique_ptr<Part> fat16(d->GetPartition(0, pfPrimary | pfAllocated));
  CKString text;
  fat16->GetDescription(text);
  EXPECT_EQ(text.ToUtf8(), "Primary FAT16 (/mnt/data)");
  // Index 1 among the allocated logical records is the second logical partition. No volume starts
  // there, so its description ends after the file system.
  std::unique_ptr<Part> ntfs(d->GetPartition(1, pfLogical | pfAllocated));
  ntfs->GetDescription(text);
  EXPECT_EQ(text.ToUtf8(), "Logical NTFS");
  // Entry 0 is the general "Analyzing devices ..." text, so entry 1 belongs to the first disk. It
  // names its mount point once and leaves out the one on device 129.
  EXPECT_EQ(events.status[1], "Analyzing device Hard Disk 0 (/mnt/data)");
}

TEST_F(Enumeration, MountPointOfARecordWithoutFileSystemAndOfTwinRecords) {
  std::string image = MakeMbrImage(dir, "aligned");
  PatchWithDd(image, 2048 * 512, std::vector<uint8_t>(512, 0));  // p1 no longer holds a file system
  // A second entry starting where p1 starts.
  PatchWithDd(image, 446 + 32, {0, 0, 0, 0, 6, 0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0});
  sDriveInformation mounted;
  mounted.path = "/mnt/data";
  mounted.deviceNumber = 128;
  mounted.start = 2048;
  UseDisks({image}, {mounted});
  CIRoot root;
  root.Create(&events, false, false, false);
  std::unique_ptr<Devices> devices(root.GetDevices());
  std::unique_ptr<Device> d(devices->GetDevice(0));
  std::vector<std::string> at2048;
  for (u32 i = 0; i < d->GetPartitionCount(pfAll); ++i) {
    std::unique_ptr<Part> p(d->GetPartition(i, pfAll));
    if (p->GetStartSector() != 2048) continue;
    CKString text;
    p->GetDescription(text);
    at2048.push_back(text.ToUtf8());
  }
  // Both records start at 2048, but only the first in list order takes the mount point. Having no
  // file system, it shows the path alone, without "Primary Unknown"; the twin keeps its ordinary
  // description.
  EXPECT_EQ(at2048, (std::vector<std::string>{"(/mnt/data)", "Primary Unknown"}));
}

TEST_F(Enumeration, PartitionInterfaceForwardsTheRecord) {
  UseDisks({MakeMbrImage(dir, "aligned")});
  CIRoot root;
  root.Create(&events, false, false, false);
  std::unique_ptr<Devices> devices(root.GetDevices());
  std::unique_ptr<Device> d(devices->GetDevice(0));
  std::unique_ptr<Part> first(d->GetPartition(0, pfAll));
  EXPECT_EQ(first->GetFileSystem(), fsUnallocated);  // disk order, gaps included
  // The gap begins after the first track of 63 sectors and runs up to the first partition at 2048.
  EXPECT_EQ(first->GetStartSector(), 63u);
  std::unique_ptr<Part> ext(d->GetPartition(1, pfPrimary | pfAllocated));
  EXPECT_EQ(ext->GetFileSystem(), fsExtended);
  // Free space counts as well: two logical partitions, a gap before each, and the rest of the
  // extended partition make five. Index 1 is therefore the first logical partition, not the
  // second.
  EXPECT_EQ(ext->GetLogicalCount(), 5u);
  std::unique_ptr<Part> logical(ext->GetLogical(1));
  ASSERT_NE(logical, nullptr);
  EXPECT_FALSE(logical->IsPrimary());
  // The table stores the start relative to the sector of the table itself: 34816 + 2048 = 36864.
  EXPECT_EQ(logical->GetStartSector(), logical->GetTableSector() + logical->GetRelativeStart());
  EXPECT_EQ(logical->GetTableSector(), 34816u);
  EXPECT_EQ(logical->GetRelativeStart(), 2048u);
  EXPECT_EQ(logical->GetSizeBytes(), 16384u * 512);
  tBYTES sector;
  EXPECT_EQ(logical->ReadSector(0, sector), 0);
  // Sector 0 is counted from the start of the partition, so this is the FAT boot sector with its
  // 55 AA signature, not the start of the disk.
  EXPECT_EQ(sector.Get(510), 0x55);
  std::unique_ptr<Part> fat16(d->GetPartition(0, pfPrimary | pfAllocated));
  EXPECT_EQ(fat16->GetLogicalCount(), 0u);
  // Only an extended record has logical ones; for others the count is 0 and every lookup gives
  // null.
  EXPECT_EQ(fat16->GetLogical(0), nullptr);
  EXPECT_TRUE(fat16->IsActive());
  std::unique_ptr<Device> back(fat16->GetDevice());
  // GetDevice returns a wrapper of its own that the caller must free, so the ids are compared, not
  // the pointers.
  EXPECT_EQ(back->GetId(), d->GetId());
  EXPECT_TRUE(d->IsPartitioned());
  EXPECT_TRUE(d->IsEditable());
  EXPECT_FALSE(d->IsGpt());
  EXPECT_FALSE(d->IsDynamic());
}

}  // namespace
}  // namespace tw::test
