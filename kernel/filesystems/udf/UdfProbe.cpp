/*
 * Runs the recognition sequence check on a volume that starts anywhere on a device. A read-only
 * adapter shifts every sector number by the volume's start, so the check can count from sector 0.
 */
#include "kernel/filesystems/udf/UdfProbe.h"

#include "kernel/devices/CKDevice.h"
#include "kernel/filesystems/udf/UdfRecognition.h"

namespace {

// The device's sectors from a starting sector on.
class DeviceFrom : public CKSectorIO {
public:
  DeviceFrom(CKDevice &device, u64 start) : device_(device), start_(start) {}
  u16 ReadSectors(u64 sector, u32 count, void *buffer) override {
    return device_.ReadSectors(start_ + sector, count, buffer);
  }
  u16 WriteSectors(u64, u32, const void *) override { return kErrWriteProtect; }
  // A start at or past the device's end gives 0, not a wrapped difference.
  u64 SectorCount() override { return device_.TotalSectors() > start_ ? device_.TotalSectors() - start_ : 0; }
  u32 BytesPerSector() override { return device_.BytesPerSector(); }

private:
  CKDevice &device_;
  u64 start_;
};

}  // namespace

bool IsUdfVolumeAt(CKDevice &device, u64 absoluteStart) {
  DeviceFrom from(device, absoluteStart);
  return HasUdfRecognitionSequence(from);
}
