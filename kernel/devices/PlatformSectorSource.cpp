/*
 * Turns each transfer into a platform read or write for the stored device number and returns its
 * result unchanged.
 */
#include "kernel/devices/PlatformSectorSource.h"

#include "kernel/devices/platform/Platform.h"

u16 CKPlatformSectorSource::Transfer(bool write, u64 first, u32 count, u8 *buffer, u32 bytesPerSector) {
  CKPlatform &platform = CKPlatform::Get();
  return write ? platform.WriteSectors(number_, first, count, buffer, bytesPerSector)
               : platform.ReadSectors(number_, first, count, buffer, bytesPerSector);
}
