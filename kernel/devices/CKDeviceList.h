// The root's list of devices: enumeration through the platform layer builds one device
// per disk and CD-ROM drive (each reads its tables and opens its drives), and gives
// records the mount points of the system's volumes.
#pragma once
#include "kernel/core/tVECTOR.h"
#include "kernel/devices/sDeviceInformation.h"

class CKDevice;
class CKImage;

class CKDeviceList {
public:
  CKDeviceList(bool skipFloppies, bool skipHardDisks, bool skipCdRoms);
  CKDeviceList(const CKDeviceList &) = delete;
  CKDeviceList &operator=(const CKDeviceList &) = delete;
  ~CKDeviceList();

  // The list of the running root, or null before Create and after the root is gone.
  static CKDeviceList *Kernel();
  static void SetKernel(CKDeviceList *list);

  // Deletes every device and the drives on them, then enumerates again.
  void Refresh();

  u32 Count() const { return devices_.Count(); }
  CKDevice *Get(u32 index) const { return devices_.Get(index); }
  // Devices built elsewhere (virtual arrays); the list takes ownership.
  void Add(CKDevice *device);
  // An opened image whose device joins the list; the list owns the image from then on,
  // keeps it across refreshes and deletes it in CloseImage or when the list ends.
  void AddImage(CKImage *image);
  // Deletes the image whose device has that identifier; false when there is none.
  bool CloseImage(const CKDevice *device);
  // Hands every image (and its device) over to the caller, in the order added.
  tVECTOR<CKImage *> ReleaseImages();
  // The number the next virtual array takes.
  u8 TakeVirtualNumber() { return nextVirtual_++; }

  // The descriptions enumeration would build devices from, in order (exposed for tests
  // and for the status texts).
  static tVECTOR<sDeviceInformation *> Describe(bool skipFloppies, bool skipHardDisks, bool skipCdRoms);

private:
  void DeleteDevices();
  void DeleteImages();
  void AppendImageDevices();

  bool skipFloppies_;
  bool skipHardDisks_;
  bool skipCdRoms_;
  tVECTOR<CKDevice *> devices_;  // image devices among them belong to their images
  tVECTOR<CKImage *> images_;
  u8 nextVirtual_ = 1;
};
