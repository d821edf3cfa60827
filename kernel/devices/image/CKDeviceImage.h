// The device that presents an opened image as a disk of type Image. Its sectors come
// from the image's chunks; it is read-only: nothing is ever written into an image
// through it.
#pragma once
#include <memory>

#include "kernel/devices/CKDevice.h"

class CKImage;

class CKDeviceImage : public CKDevice {
public:
  // Builds the device on the image and reads its partitions: an image of a device gets
  // its tables read, an image of a partition or drive becomes one whole-medium record.
  static std::unique_ptr<CKDeviceImage> Build(CKImage &image);

  CKImage &Image() const { return *image_; }
  u16 ReadSectors(u64 first, u32 count, void *buffer) override;
  u16 WriteSectors(u64 first, u32 count, const void *buffer) override;
  // An image is never written through: every table write is refused before it is
  // planned, in words that say why.
  u16 CheckWriteAllowed(std::string &reason) override;
  u16 BeginTableWrite() override;
  std::string LastWriteFailure() override;

private:
  CKDeviceImage(const sDeviceInformation &info, CKImage &image);
  void GiveLoneRecordItsType(u8 typeByte);

  CKImage *image_;
};
