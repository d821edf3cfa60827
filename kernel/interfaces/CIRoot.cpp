/*
 * Starts and tears down the kernel behind the root object, and hands out wrappers for its device
 * and drive lists. Create has to run before the device list has content; it also replaces whatever
 * kernel was there. Both lists are shared by the whole process, so wrappers obtained earlier see
 * later changes, and file and folder helpers simply forward.
 */
#include "kernel/core/CKFile.h"
#include "kernel/core/CKNotifier.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKDeviceList.h"
#include "kernel/filesystems/CKDriveList.h"
#include "kernel/filesystems/DriveFactory.h"
#include "kernel/filesystems/system/SystemDrives.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/devices/platform/Platform.h"

namespace {
// Devices go first and the platform is closed last, after the objects built on it. Resetting the
// pointer keeps Kernel() from returning the deleted list. Deleting null does nothing, so this also
// works before the first Create.
void ReleaseKernel() {
  delete CKDeviceList::Kernel();
  CKDeviceList::SetKernel(nullptr);
  CKDriveList::Kernel().Clear();
  CKPlatform::Get().CloseAll();
}
}  // namespace

CIRoot::~CIRoot() {
  // Unregistered first, so the teardown runs with no receiver in place.
  CKNotifier::Get().Register(nullptr);
  ReleaseKernel();
}

Root *CIRoot::Create(Events *events, bool skipFloppies, bool skipHardDisks, bool skipCdRoms) {
  CKNotifier::Get().Register(events);
  InstallFileSystems();
  // Leaves before ReleaseKernel, so an earlier kernel survives a bad platform status, though the
  // new events receiver is already registered.
  if (CKPlatform::Get().Status() != 0) return nullptr;
  ReleaseKernel();
  auto *list = new CKDeviceList(skipFloppies, skipHardDisks, skipCdRoms);
  // Set before Refresh, so code that runs during it can already find the list through Kernel().
  CKDeviceList::SetKernel(list);
  list->Refresh();
  AddSystemDrives(*list);
  return this;
}

// The wrapper holds the list as it is now. A later Create or the root's end deletes that list, so
// fetch the wrapper anew afterwards.
Devices *CIRoot::GetDevices() { return new CIDevices(CKDeviceList::Kernel()); }
Drives *CIRoot::GetDrives() { return new CIDrives(&CKDriveList::Kernel()); }
u8 CIRoot::ReadRetries(u8 value) { return CKDevice::ReadRetries(value); }
void CIRoot::GetSystemName(CKString &out) { out = CKString::FromUtf8(CKPlatform::Get().SystemName()); }
int CIRoot::FileExists(const CKString &path) { return KFileExists(path); }
u16 CIRoot::DeleteFile(const CKString &path) { return KDeleteFile(path); }
int CIRoot::FolderExists(const CKString &path) { return KFolderExists(path); }
u16 CIRoot::CreateFolder(const CKString &path) { return KCreateFolder(path); }
u16 CIRoot::CreateFolderEx(const CKString &path, u32 attributes, const sDateTime &created, const sDateTime &accessed,
                           const sDateTime &written) {
  return KCreateFolderEx(path, attributes, created, accessed, written);
}

u32 CIDevices::GetCount() { return list_ ? list_->Count() : 0; }

Device *CIDevices::GetDevice(u32 index) {
  CKDevice *d = list_ ? list_->Get(index) : nullptr;
  return d ? new CIDevice(d) : nullptr;
}

int CIDevices::Refresh() {
  if (list_) {
    list_->Refresh();
    // Repeats the pair from Create in the same order, since the system drives are added on top of
    // a refreshed list.
    AddSystemDrives(*list_);
  }
  return 1;
}

u32 CIDrives::GetCount() { return list_->Count(); }
Drive *CIDrives::GetDrive(u32 index) { return WrapKernelDrive(list_->Get(index)); }
// Short names belong to the drives; until they are readable no path names one.
int CIDrives::FindDrive(const CKString &) { return -1; }
