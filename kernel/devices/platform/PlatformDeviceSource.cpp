/*
 * Adapts the process-wide platform object to the sector source interface and turns its device
 * details into an sDeviceInformation, with fallbacks for missing values.
 */
#include "kernel/devices/platform/PlatformDeviceSource.h"

#include <cstring>

u16 CKPlatformSectorSource::Transfer(bool write, u64 first, u32 count, u8 *buffer, u32 bytesPerSector) {
  CKPlatform &platform = CKPlatform::Get();
  return write ? platform.WriteSectors(number_, first, count, buffer, bytesPerSector)
               : platform.ReadSectors(number_, first, count, buffer, bytesPerSector);
}

u16 DescribePlatformDevice(CKPlatform &platform, const sPlatformDevice &device, sDeviceInformation &out) {
  sPlatformDeviceInfo info;
  // The error is held back until the end so that the fields still get filled from whatever info
  // contains.
  u16 error = platform.GetDeviceInfo(device.number, info);
  out.number = device.number;
  out.type = info.type;
  // Zero heads or sectors per track become 1, so geometry arithmetic can divide by them.
  out.heads = info.heads ? info.heads : 1;
  out.sectorsPerTrack = info.sectorsPerTrack ? info.sectorsPerTrack : 1;
  out.bytesPerSector = info.bytesPerSector;
  out.totalSectors = info.totalSectors;
  out.cylinders = info.cylinders;
  out.systemName = CKString::FromUtf8(info.systemName.empty() ? device.systemName : info.systemName);
  out.model = CKString::FromUtf8(info.model);
  out.revision = CKString::FromUtf8(info.revision);
  out.serial = CKString::FromUtf8(info.serial);
  static_assert(sizeof(out.identity) >= kIdentityBytes);
  // The length is capped before the copy; a larger reported length would otherwise overrun the
  // identity buffer.
  out.identityLength = info.identityLength <= kIdentityBytes ? info.identityLength : u16(kIdentityBytes);
  std::memcpy(out.identity, info.identity, out.identityLength);
  return error;
}
