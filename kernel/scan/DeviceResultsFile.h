// The device results file: what the drive scans found in the drives of one device (or
// in one drive), each drive's saved record after a key that names the drive, behind the
// 164-byte head that scanner results files share.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/core/sDateTime.h"

class CKDevice;
class CKDrive;

struct sDriveKey {
  static constexpr size_t kSize = 30;
  u64 firstSector = 0;   // absolute
  u64 totalSectors = 0;  // of the file system
  u8 fileSystem = 0;
  u32 bytesPerSector = 0;
  u8 sectorsPerCluster = 0;
  u64 clusters = 0;

  static sDriveKey Of(CKDrive &drive);
  void Store(u8 (&out)[kSize]) const;
  bool Load(ByteView in);
  bool operator==(const sDriveKey &) const = default;
};

// Writes the head and every drive of the device (only `only` when given). false on any
// write or drive failure; an existing file is replaced only by a complete one.
bool SaveDeviceResults(CKDevice &device, const CKString &path, CKDrive *only = nullptr);
// Reads a device results file back into the device's present drives (into `only` when
// given, which must be the drive the file's first key names).
bool LoadDeviceResults(CKDevice &device, const CKString &path, CKDrive *only = nullptr);
// The head: the time of saving, the device name, the device's size in bytes, and flag 1
// when the file holds a scanner's results instead.
bool PeekDeviceResults(const CKString &path, sDateTime &saved, CKString &deviceName, u64 &sizeBytes, u32 &flag);
