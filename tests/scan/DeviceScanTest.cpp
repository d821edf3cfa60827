// The scanner on kernel devices: found partitions opened as drives on records outside
// the table, drives still in the table, unallocated-only scans and device results files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "kernel/devices/CKDevice.h"
#include "kernel/filesystems/CKDriveList.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/interfaces/CIScanner.h"
#include "kernel/scan/DeviceResultsFile.h"
#include "kernel/interfaces/DeviceScanSource.h"
#include "tests/scan/LostDisks.h"
#include "tests/scan/ScanTestSupport.h"
#include "tests/support/ImageDisk.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

std::unique_ptr<CKDevice> Disk(const std::string &path) { return OpenImageDisk(path); }

// Builds a scanner for the device and runs it to completion before returning, so callers can query
// partitions at once. A null from CreateScanner is passed on unchanged. Callers declare the device
// before the scanner, so the scanner is destroyed first.
std::unique_ptr<Scanner> QuickScanned(CKDevice &device, u32 unallocatedOnly = 0) {
  // The wrapper dies when this function returns while the scanner lives on, so the tests rely on a
  // scanner that does not need its CIDevice any more.
  CIDevice wrapper(&device);
  std::unique_ptr<Scanner> s(wrapper.CreateScanner());
  if (!s) return s;
  s->SetOptions(2, unallocatedOnly, 0, 0, 0x1C, 0, 0, 1);
  s->Scan();
  return s;
}

// Lists the root folder, marking deleted entries with a suffix. A drive without a root folder
// gives an empty list, and entries that cannot be fetched are skipped, so the result may be
// shorter than GetFileCount.
std::vector<std::string> RootNames(Drive &drive) {
  std::vector<std::string> names;
  drive.Open(1);  // live and deleted entries
  std::unique_ptr<Folder> root(drive.GetRootFolder());
  if (!root) return names;
  for (u32 i = 0; i < root->GetFileCount(true); ++i) {
    std::unique_ptr<File> f(root->GetFile(i));
    if (f) names.push_back(f->GetName().ToUtf8() + (f->IsDeleted() ? " (deleted)" : ""));
  }
  return names;
}

TEST(DeviceScan, FoundFatPartitionsBrowseWithTheirDeletedFiles) {
  REQUIRE_LOST_DISKS();
  RecordingEvents events;
  auto device = Disk(folder + "/chs-copiesonly.img");
  auto s = QuickScanned(*device);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->GetPartitionCount(), 3u);
  // Only the first two of the three results are browsed; the third is merely counted.
  for (u32 i : {0u, 1u}) {
    std::unique_ptr<Drive> drive(s->GetDrive(i));
    ASSERT_TRUE(drive) << i;
    EXPECT_EQ(drive->GetStartSector(), i == 0 ? 63u : 80388u);
    auto names = RootNames(*drive);
    // An exact match also proves the file is live, since a deleted one would read "HELLO.TXT
    // (deleted)".
    EXPECT_NE(std::find(names.begin(), names.end(), "HELLO.TXT"), names.end()) << i;
    bool deleted = false;
    // The suffix is searched for instead of a whole name, because deletion on FAT overwrites the
    // first byte of a short name.
    for (const auto &n : names) deleted = deleted || n.find("(deleted)") != std::string::npos;
    EXPECT_TRUE(deleted) << "GONE.TXT is listed as deleted on " << i;
    // The drive is built once and kept.
    std::unique_ptr<Drive> again(s->GetDrive(i));
    EXPECT_EQ(again->GetKernelObject(), drive->GetKernelObject());
    // The partition is lost: nothing in the table stands there.
    EXPECT_EQ(s->GetExistingDrive(i), nullptr);
  }
}

TEST(DeviceScan, DeletingTheScannerReleasesItsDrives) {
  REQUIRE_LOST_DISKS();
  RecordingEvents events;
  auto device = Disk(folder + "/aligned-notable.img");
  // Counted after the disk is open, so drives registered by opening it belong to the baseline and
  // only the scanner's own drives show up as a difference.
  u32 before = CKDriveList::Kernel().Count();
  {
    // The inner scope destroys the scanner while the device is still open, so the final count
    // measures the scanner's release and not the device's.
    auto s = QuickScanned(*device);
    ASSERT_EQ(s->GetPartitionCount(), 3u);
    for (u32 i = 0; i < 3; ++i) delete s->GetDrive(i);  // wrappers only; the drives stay
    EXPECT_EQ(CKDriveList::Kernel().Count(), before + 3);
  }
  EXPECT_EQ(CKDriveList::Kernel().Count(), before);
}

TEST(DeviceScan, PartitionsStillInTheTableHaveTheirExistingDrive) {
  REQUIRE_LOST_DISKS();
  RecordingEvents events;
  auto device = Disk(folder + "/aligned.img");
  auto s = QuickScanned(*device);
  ASSERT_EQ(s->GetPartitionCount(), 3u);
  for (u32 i : {0u, 1u}) {
    std::unique_ptr<Drive> existing(s->GetExistingDrive(i));
    ASSERT_TRUE(existing) << i;
    std::unique_ptr<Drive> found(s->GetDrive(i));
    EXPECT_EQ(existing->GetStartSector(), found->GetStartSector());
    // Both drives start at the same sector but are separate kernel objects: the found one is not a
    // second wrapper around the table's drive.
    EXPECT_NE(existing->GetKernelObject(), found->GetKernelObject());
  }
  // Added by hand, the length comes from the boot sector found there.
  int added = s->AddPartition(fsFAT16, 2048, 30000);
  ASSERT_GE(added, 0);
  u64 start, count;
  u8 fs;
  CKString label;
  s->GetPartitionPlace(u32(added), start, count, fs, label);
  EXPECT_EQ(count, 32768u);
  std::unique_ptr<Drive> same(s->GetExistingDrive(u32(added)));
  EXPECT_TRUE(same);
  // A zero length is refused even at 2048, where a boot sector could supply one. The next range
  // would end at 263000, past the disk's 262144 sectors, and the last has an acceptable range but
  // an extended type.
  EXPECT_EQ(s->AddPartition(fsFAT16, 2048, 0), -1);
  EXPECT_EQ(s->AddPartition(fsFAT16, 262000, 1000), -1);
  EXPECT_EQ(s->AddPartition(fsExtended, 2048, 100), -1);
}

TEST(DeviceScan, AnotherLengthIsNotTheExistingDrive) {
  REQUIRE_LOST_DISKS();
  // Declared before the device, so the directory outlives the image opened from it.
  TempDir tmp;
  // The table gives the FAT16 partition one sector more than its file system has.
  std::string image = tmp.file("longer.img");
  // Byte 458 is the low byte of the first table entry's sector count (446 + 12). Setting it to 1
  // turns 32768 (0x8000) into 32769; conv=notrunc keeps the rest of the image.
  ASSERT_EQ(tw::test::Run("cp --sparse=always " + Quote(folder + "/aligned.img") + " " + Quote(image) +
                          " && printf '\\001' | dd of=" + Quote(image) + " bs=1 seek=458 conv=notrunc status=none")
                .exitCode,
            0);
  RecordingEvents events;
  auto device = Disk(image);
  auto s = QuickScanned(*device);
  ASSERT_EQ(s->GetPartitionCount(), 3u);
  // The start still agrees, so the one-sector difference in length alone rules the match out. The
  // untouched FAT32 entry checks that other partitions still match.
  EXPECT_EQ(s->GetExistingDrive(0), nullptr);
  std::unique_ptr<Drive> fat32(s->GetExistingDrive(1));
  EXPECT_TRUE(fat32);
}

TEST(DeviceScan, AddPartitionRatesWhatItsBootSectorsShow) {
  REQUIRE_LOST_DISKS();
  RecordingEvents events;
  auto device = Disk(folder + "/aligned-copiesonly.img");
  CIDevice wrapper(device.get());
  // Scan is never called here, so the partitions and their evidence come from AddPartition alone.
  std::unique_ptr<Scanner> s(wrapper.CreateScanner());
  s->SetOptions(2, 0, 0, 0, 0x1C, 0, 0, 1);
  struct {
    u8 fs;
    u64 start, count;
    u32 evidence;
  } cases[] = {
      {fsFAT16, 2048, 32768, 0x127},   // primary (FAT16 has no copy), both FATs, label
      {fsFAT32, 34816, 81920, 0x126},  // only the copy at +6 is left
      {fsNTFS, 116736, 49152, 0x002},  // only the copy at the end; no FAT checks pass
      {fsFAT32, 200000, 50000, 0x000}, // nothing there: default parameters
  };
  for (const auto &c : cases) {
    int index = s->AddPartition(c.fs, c.start, c.count);
    ASSERT_GE(index, 0);
    u8 quality;
    EXPECT_EQ(s->GetPartitionInfo(u32(index), quality), c.evidence) << c.start;
    u64 start, count;
    u8 fs;
    CKString label;
    s->GetPartitionPlace(u32(index), start, count, fs, label);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(fs, c.fs);
  }
  EXPECT_TRUE(events.found.empty()) << "added partitions are not announced";
}

TEST(DeviceScan, UnallocatedOnlyLooksInTheGapsAlone) {
  REQUIRE_LOST_DISKS();
  TempDir tmp;
  // The FAT32 entry deleted from the table: its area is a gap, the others are allocated.
  std::string image = tmp.file("gap.img");
  // Byte 462 is the second table entry (446 + 16), and 16 bytes clear it whole. The file system
  // itself stays on the disk for the scan to find.
  ASSERT_EQ(tw::test::Run("cp --sparse=always " + Quote(folder + "/aligned.img") + " " + Quote(image) +
                          " && dd if=/dev/zero of=" + Quote(image) + " bs=1 seek=462 count=16 conv=notrunc status=none")
                .exitCode,
            0);
  RecordingEvents events;
  auto device = Disk(image);
  auto s = QuickScanned(*device, 1);
  // A full scan of the unmodified image finds three; the two that remain allocated must not be
  // reported.
  ASSERT_EQ(s->GetPartitionCount(), 1u);
  u64 start, count;
  u8 fs;
  CKString label;
  s->GetPartitionPlace(0, start, count, fs, label);
  // The gap begins where the FAT16 partition ends: 2048 + 32768 = 34816.
  EXPECT_EQ(start, 34816u);
  EXPECT_EQ(fs, fsFAT32);
}

TEST(DeviceScan, DeviceResultsFileBelongsToItsDevice) {
  REQUIRE_LOST_DISKS();
  TempDir tmp;
  RecordingEvents events;
  auto device = Disk(folder + "/aligned.img");
  CIDevice wrapper(device.get());
  // The record checked below at offset 164 needs at least one drive on the device.
  ASSERT_GT(device->DriveCount(), 0u);
  std::string file = tmp.file("device.scn");
  ASSERT_EQ(wrapper.SaveState(CKString::FromUtf8(file)), 1u);
  std::vector<u8> bytes = ReadFile(file);
  // Room for the 164 bytes before the first record and 30 bytes of that record, which also keeps
  // the direct index at 180 within the buffer.
  ASSERT_GE(bytes.size(), 164u + 30u);
  ByteView v(bytes.data(), bytes.size());
  EXPECT_EQ(v.U32Or(0), 0x080A07AFu);
  EXPECT_EQ(v.U16Or(140), 1970);
  EXPECT_EQ(v.U64Or(156), 262144u);
  EXPECT_EQ(v.U64Or(164), 2048u);  // the first drive's key: its absolute first sector
  EXPECT_EQ(bytes[164 + 16], fsFAT16);

  sDateTime saved;
  CKString name;
  u64 size;
  // Starts as neither 0 nor 1, so a PeekState that leaves it unset fails the check.
  u32 flag = 9;
  EXPECT_EQ(wrapper.PeekState(CKString::FromUtf8(file), saved, name, size, flag), 1);
  EXPECT_EQ(size, 262144u * 512);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(name.ToUtf8(), "80h");
  EXPECT_EQ(wrapper.LoadState(CKString::FromUtf8(file)), 1u);

  // One sector more: refused.
  std::string bigger = tmp.file("bigger.img");
  // The copy has identical contents, and truncate extends it by one empty sector, so only the
  // size, 262145 sectors against the saved 262144, can cause the refusal.
  ASSERT_EQ(tw::test::Run("cp --sparse=always " + Quote(folder + "/aligned.img") + " " + Quote(bigger) +
                          " && truncate -s " + std::to_string(262145ull * 512) + " " + Quote(bigger))
                .exitCode,
            0);
  auto other = Disk(bigger);
  CIDevice otherWrapper(other.get());
  EXPECT_EQ(otherWrapper.LoadState(CKString::FromUtf8(file)), 0u);
  // A scanner's results file peeks with the flag set and does not load as device state.
  auto s = QuickScanned(*device);
  std::string scn = tmp.file("scanner.scn");
  ASSERT_EQ(s->SaveResults(CKString::FromUtf8(scn)), 1);
  // Peeking accepts both kinds of file and tells them apart by the flag, which still holds 0 from
  // the device file before this call.
  EXPECT_EQ(wrapper.PeekState(CKString::FromUtf8(scn), saved, name, size, flag), 1);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(wrapper.LoadState(CKString::FromUtf8(scn)), 0u);
}

}  // namespace
