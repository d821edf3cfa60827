// The scan's view of a kernel device: its geometry and identity, its own sector read
// (with the device's retry rules), its unallocated records and its present drives.
#pragma once
#include "kernel/devices/CKDevice.h"
#include "kernel/scan/ScanSource.h"
#include "kernel/scan/SparseFileMap.h"

// Passes a scan's questions on to one CKDevice held by reference, so that device has to outlive
// this object. Two answers come from here instead: whether whole tracks are streamed, and where
// the next data lies, which the sparse map knows.
class DeviceScanSource : public ScanSource {
public:
  explicit DeviceScanSource(CKDevice &device);

  u64 TotalSectors() const override { return device_.TotalSectors(); }
  u32 BytesPerSector() const override { return device_.BytesPerSector(); }
  u32 SectorsPerTrack() const override { return device_.SectorsPerTrack(); }
  u32 Heads() const override { return device_.Heads(); }
  u8 MediaClass() const override { return device_.Type(); }
  CKString Name() const override { return device_.Name(); }
  CKString Model() const override { return device_.Model(); }
  bool StreamsWholeTracks() const override { return rotational_; }
  u16 Read(u64 first, u32 count, u8 *buffer) override { return device_.ReadSectors(first, count, buffer); }
  std::vector<sScanArea> UnallocatedAreas() override;
  std::unique_ptr<FoundVolume> OpenFoundVolume(u64 base, u64 relative, u64 count, u8 fs, const sBootInfo &boot,
                                               u32 scanIndex) override;
  std::unique_ptr<FoundVolume> OpenFoundNtfsVolume(u64 base, u64 relative, u64 count, const sBootInfo &boot,
                                                   u32 scanIndex, NtfsFoundRecords *records) override;
  Drive *ExistingDrive(u64 first, u64 count, u8 fs) override;
  Device *NewDeviceWrapper() override;
  // The list is taken by value and moved on, so a caller that gives up its vector pays for no
  // copy. owner is an untyped pointer that is passed along without being dereferenced here.
  void PublishFoundAreas(const void *owner, std::vector<sSectorSpan> areas) override {
    device_.SetFoundAreas(owner, std::move(areas));
  }
  // Answered from the map of holes and not from the device object. A result beyond sector lets
  // CScanDevice::Scan jump over the zeros in between during a quick scan.
  u64 NextDataSector(u64 sector) override { return holes_.NextDataSector(sector); }
  u16 ReadSpan(u64 first, u32 count, u8 *buffer) override { return device_.ReadSpan(first, count, buffer); }
  u32 PageBytes() const override { return 4096; }
  void ReadAhead(u64 first, u64 count) override { device_.ReadAhead(first, count); }
  int ResidentPercent(u64 first, u64 count) override { return device_.ResidentPercent(first, count); }

  CKDevice &KernelDevice() { return device_; }

private:
  CKDevice &device_;
  // Starts as false; StreamsWholeTracks hands it out unchanged.
  bool rotational_ = false;
  SparseFileMap holes_;
};
