/*
 * Chooses and builds the driver for a partition record's file system, and plugs that choice into
 * the devices layer. InstallFileSystems registers the host, through which the devices layer then
 * opens, lists and destroys drives. Opening a drive does not list it: Attached and Detached alone
 * add and remove single drives.
 */
#include "kernel/filesystems/DriveFactory.h"

#include <memory>

#include "kernel/devices/CKPartition.h"
#include "kernel/devices/DeviceHooks.h"
#include "kernel/devices/DriveHost.h"
#include "kernel/filesystems/CKDriveList.h"
#include "kernel/filesystems/fat/CKDriveFAT.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "kernel/filesystems/udf/CKDriveUDF.h"
#include "kernel/filesystems/udf/UdfProbe.h"

// Each driver takes ownership of its own CKPartitionSectors, which holds a reference to the
// record, so the record must outlive the drive.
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
  // A constructor cannot return a failure, so a driver that rejects the volume shows it through
  // its file-system byte, and the half-opened drive is deleted here.
  if (drive->FileSystem() == fsUnknown) {
    delete drive;
    return nullptr;
  }
  return drive;
}

void DestroyKernelDrive(CKDrive *drive) { delete drive; }

namespace {
class CKFileSystemsHost final : public CKDriveHost {
public:
  CKDrive *Open(CKPartition &record, u8 fs, const sBootInfo &boot) override { return OpenKernelDrive(record, fs, boot); }
  void Attached(CKDrive *drive) override { CKDriveList::Kernel().Add(drive); }
  void Detached(CKDrive *drive) override { CKDriveList::Kernel().Remove(drive); }
  void Destroy(CKDrive *drive) override { DestroyKernelDrive(drive); }
  void ForgetAll() override { CKDriveList::Kernel().Clear(); }
};
}  // namespace

void InstallFileSystems() {
  // Static because the devices layer is handed its address; repeated calls install the same object
  // again.
  static CKFileSystemsHost host;
  CKDriveHost::Install(&host);
  // The partition reader asks this layer whether a UDF volume starts somewhere.
  CKDeviceHooks::Get().isUdfVolume = &IsUdfVolumeAt;
}
