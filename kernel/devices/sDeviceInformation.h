// The description a device is built from (filled by enumeration or array assembly and
// discarded once the device exists).
#pragma once
#include "kernel/core/CKString.h"

struct sDeviceInformation {
  static constexpr u16 kIdentityBytes = 512;

  u8 number = 255;  // 0-25 volumes, 64-127 CD-ROM (127 first), 128-191 hard disks
  u8 type = 0;      // eDeviceType
  u32 cylinders = 0;
  u32 heads = 0;
  u32 sectorsPerTrack = 0;
  u32 bytesPerSector = 0;
  u64 totalSectors = 0;
  u64 letterStart[26];  // start sector of the volume mounted under each letter; kNotSet for none
  CKString name;
  CKString systemName;
  CKString model;
  CKString revision;
  CKString serial;
  u16 identityLength = 0;
  u8 identity[kIdentityBytes]{};

  sDeviceInformation() {
    for (u64 &s : letterStart) s = kNotSet;
  }
};
