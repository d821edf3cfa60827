/*
 * Keeps at most one image, created by the first Open, and answers queries about it until Close
 * either passes it to the kernel device list or deletes it. Queries made without an image give
 * fixed defaults. The entry points of the root, device list, device and partition wrappers that
 * create or close images are here too.
 */
#include "kernel/interfaces/CIImage.h"

#include "kernel/devices/CKDeviceList.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/devices/image/CKDeviceImage.h"
#include "kernel/devices/image/CKImage.h"
#include "kernel/devices/image/ImageCreator.h"

CIImage::~CIImage() { delete image_; }

// The image object is reused by later opens and stays after a failed one, so a non-null image_
// does not mean an open image; GetInfo therefore also asks IsOpen.
u32 CIImage::Open(const CKString &fileName) {
  if (!image_) image_ = new CKImage;
  return image_->Open(fileName) == 0 ? 0 : 2;
}

u32 CIImage::GetInfo(sDateTime &created, u64 &firstSector, u64 &sizeBytes, u64 &bytesPerSector,
                     CKString &description, u64 &sectorsPerBlock) {
  if (!image_ || !image_->IsOpen()) {
    created = sDateTime();
    firstSector = sizeBytes = 0;
    bytesPerSector = 512;
    description = CKString();
    sectorsPerBlock = 1;
    return 0;
  }
  created = image_->Time();
  firstSector = image_->FirstSector();
  // For example, 2048 sectors of 512 bytes give 1048576.
  sizeBytes = image_->TotalSectors() * image_->BytesPerSector();
  bytesPerSector = image_->BytesPerSector();
  description = image_->Description();
  sectorsPerBlock = image_->SectorsPerBlock();
  return 1;
}

void CIImage::GetDescription(CKString &imageType, int &fileSystem) {
  imageType = image_ ? image_->ImageType() : CKString();
  fileSystem = image_ ? image_->FileSystem() : 0;
}

u32 CIImage::GetDeviceCount() { return image_ ? 1 : 0; }

int CIImage::IsDeviceValid(u32 index) {
  if (!image_) return 0;
  // Device takes a flag and not an index: index 0 passes true, any other index false.
  CKDeviceImage *device = image_->Device(index == 0);
  return device && device->HasMedia() ? 1 : 0;
}

Device *CIImage::GetDevice(u32 index) {
  if (!image_) return nullptr;
  CKDeviceImage *device = image_->Device(index == 0);
  return device ? new CIDevice(device) : nullptr;
}

u32 CIImage::Check() { return image_ ? image_->Check() : u32(-1); }

u32 CIImage::Close(bool keep) {
  CKImage *image = image_;
  // Ownership leaves the wrapper before either branch, so the destructor cannot delete an image
  // the list has taken.
  image_ = nullptr;
  if (!image) return 1;
  CKDeviceList *list = CKDeviceList::Kernel();
  // Keeping needs a device list and a device in the image; failing either, the image is deleted
  // even when keep is true.
  if (keep && list && image->Device(true)) {
    list->AddImage(image);
  } else {
    delete image;
  }
  return 1;
}

Image *CIRoot::GetImage() { return new CIImage; }

u32 CIDevices::CloseImage(i64 deviceId) {
  if (!list_) return 0;
  for (u32 i = 0; i < list_->Count(); ++i) {
    CKDevice *device = list_->Get(i);
    // The id is the device's address as a number. It is only compared with listed devices and not
    // turned back into a pointer, so an unknown id simply ends in 0.
    if (i64(reinterpret_cast<intptr_t>(device)) == deviceId) return list_->CloseImage(device) ? 1 : 0;
  }
  return 0;
}

u8 CIDevice::CreateImage(const sImageParams &params) { return CreateDeviceImage(*device_, params); }
u8 CIPartition::CreateImage(const sImageParams &params) { return CreatePartitionImage(*record_, params); }

