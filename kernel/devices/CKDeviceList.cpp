/*
 * Enumerates the machine's disks and CD drives through the platform and builds a CKDevice for
 * each. Refresh drives it all: it drops the old devices, renews the platform's volume list, turns
 * each description into a device, whose constructor reads the tables, and then hands out mount
 * points. The volume list must be renewed first, because status texts and mount points both come
 * from it. Devices in the list are owned by it, except those of type dtImage, which belong to
 * their images.
 */
#include "kernel/devices/CKDeviceList.h"

#include <memory>
#include <set>
#include <string>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/DriveHost.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/platform/PlatformDeviceSource.h"
#include "kernel/devices/platform/Platform.h"

namespace {

CKDeviceList *&KernelSlot() {
  static CKDeviceList *list = nullptr;
  return list;
}

// Number 128 becomes "80h".
CKString HexName(u8 number) {
  CKString name(u"%xh");
  name.FillX(number);
  return name;
}

// The same mapping as in CKDevice::DisplayName, needed here before the device exists. The two must
// change together, or the status text and the device's name will disagree.
u32 Ordinal(u8 number) { return number <= 25 ? number : number >= 128 ? number - 128u : 127u - number; }

// "Analyzing device Hard Disk 0", followed by the mount points of its volumes where
// another system would list the drive letters: " (/,/home)".
CKString StatusText(const sDeviceInformation &info) {
  CKString text = KernelMessage(kMsgAnalyzingDevice);
  text.Append(DeviceTypeName(info.type));
  CKString ordinal(u" %d");
  ordinal.FillD(Ordinal(info.number));
  text.Append(ordinal);
  CKString mounts;
  for (const sDriveInformation &v : CKPlatform::Get().Volumes()) {
    if (!v.inUse || v.deviceNumber != info.number || v.path.empty()) continue;
    if (!mounts.IsEmpty()) mounts.Append(u",");
    mounts.Append(CKString::FromUtf8(v.path));
  }
  if (!mounts.IsEmpty()) {
    text.Append(u" (");
    text.Append(mounts);
    text.Append(u")");
  }
  return text;
}

// Each volume's mount point goes to the first record of its device that starts where
// the volume starts; no other record takes it.
void GiveMountPoints(CKDevice &device) {
  std::set<size_t> used;
  const auto &volumes = CKPlatform::Get().Volumes();
  for (u32 r = 0; r < device.RecordCount(); ++r) {
    CKPartition *record = device.Record(r);
    // Skipped so that a gap or an extended container cannot use up a volume meant for a record
    // that starts at the same sector.
    if (record->FileSystem() == fsUnallocated || record->FileSystem() == fsExtended) continue;
    for (size_t i = 0; i < volumes.size(); ++i) {
      const sDriveInformation &v = volumes[i];
      if (used.count(i) || !v.inUse || v.deviceNumber != device.Number() || v.path.empty()) continue;
      // The volume counts in its own sector size: start 100 in 2048-byte sectors is 100 * 2048 /
      // 512 = 400 on a 512-byte device. A device sector size of 0 takes the start as it is, which
      // avoids dividing by zero.
      u64 start = v.bytesPerSector == device.BytesPerSector() || device.BytesPerSector() == 0
                      ? v.start
                      : v.start * v.bytesPerSector / device.BytesPerSector();
      if (start != record->StartSector()) continue;
      record->SetMountPoint(CKString::FromUtf8(v.path));
      used.insert(i);
      break;
    }
  }
}

}  // namespace

CKDeviceList::CKDeviceList(bool skipFloppies, bool skipHardDisks, bool skipCdRoms)
    : skipFloppies_(skipFloppies), skipHardDisks_(skipHardDisks), skipCdRoms_(skipCdRoms) {}

// Devices go before images: DeleteDevices asks each device for its type, so image devices must
// still exist then.
CKDeviceList::~CKDeviceList() {
  DeleteDevices();
  DeleteImages();
  if (KernelSlot() == this) KernelSlot() = nullptr;
}

CKDeviceList *CKDeviceList::Kernel() { return KernelSlot(); }
void CKDeviceList::SetKernel(CKDeviceList *list) { KernelSlot() = list; }

// Add a device once only, since DeleteDevices deletes each entry it pops.
void CKDeviceList::Add(CKDevice *device) {
  if (device) devices_.PushBack(device);
}

void CKDeviceList::DeleteDevices() {
  while (devices_.Count()) {
    CKDevice *device = devices_.Pop();
    if (device->Type() != dtImage) delete device;
  }
}

// The caller owns the returned descriptions and must delete them, as Refresh does.
tVECTOR<sDeviceInformation *> CKDeviceList::Describe(bool skipFloppies, bool skipHardDisks, bool skipCdRoms) {
  (void)skipFloppies;  // this system lists no floppy drives by letter
  tVECTOR<sDeviceInformation *> out;
  CKPlatform &platform = CKPlatform::Get();
  for (const sPlatformDevice &p : platform.ListDevices()) {
    bool cd = p.type == dtCDRom;
    if ((cd && skipCdRoms) || (!cd && skipHardDisks)) continue;
    sPlatformDeviceInfo pi;
    if (platform.GetDeviceInfo(p.number, pi) != 0) continue;  // a device that cannot be opened is not listed
    auto info = std::make_unique<sDeviceInformation>();
    info->number = p.number;
    info->type = pi.type;
    info->cylinders = cd ? 0 : 1;
    info->heads = pi.heads;
    info->sectorsPerTrack = pi.sectorsPerTrack;
    info->bytesPerSector = pi.bytesPerSector ? pi.bytesPerSector : (cd ? 2048 : 512);
    info->totalSectors = pi.totalSectors;
    // A CD with media but no geometry gets 1 head and 1 sector per track, so ComputedCylinders
    // yields the sector count, not 0.
    if (cd && pi.totalSectors) {
      if (info->heads == 0) info->heads = 1;
      if (info->sectorsPerTrack == 0) info->sectorsPerTrack = 1;
    }
    info->name = HexName(p.number);
    info->systemName = CKString::FromUtf8(pi.systemName.empty() ? p.systemName : pi.systemName);
    info->model = CKString::FromUtf8(pi.model);
    info->revision = CKString::FromUtf8(pi.revision);
    info->serial = CKString::FromUtf8(pi.serial);
    // Capped so that the copy below stays inside the identity array.
    info->identityLength = pi.identityLength <= kIdentityBytes ? pi.identityLength : u16(kIdentityBytes);
    for (u16 i = 0; i < info->identityLength; ++i) info->identity[i] = pi.identity[i];
    out.PushBack(info.release());
  }
  return out;
}

void CKDeviceList::Refresh() {
  CKNotifier &notifier = CKNotifier::Get();
  notifier.ShowStatus(KernelMessage(kMsgAnalyzingDevices));
  DeleteDevices();
  if (CKDriveHost *host = CKDriveHost::Installed()) host->ForgetAll();
  CKPlatform &platform = CKPlatform::Get();
  platform.CloseAll();
  platform.RefreshVolumes();
  tVECTOR<sDeviceInformation *> infos;
  if (!(skipFloppies_ && skipHardDisks_ && skipCdRoms_)) infos = Describe(skipFloppies_, skipHardDisks_, skipCdRoms_);
  for (u32 i = 0; i < infos.Count(); ++i) {
    sDeviceInformation *info = infos.Get(i);
    // 255 is the number arrays take once built, so no device is built here under it.
    if (info->number == 255) continue;
    notifier.ShowStatus(StatusText(*info));
    // The device copies the description, so the descriptions can be deleted after the loop.
    auto *device = new CKDevice(*info, std::make_unique<CKPlatformSectorSource>(info->number));
    devices_.PushBack(device);
    // Possible only now, as the constructor has just created the records to match against.
    GiveMountPoints(*device);
  }
  while (infos.Count()) delete infos.Pop();
  // DeleteDevices took the image devices off the list without deleting them; this puts them back,
  // after the machine's own devices.
  AppendImageDevices();
  notifier.ShowStatus(CKString());
}
