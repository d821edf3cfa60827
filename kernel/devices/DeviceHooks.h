// Seams through which the partition-table reader reaches the table kinds and probes
// that live elsewhere (GUID tables, dynamic disks, UDF). Each hook is null until its
// module installs it; a null hook means "not present", so a GUID disk then shows its
// protective record and no UDF volume is recognised.
#pragma once
#include "kernel/core/KTypes.h"

class CKDevice;

struct CKDeviceHooks {
  // Reads the GUID partition table whose header is at `headerSector` and builds the
  // device's records; false leaves the master boot record to be read as usual.
  bool (*refreshGpt)(CKDevice &device, u64 headerSector) = nullptr;
  // True when a UDF volume starts at that absolute sector.
  bool (*isUdfVolume)(CKDevice &device, u64 absoluteStart) = nullptr;
  // Hands a dynamic disk to the dynamic-disk database (private header sector given).
  void (*addDynamicDisk)(CKDevice &device, u64 privateHeaderSector) = nullptr;

  static CKDeviceHooks &Get();
};
