// The Image interface: opens one image at a time, checks it, presents its device and
// hands it to the root's device list when kept.
#pragma once
#include "kernel/core/Interfaces.h"

class CKImage;

class CIImage : public Image {
public:
  CIImage() = default;
  CIImage(const CIImage &) = delete;
  CIImage &operator=(const CIImage &) = delete;
  ~CIImage() override;

  u32 Open(const CKString &fileName) override;
  // time, first sector, size in bytes, bytes per sector, description, sectors per block
  u32 GetInfo(sDateTime &created, u64 &firstSector, u64 &sizeBytes, u64 &bytesPerSector, CKString &description,
              u64 &sectorsPerBlock) override;
  void GetDescription(CKString &imageType, int &fileSystem) override;
  u32 GetDeviceCount() override;
  int IsDeviceValid(u32 index) override;
  Device *GetDevice(u32 index) override;
  u32 Check() override;
  u32 Close(bool keep) override;

private:
  CKImage *image_ = nullptr;
};
