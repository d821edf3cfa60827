#include "kernel/devices/image/CKDeviceImage.h"

#include "kernel/core/KTypes.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/DeviceHooks.h"
#include "kernel/devices/image/CKImage.h"

namespace {

class CKImageSectorSource : public CKSectorSource {
public:
  explicit CKImageSectorSource(CKImage &image) : image_(image) {}
  u16 Transfer(bool write, u64 first, u32 count, u8 *buffer, u32) override {
    return write ? kErrAccessDenied : image_.ReadSectors(first, count, buffer);
  }

private:
  CKImage &image_;
};

sDeviceInformation Describe(const CKImage &image) {
  sDeviceInformation info;
  info.number = 0;
  info.type = dtImage;
  info.cylinders = 1;
  info.heads = 255;
  info.sectorsPerTrack = image.SectorsPerBlock();
  info.bytesPerSector = image.BytesPerSector();
  info.totalSectors = image.TotalSectors();
  info.name = CKString(u"Image ");
  info.name.Append(image.Name());
  info.systemName = image.Path();
  info.model = image.Bios();
  info.revision = image.Path();
  info.serial = image.Description();
  return info;
}

}  // namespace

CKDeviceImage::CKDeviceImage(const sDeviceInformation &info, CKImage &image)
    : CKDevice(info, std::make_unique<CKImageSectorSource>(image)), image_(&image) {}

std::unique_ptr<CKDeviceImage> CKDeviceImage::Build(CKImage &image) {
  std::unique_ptr<CKDeviceImage> device(new CKDeviceImage(Describe(image), image));
  const CKString &type = image.ImageType();
  const u8 fileSystem = image.FileSystem();
  // An image of a dynamic disk binds itself to the database its tables lead to and takes
  // the pieces that database gives this disk; nothing of an enumeration's database is
  // left for it, nor of its own for the next.
  const CKDeviceHooks &hooks = CKDeviceHooks::Get();
  if (hooks.resetDynamicVolumes) hooks.resetDynamicVolumes();
  if (type.Equals(u"DEVICE"))
    device->Refresh(true, 0);
  else if (type.Equals(u"DRIVE") || type.Equals(u"PARTITION"))
    device->Refresh(true, fileSystem);
  else
    device->Refresh(false, fileSystem);
  if (hooks.addDynamicRecords) hooks.addDynamicRecords(*device);
  if (hooks.resetDynamicVolumes) hooks.resetDynamicVolumes();
  if (fileSystem != 0) device->GiveLoneRecordItsType(fileSystem);
  return device;
}

// A lone record that holds nothing (the tables of a partition image do not describe a
// disk) stands for the imaged partition: it takes the partition's type.
void CKDeviceImage::GiveLoneRecordItsType(u8 typeByte) {
  if (RecordCount() != 1) return;
  CKPartition *lone = Record(0);
  if (lone->FileSystem() != 0 || lone->TypeByte() != 0) return;
  const u64 tableSector = lone->TableSector(), relativeStart = lone->RelativeStart(), size = lone->SectorCount();
  const bool active = lone->IsActive();
  if (!DetachRecord(lone)) return;
  delete lone;
  AddRecord(new CKPartition(*this, active, tableSector, relativeStart, size, fsUnknown, typeByte));
}

u16 CKDeviceImage::ReadSectors(u64 first, u32 count, void *buffer) {
  if (count == 0) return 0;
  if (count > kMaxRun || !buffer) return kErrUnknown;
  return image_->ReadSectors(first, count, static_cast<u8 *>(buffer));
}

u16 CKDeviceImage::WriteSectors(u64, u32, const void *) { return kErrAccessDenied; }

u16 CKDeviceImage::CheckWriteAllowed(std::string &reason) {
  reason = LastWriteFailure();
  return kErrWriteProtect;
}

std::string CKDeviceImage::LastWriteFailure() {
  return "it is a disk image, which is only read: recover onto the disk itself, or onto a raw copy of it "
         "opened as a disk file";
}

u16 CKDeviceImage::BeginTableWrite() { return kErrWriteProtect; }
