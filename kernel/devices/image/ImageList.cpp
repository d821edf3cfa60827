// The root's device list keeps opened images: their devices are listed with the disks
// and survive a refresh of the list.
#include "kernel/devices/CKDeviceList.h"
#include "kernel/devices/image/CKDeviceImage.h"
#include "kernel/devices/image/CKImage.h"

void CKDeviceList::AddImage(CKImage *image) {
  if (!image) return;
  images_.PushBack(image);
  if (CKDevice *device = image->Device(true)) devices_.PushBack(device);
}

// The device leaves devices_ before its image is deleted, so the list keeps no pointer to it.
// False means that no kept image has this device.
bool CKDeviceList::CloseImage(const CKDevice *device) {
  for (u32 i = 0; i < images_.Count(); ++i) {
    CKImage *image = images_.Get(i);
    if (image->Device(false) != device) continue;
    for (u32 k = 0; k < devices_.Count(); ++k) {
      if (devices_.Get(k) == device) {
        devices_.RemoveAt(k);
        break;
      }
    }
    images_.RemoveAt(i);
    delete image;
    return true;
  }
  return false;
}

void CKDeviceList::DeleteImages() {
  while (images_.Count()) delete images_.Pop();
}

// Appends without looking for duplicates, so devices_ must not list these devices already.
void CKDeviceList::AppendImageDevices() {
  for (u32 i = 0; i < images_.Count(); ++i)
    if (CKDevice *device = images_.Get(i)->Device(true)) devices_.PushBack(device);
}

// Takes images from the front, so they are returned in the order they were added. They leave both
// lists undeleted, and the caller holds them from then on.
tVECTOR<CKImage *> CKDeviceList::ReleaseImages() {
  tVECTOR<CKImage *> out;
  while (images_.Count()) {
    CKImage *image = images_.RemoveAt(0);
    devices_.RemoveItem(image->Device(false));
    out.PushBack(image);
  }
  return out;
}
