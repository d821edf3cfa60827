#include "kernel/filesystems/DriveFactory.h"

#include <memory>

#include "kernel/devices/CKPartition.h"
#include "kernel/devices/DeviceHooks.h"
#include "kernel/filesystems/fat/CKDriveFAT.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "kernel/filesystems/udf/CKDriveUDF.h"
#include "kernel/filesystems/udf/UdfProbe.h"

namespace {

// The partition reader asks this file system layer whether a UDF volume starts
// somewhere; this file is linked wherever records open drives.
[[maybe_unused]] const bool kUdfProbeInstalled = (CKDeviceHooks::Get().isUdfVolume = &IsUdfVolumeAt, true);

}  // namespace

CKDrive *OpenKernelDrive(CKPartition &record, u8 fs, const sBootInfo &boot) {
  CKDrive *drive = nullptr;
  switch (fs) {
    case fsFAT12:
    case fsFAT16:
    case fsFAT32:
      // An unrecognised block (a medium of unknown size) leaves the driver to its
      // defaults.
      if (record.IsFound())
        drive = new CKDriveFAT_Ext(std::make_unique<CKPartitionSectors>(record), &record, &boot, fs);
      else
        drive = new CKDriveFAT(std::make_unique<CKPartitionSectors>(record), &record,
                               boot.IsRecognised() ? &boot : nullptr, fs);
      break;
    case fsNTFS:
      drive = new CKDriveNTFS(std::make_unique<CKPartitionSectors>(record), &record, &boot, fs);
      break;
    case fsUDF:
      drive = new CKDriveUDF(std::make_unique<CKPartitionSectors>(record), &record);
      break;
    default:
      return nullptr;
  }
  if (drive->FileSystem() == fsUnknown) {
    delete drive;
    return nullptr;
  }
  return drive;
}

void DestroyKernelDrive(CKDrive *drive) { delete drive; }
