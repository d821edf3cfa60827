// Seams through which the partition-table reader reaches what lives in higher layers or
// has not landed (dynamic disks, UDF). Each hook is null until its module installs it; a
// null hook means "not present", so no UDF volume is recognised. Table formats are not
// hooks: they are modules of this layer (TableFormat.h).
#pragma once
#include "kernel/core/KTypes.h"

class CKDevice;

struct CKDeviceHooks {
  // True when a UDF volume starts at that absolute sector.
  bool (*isUdfVolume)(CKDevice &device, u64 absoluteStart) = nullptr;
  // Hands a dynamic disk to the dynamic-disk database (private header sector given).
  void (*addDynamicDisk)(CKDevice &device, u64 privateHeaderSector) = nullptr;
  // Empties the dynamic-disk database.
  void (*resetDynamicVolumes)() = nullptr;
  // Appends to a device outside the device list (an image's) the Dynamic records that the
  // database holds for the disk bound last, then empties the database.
  void (*addDynamicRecords)(CKDevice &device) = nullptr;

  static CKDeviceHooks &Get();
};
