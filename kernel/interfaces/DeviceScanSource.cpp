/*
 * Lets the scanner work on a kernel device: tells it how the device is best read, which areas are
 * unallocated and which drives already exist, and opens the volumes it finds. A found volume is a
 * partition record outside the table with a drive attached, owned by an object that makes wrappers
 * on request. CreateScanner joins the two sides by handing a new source to the scanner. The source
 * keeps only a reference, so the device must outlive it.
 */
#include "kernel/interfaces/DeviceScanSource.h"

#include "kernel/devices/CKPartition.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/interfaces/CIDrive.h"
#include "kernel/interfaces/CIScanner.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/filesystems/DriveFactory.h"
#include "kernel/filesystems/ntfs/CScanDriveNTFS.h"

DeviceScanSource::DeviceScanSource(CKDevice &device) : device_(device) {
  // Disk files and devices of unknown kind are read at the candidate places only.
  sPlatformDeviceInfo info;
  // Number 255 is not looked up. Then, or if the query fails, rotational_ keeps its initial value;
  // otherwise only an answer of exactly 1 sets it to true.
  if (device.Number() != 255 && CKPlatform::Get().GetDeviceInfo(device.Number(), info) == kErrSuccess)
    rotational_ = info.rotational == 1;
  if (CKPlatform::Get().UsesDiskFiles() && !device.SystemName().IsEmpty())
    holes_.Open(device.SystemName().ToUtf8(), device.BytesPerSector(), device.TotalSectors());
}

std::vector<sScanArea> DeviceScanSource::UnallocatedAreas() {
  std::vector<sScanArea> areas;
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    const CKPartition *r = device_.Record(i);
    // Records marked as found come from outside the table, so they are not counted as free space
    // of the table.
    if (r && r->FileSystem() == fsUnallocated && !r->IsFound()) areas.push_back({r->StartSector(), r->SectorCount()});
  }
  return areas;
}

namespace {

// Expects a real drive; both callers test for null first.
Drive *WrapDrive(CKDrive *drive) { return new CIDrive(drive); }

// Keeps the record alive, since both methods fetch the drive from it at each call. Wrappers made
// here should not be used after the volume is gone.
class FoundRecordVolume : public FoundVolume {
public:
  explicit FoundRecordVolume(std::unique_ptr<CKPartition> record) : record_(std::move(record)) {}
  Drive *NewWrapper() override { return record_->Drive() ? WrapDrive(record_->Drive()) : nullptr; }
  CKDrive *KernelDrive() override { return record_->Drive(); }

private:
  std::unique_ptr<CKPartition> record_;
};

}  // namespace

std::unique_ptr<FoundVolume> DeviceScanSource::OpenFoundVolume(u64 base, u64 relative, u64 count, u8 fs,
                                                               const sBootInfo &boot, u32 scanIndex) {
  // A record outside the table: it checks no boot sector and opens no drive itself.
  auto record = std::make_unique<CKPartition>(device_, base, relative, count, fs, 0, CKPartition::FoundTag{});
  // The drive is opened on the record itself. Moving the smart pointer later does not move the
  // record, so references to it stay valid.
  CKDrive *drive = OpenKernelDrive(*record, fs, boot);
  if (!drive) return nullptr;
  // Ties the drive to its place among the scan's results.
  drive->SetResultNumber(i32(scanIndex));
  record->AttachDrive(drive);
  return std::make_unique<FoundRecordVolume>(std::move(record));
}

std::unique_ptr<FoundVolume> DeviceScanSource::OpenFoundNtfsVolume(u64 base, u64 relative, u64 count,
                                                                   const sBootInfo &boot, u32 scanIndex,
                                                                   NtfsFoundRecords *records) {
  auto record = std::make_unique<CKPartition>(device_, base, relative, count, fsNTFS, 0, CKPartition::FoundTag{});
  // Built directly and not through OpenKernelDrive, because this drive also takes the records the
  // scan collected. The last argument is the absolute start: base 63 and relative 2048 give 2111.
  auto *drive = new CScanDriveNTFS(std::make_unique<CKPartitionSectors>(*record), record.get(), &boot, records,
                                   base + relative);
  // A constructor cannot return failure, so an unknown file system signals it. The drive is not
  // attached yet and must be deleted by hand, before the record it points to goes.
  if (drive->FileSystem() == fsUnknown) {
    delete drive;
    return nullptr;
  }
  drive->SetResultNumber(i32(scanIndex));
  record->AttachDrive(drive);
  return std::make_unique<FoundRecordVolume>(std::move(record));
}

Drive *DeviceScanSource::ExistingDrive(u64 first, u64 count, u8 fs) {
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    const CKPartition *r = device_.Record(i);
    if (!r || r->IsFound() || !r->Drive()) continue;
    // File system, start and length must all agree: a drive of 999 sectors at 2048 does not match
    // a find of 1000 sectors there.
    if (r->Drive()->FileSystem() == fs && r->StartSector() == first && r->SectorCount() == count)
      return WrapDrive(r->Drive());
  }
  return nullptr;
}

Device *DeviceScanSource::NewDeviceWrapper() { return new CIDevice(&device_); }

Scanner *CIDevice::CreateScanner() {
  if (!Kernel()) return nullptr;
  // The source passes to Create, which frees it if the device cannot be scanned; the caller then
  // gets null.
  return CIScanner::Create(std::make_unique<DeviceScanSource>(*Kernel()));
}
