// Creating an image of a run of a device's sectors: the chunk files, the description
// file, and every question the user answers on the way. The result byte's bits: 1
// stopped, aborted or description not written; 4 unreadable sectors passed over; 32
// a lock failure passed over; 33 refused at the start; 3 a run outside the object.
#pragma once
#include "kernel/core/CKString.h"
#include "kernel/core/Interfaces.h"

class CKDevice;
class CKPartition;

// What the description says about the source, filled in by the object imaged.
struct sImageSource {
  CKString name;
  CKString imageType;  // empty: "SECTORS"
  u8 fileSystem = 0;
  u64 firstSector = 0;  // absolute sector where the partition or drive begins
};

inline constexpr u8 kImageRunOutside = 3;
inline constexpr u8 kImageNoRecord = 1;
inline constexpr u8 kImageRefused = 33;
inline constexpr u8 kImageStopped = 1;
inline constexpr u8 kImageUnreadable = 4;
inline constexpr u8 kImageLockPassed = 32;

// The object checks (run, count 0, name, type) and then the device's routine.
u8 CreateDeviceImage(CKDevice &device, const sImageParams &params);
u8 CreatePartitionImage(CKPartition &record, const sImageParams &params);
// A drive: its record (null gives 1), its name and its own size in sectors.
u8 CreateDriveImage(CKPartition *record, const CKString &driveName, u64 driveSectors, const sImageParams &params);

// The device's routine: sectors source.firstSector + params.firstSector onwards.
u8 RunImageCreation(CKDevice &device, const sImageSource &source, const sImageParams &params);
