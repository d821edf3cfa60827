// The sectors of a device the platform layer offers, by its kernel number.
#pragma once
#include "kernel/devices/SectorSource.h"

class CKPlatformSectorSource : public CKSectorSource {
public:
  explicit CKPlatformSectorSource(u8 number) : number_(number) {}
  u16 Transfer(bool write, u64 first, u32 count, u8 *buffer, u32 bytesPerSector) override;

private:
  u8 number_;
};
