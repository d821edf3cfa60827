/*
 * Runs the BOOT.INI check and fix over the FAT and NTFS volumes of the hard disks.
 * CheckBootIniFiles has to run before the partitions change: it keeps the text and partition
 * starts of each usable file in the list behind Checked(). FixBootIniFiles runs afterwards, finds
 * the volumes again and writes back the texts whose numbers have shifted. StartOf and PositionOf
 * serve as callbacks and read the device records at the moment of the call, which is how the same
 * counting yields the old and the new numbers.
 */
#include "kernel/editing/BootIniFiles.h"

#include <string>
#include <vector>

#include "kernel/core/CKFile.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKDeviceList.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/editing/BootIni.h"
#include "kernel/filesystems/CKDrive.h"

namespace {

constexpr u32 kFirstBit = 2;  // where letter C would stand
constexpr u32 kLastBit = 25;
constexpr u32 kMaxBootIniBytes = 65024;

// Identifies the volume by device number and start sector instead of a pointer, so it can be
// looked up again after the records have changed. bit is its place in the result masks.
struct sCheckedVolume {
  u8 device = 0;
  u64 start = 0;
  u32 bit = 0;
  sBootIniState state;
};

std::vector<sCheckedVolume> &Checked() {
  static std::vector<sCheckedVolume> volumes;
  return volumes;
}

CKDevice *DeviceNumbered(u8 number) {
  CKDeviceList *list = CKDeviceList::Kernel();
  if (!list) return nullptr;
  for (u32 i = 0; i < list->Count(); ++i)
    if (list->Get(i)->Number() == number && list->Get(i)->Type() == dtHardDisk) return list->Get(i);
  return nullptr;
}

// A disk that is not present gives an empty order, which StartOf reports as kNotSet and PositionOf
// as -1.
std::vector<u64> CountedStarts(u8 rdisk) {
  CKDevice *device = DeviceNumbered(u8(128 + rdisk));
  std::vector<sCountedPartition> records;
  if (device) {
    for (u32 i = 0; i < device->RecordCount(); ++i) {
      const CKPartition *r = device->Record(i);
      if (!r->IsFound()) records.push_back({r->IsPrimary(), r->FileSystem(), r->StartSector()});
    }
  }
  return BootIniPartitionOrder(records);
}

u64 StartOf(u8 rdisk, u8 index) {
  std::vector<u64> starts = CountedStarts(rdisk);
  return index < starts.size() ? starts[index] : kNotSet;
}

int PositionOf(u8 rdisk, u64 start) {
  std::vector<u64> starts = CountedStarts(rdisk);
  for (size_t i = 0; i < starts.size(); ++i)
    if (starts[i] == start) return int(i);
  return -1;
}

CKString BootIniPath(const CKDrive &drive) {
  CKString path = drive.GetShortName();
  path.Append(u"\\BOOT.INI");
  return path;
}

bool ReadAll(const CKString &path, std::string &out) {
  CKFile file;
  if (file.Open(path, true) != 0) return false;
  u64 size = 0;
  if (file.Size(size) != 0 || size > kMaxBootIniBytes) return false;
  out.resize(size_t(size));
  return size == 0 || file.Read(out.data(), u32(size)) == 0;
}

bool WriteAll(const CKString &path, const std::string &bytes, u32 attributes) {
  CKFile file;
  const sDateTime now = sDateTime::Now();
  if (file.Create(path, attributes, now, now, now) != 0) return false;
  if (!bytes.empty() && file.Write(bytes.data(), u32(bytes.size())) != 0) {
    file.Close();
    return false;
  }
  // Closing counts as part of writing: an error here makes the write fail.
  return file.Close() == 0;
}

CKDrive *DriveAt(u8 deviceNumber, u64 start) {
  CKDevice *device = DeviceNumbered(deviceNumber);
  if (!device) return nullptr;
  for (u32 i = 0; i < device->RecordCount(); ++i) {
    CKPartition *r = device->Record(i);
    if (!r->IsFound() && r->StartSector() == start) return r->Drive();
  }
  return nullptr;
}

}  // namespace

u32 CheckBootIniFiles() {
  // Cleared first, so that an early return leaves no volumes of a former check for the fix.
  Checked().clear();
  CKDeviceList *list = CKDeviceList::Kernel();
  if (!list) return 0;
  u32 mask = 0, bit = kFirstBit;
  for (u32 d = 0; d < list->Count() && bit <= kLastBit; ++d) {
    CKDevice *device = list->Get(d);
    if (device->Type() != dtHardDisk) continue;
    for (u32 i = 0; i < device->RecordCount() && bit <= kLastBit; ++i) {
      CKPartition *r = device->Record(i);
      CKDrive *drive = r->Drive();
      const u8 fs = r->FileSystem();
      if (r->IsFound() || !drive || (fs != fsFAT12 && fs != fsFAT16 && fs != fsFAT32 && fs != fsNTFS)) continue;
      std::string text;
      if (!ReadAll(BootIniPath(*drive), text)) continue;
      sCheckedVolume v;
      v.device = device->Number();
      v.start = r->StartSector();
      // Each readable BOOT.INI uses up a bit, even one the next line rejects, so the mask can have
      // gaps: with the first file rejected and the second accepted it is 1 << 3 = 8.
      v.bit = bit++;
      if (!CheckBootIniText(text, StartOf, v.state) || v.state.entries.empty()) continue;
      mask |= 1u << v.bit;
      Checked().push_back(std::move(v));
    }
  }
  return mask;
}

u32 FixBootIniFiles(u32 &rewrittenMask) {
  rewrittenMask = 0;
  u32 mask = 0;
  for (sCheckedVolume &v : Checked()) {
    const eBootIniFix fix = FixBootIniText(v.state, PositionOf);
    if (fix == eBootIniFix::kFailed) continue;
    if (fix == eBootIniFix::kUnchanged) {
      // The numbers are still right; a changed timeout alone does not cause a write.
      mask |= 1u << v.bit;
      continue;
    }
    CKDrive *drive = DriveAt(v.device, v.start);
    if (!drive) continue;
    const CKString path = BootIniPath(*drive);
    std::string original;
    // The present file is read just for the backup; what gets written is the text kept by the
    // check, with its new digits.
    if (!ReadAll(path, original)) continue;
    // Keep the present file under the first free name BOOT.INI.000, .001, ... first;
    // without that copy the file is not touched.
    const std::string base = path.ToUtf8();
    CKString backup;
    for (unsigned n = 0; n < 1000; ++n) {
      CKString candidate = CKString::FromUtf8(BootIniBackupName(base, n));
      if (!KFileExists(candidate)) {
        backup = candidate;
        break;
      }
    }
    // With all 1000 names taken, backup stays empty and the volume is skipped, its bit clear in
    // both masks.
    if (backup.IsEmpty() || !WriteAll(backup, original, kAttrArchive)) continue;
    if (!WriteAll(path, v.state.text, kAttrHidden | kAttrSystem | kAttrArchive)) continue;
    mask |= 1u << v.bit;
    rewrittenMask |= 1u << v.bit;
  }
  return mask;
}
