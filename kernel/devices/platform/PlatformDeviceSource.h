// The seam between the platform layer and CKDevice: a sector source that transfers
// through the process-wide platform object, and the device description it reports.
#pragma once
#include <memory>

#include "kernel/devices/SectorSource.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/devices/sDeviceInformation.h"

class CKPlatformSectorSource final : public CKSectorSource {
public:
  explicit CKPlatformSectorSource(u8 number) : number_(number) {}
  u16 Transfer(bool write, u64 first, u32 count, u8 *buffer, u32 bytesPerSector) override;
  void ReadAhead(u64 first, u64 count, u32 bytesPerSector) override {
    CKPlatform::Get().ReadAhead(number_, first, count, bytesPerSector);
  }
  u16 DeferSync(bool defer) override { return CKPlatform::Get().DeferSync(number_, defer); }
  int ResidentPercent(u64 first, u64 count, u32 bytesPerSector) override {
    return CKPlatform::Get().ResidentPercent(number_, first, count, bytesPerSector);
  }

private:
  u8 number_;
};

// Fills number, type, geometry (heads and sectors per track at least 1), total sectors,
// cylinders as reported, system name, model, revision, serial and identity data of the
// platform's device. Name and letter starts are left to enumeration. Returns the
// platform's error (the description is still filled as far as known).
u16 DescribePlatformDevice(CKPlatform &platform, const sPlatformDevice &device, sDeviceInformation &out);
