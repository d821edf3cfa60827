/*
 * Saves and restores the scan results of a device's drives as one byte stream: a head, then for
 * each drive a fixed-size key followed by whatever the drive itself writes. Loading checks the
 * head against the device, then finds the owner of each record by computing the keys of the
 * present drives anew and comparing all fields. No record length is stored between them, so a
 * drive's Load must stop exactly where its Save ended, or the next key is read from the wrong
 * place.
 */
#include "kernel/scan/DeviceResultsFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/core/CKFile.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/scan/ScanHeader.h"
#include "kernel/scan/ScanResultsFile.h"

namespace {
// The key that ties a drive's scan results to the drive.
namespace drivekey {
// Fields sit back to back without padding: the one-byte file system at 16 puts the four-byte
// sector size at 17. Together they fill all 30 bytes, so Store needs no clearing of its buffer
// first.
inline constexpr size_t kFirstSector = 0, kTotalSectors = 8, kFileSystem = 16, kBytesPerSector = 17,
                        kSectorsPerCluster = 21, kClusters = 22;
static_assert(kClusters + 8 == sDriveKey::kSize);
}  // namespace drivekey
}  // namespace

sDriveKey sDriveKey::Of(CKDrive &drive) {
  sDriveKey k;
  k.firstSector = drive.GetStartSector();
  k.totalSectors = drive.GetTotalSectors();
  k.fileSystem = drive.FileSystem();
  k.bytesPerSector = u16(drive.BootInfo().bytesPerSector);
  k.sectorsPerCluster = drive.BootInfo().sectorsPerCluster;
  // Guards the division: with no cluster size, clusters stays 0, as it does when the data begins
  // at or past the end. With 1000 sectors, data from sector 200 and 8 sectors per cluster,
  // clusters is 100.
  if (k.sectorsPerCluster) {
    u64 dataStart = drive.ClusterToSector(2);
    k.clusters = k.totalSectors > dataStart ? (k.totalSectors - dataStart) / k.sectorsPerCluster : 0;
  }
  return k;
}

void sDriveKey::Store(u8 (&out)[kSize]) const {
  ByteWriter w(out, sizeof out);
  w.U64(drivekey::kFirstSector, firstSector);
  w.U64(drivekey::kTotalSectors, totalSectors);
  w.U8(drivekey::kFileSystem, fileSystem);
  w.U32(drivekey::kBytesPerSector, bytesPerSector);
  w.U8(drivekey::kSectorsPerCluster, sectorsPerCluster);
  w.U64(drivekey::kClusters, clusters);
}

bool sDriveKey::Load(ByteView in) {
  if (!in.Has(0, kSize)) return false;
  firstSector = in.U64Or(drivekey::kFirstSector);
  totalSectors = in.U64Or(drivekey::kTotalSectors);
  fileSystem = in.U8Or(drivekey::kFileSystem);
  bytesPerSector = in.U32Or(drivekey::kBytesPerSector);
  sectorsPerCluster = in.U8Or(drivekey::kSectorsPerCluster);
  clusters = in.U64Or(drivekey::kClusters);
  return true;
}

namespace {

void StoreHead(CKDevice &device, u8 (&head)[kScanHeadBytes]) {
  sScanHeader h;
  h.tag = kScanTagBase;
  h.SetDeviceName(device.Name());
  h.started = sDateTime::Now();
  h.ended.FromSeconds(0);
  h.bytesPerSector = device.BytesPerSector();
  // The track size is capped here, which is why LoadDeviceResults can't simply compare it with the
  // device's own.
  h.sectorsPerTrack = std::min(device.SectorsPerTrack(), kMaxScanSectorsPerTrack);
  h.totalSectors = device.TotalSectors();
  u8 full[kScanHeaderBytes];
  h.Store(full);
  std::memcpy(head, full, sizeof head);
}

bool ParseHead(ByteView file, sScanHeader &h) {
  if (!file.Has(0, kScanHeadBytes)) return false;
  // Parse gets a header of full size, so the part beyond the shared head is filled with zeros.
  u8 full[kScanHeaderBytes] = {};
  file.Copy(0, full, kScanHeadBytes);
  return h.Parse(ByteView(full, sizeof full));
}

}  // namespace

bool SaveDeviceResults(CKDevice &device, const CKString &path, CKDrive *only) {
  u8 head[kScanHeadBytes];
  StoreHead(device, head);
  CKMemoryRecordStream out;
  if (!out.Write(head, sizeof head)) return false;
  // Key and record gather in memory, so a drive that fails to save ends the call before the file
  // at path is touched.
  auto saveOne = [&](CKDrive &drive) {
    u8 key[sDriveKey::kSize];
    sDriveKey::Of(drive).Store(key);
    return out.Write(key, sizeof key) && drive.Save(out);
  };
  if (only) {
    if (!saveOne(*only)) return false;
  } else {
    for (u32 i = 0; i < device.DriveCount(); ++i) {
      CKDrive *drive = device.Drive(i);
      if (drive && !saveOne(*drive)) return false;
    }
  }
  return WriteResultsFile(path, out.Bytes());
}

bool LoadDeviceResults(CKDevice &device, const CKString &path, CKDrive *only) {
  std::vector<u8> bytes;
  if (!ReadResultsFile(path, bytes)) return false;
  sScanHeader h;
  if (!ParseHead(ByteView(bytes.data(), bytes.size()), h) || h.tag != kScanTagBase) return false;
  u32 spt = device.SectorsPerTrack();
  // A device with 64 or more sectors per track was saved with the capped value, so the cap counts
  // as a match for it.
  bool sptMatches = h.sectorsPerTrack == spt || (spt >= 64 && h.sectorsPerTrack == kMaxScanSectorsPerTrack);
  if (h.bytesPerSector != device.BytesPerSector() || !sptMatches || h.totalSectors != device.TotalSectors())
    return false;
  // Taken before the move below, which hands the buffer to the stream.
  size_t size = bytes.size();
  CKMemoryRecordStream in(std::move(bytes));
  u8 skip[kScanHeadBytes];
  in.Read(skip, sizeof skip);
  while (in.Position() < size) {
    u8 keyBytes[sDriveKey::kSize];
    sDriveKey key;
    if (!in.Read(keyBytes, sizeof keyBytes) || !key.Load(ByteView(keyBytes, sizeof keyBytes))) return false;
    CKDrive *match = nullptr;
    // The first drive with an equal key wins. A record without a present drive can't be skipped,
    // its length being unknown here, so the load fails; drives matched before it have already been
    // loaded.
    for (u32 i = 0; i < device.DriveCount() && !match; ++i) {
      CKDrive *drive = device.Drive(i);
      if (drive && sDriveKey::Of(*drive) == key) match = drive;
    }
    if (!match || (only && match != only)) return false;
    if (!match->Load(in)) return false;
    // With a single drive wanted, whatever follows the first record is left unread.
    if (only) break;
  }
  return true;
}

bool PeekDeviceResults(const CKString &path, sDateTime &saved, CKString &deviceName, u64 &sizeBytes, u32 &flag) {
  // Cleared first, so a failed call leaves empty results and not the caller's old values.
  saved = sDateTime();
  deviceName = CKString();
  sizeBytes = 0;
  flag = 0;
  CKFile file;
  if (file.Open(path, true) != kErrSuccess) return false;
  u8 head[kScanHeadBytes];
  if (file.Read(head, sizeof head) != kErrSuccess) return false;
  sScanHeader h;
  // The top four bits of the tag are masked off for the comparison and alone decide the flag: a
  // nonzero value there gives 1. LoadDeviceResults accepts the bare tag only.
  if (!ParseHead(ByteView(head, sizeof head), h) || (h.tag & 0x0FFFFFFF) != kScanTagBase) return false;
  saved = h.started;
  deviceName = h.DeviceName();
  sizeBytes = u64(h.bytesPerSector) * h.totalSectors;
  flag = (h.tag >> 28) != 0 ? 1 : 0;
  return true;
}

