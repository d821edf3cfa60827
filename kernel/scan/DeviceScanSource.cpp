/*
 * Lets a scan work on a whole device: it supplies the unallocated areas to search and turns each
 * volume found there into a partition record with an opened drive. The record and its drive live
 * inside the returned FoundVolume, whose owner thereby decides how long they last.
 */
#include "kernel/scan/DeviceScanSource.h"

#include "kernel/devices/CKPartition.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/filesystems/DriveFactory.h"

DeviceScanSource::DeviceScanSource(CKDevice &device) : device_(device) {
  // Disk files and devices of unknown kind are read at the candidate places only.
  sPlatformDeviceInfo info;
  // Number 255 is not looked up. There, and when the query fails, rotational_ keeps its initial
  // value.
  if (device.Number() != 255 && CKPlatform::Get().GetDeviceInfo(device.Number(), info) == kErrSuccess)
    rotational_ = info.rotational == 1;
}

std::vector<sScanArea> DeviceScanSource::UnallocatedAreas() {
  std::vector<sScanArea> areas;
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    const CKPartition *r = device_.Record(i);
    if (r && r->FileSystem() == fsUnallocated && !r->IsFound()) areas.push_back({r->StartSector(), r->SectorCount()});
  }
  return areas;
}

namespace {

class FoundRecordVolume : public FoundVolume {
public:
  explicit FoundRecordVolume(std::unique_ptr<CKPartition> record) : record_(std::move(record)) {}
  Drive *NewWrapper() override { return nullptr; }
  CKPartition &Record() { return *record_; }

private:
  std::unique_ptr<CKPartition> record_;
};

}  // namespace

std::unique_ptr<FoundVolume> DeviceScanSource::OpenFoundVolume(u64 base, u64 relative, u64 count, u8 fs,
                                                               const sBootInfo &boot, u32) {
  // The record is on the heap, so the address the drive was opened on stays valid when ownership
  // moves into the FoundRecordVolume. If no drive opens, the record is destroyed on return.
  auto record = std::make_unique<CKPartition>(device_, base, relative, count, fs, 0, CKPartition::FoundTag{});
  CKDrive *drive = OpenKernelDrive(*record, fs, boot);
  if (!drive) return nullptr;
  record->AttachDrive(drive);
  return std::make_unique<FoundRecordVolume>(std::move(record));
}

Drive *DeviceScanSource::ExistingDrive(u64, u64, u8) { return nullptr; }
