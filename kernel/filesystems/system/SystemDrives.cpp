/*
 * Gives a CKDriveXXX to each partition that is mounted but has no drive yet. Drives attached
 * earlier are kept, so whatever should take precedence must be attached before this runs.
 */
#include "kernel/filesystems/system/SystemDrives.h"

#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKDeviceList.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/filesystems/system/CKDriveXXX.h"

void AddSystemDrives(CKDeviceList &devices) {
  const auto &volumes = CKPlatform::Get().Volumes();
  for (u32 d = 0; d < devices.Count(); ++d) {
    CKDevice *device = devices.Get(d);
    for (u32 r = 0; r < device->RecordCount(); ++r) {
      CKPartition *record = device->Record(r);
      if (record->Drive() || record->MountPoint().IsEmpty()) continue;
      const std::string mountPoint = record->MountPoint().ToUtf8();
      for (const sDriveInformation &v : volumes) {
        // Both device number and mount path must agree; the first matching volume wins.
        if (!v.inUse || v.deviceNumber != device->Number() || v.path != mountPoint) continue;
        record->AttachDrive(new CKDriveXXX(record, v.path, v.source, v.fileSystemType));
        break;
      }
    }
  }
}
