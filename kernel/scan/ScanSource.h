// What a device scan needs from the device it walks: geometry, identity, the device's
// own sector read and its unallocated areas. The kernel device implements it through an
// adapter; tests plug in images in memory with injected read errors.
#pragma once
#include "kernel/core/CKString.h"
#include "kernel/core/Interfaces.h"
#include <memory>
#include <vector>

class CKDrive;
class Device;
class Drive;
class NtfsFoundRecords;
struct sBootInfo;

// The drive built on a partition found by a scan, with the partition record outside the
// table that it lives on; deleting it deletes both.
class FoundVolume {
public:
  virtual ~FoundVolume() = default;
  virtual Drive *NewWrapper() = 0;  // a new Drive wrapper, or null when it did not open
  virtual CKDrive *KernelDrive() = 0;
};

struct sScanArea {
  u64 first = 0;  // absolute first sector
  u64 count = 0;
};

class ScanSource {
public:
  virtual ~ScanSource() = default;
  virtual u64 TotalSectors() const = 0;
  virtual u32 BytesPerSector() const = 0;
  virtual u32 SectorsPerTrack() const = 0;  // as the device reports it (not capped)
  virtual u32 Heads() const = 0;
  virtual u8 MediaClass() const = 0;  // the device type, for default boot parameters
  virtual CKString Name() const = 0;
  virtual CKString Model() const = 0;
  // True when the head passes over whole tracks anyway (a rotational disk): the scan then
  // streams whole tracks; otherwise it reads only the sectors its detectors look at.
  virtual bool StreamsWholeTracks() const = 0;
  // The device's own read of count sectors at first into buffer (count x bytes per
  // sector); a Win32 error number, 0 on success. Never called past the device's end.
  virtual u16 Read(u64 first, u32 count, u8 *buffer) = 0;
  // The device's unallocated areas (partition records without a file system), in order.
  virtual std::vector<sScanArea> UnallocatedAreas() = 0;

  // The drive for a found partition (base sector + relative start, count sectors), built
  // from its boot parameters and told its scan index; null when none can be built.
  virtual std::unique_ptr<FoundVolume> OpenFoundVolume(u64, u64, u64, u8, const sBootInfo &, u32) { return nullptr; }
  // The same for an NTFS volume a SuperScan rebuilt, whose drive also takes the MFT
  // records the scan met (records must outlive the drive).
  virtual std::unique_ptr<FoundVolume> OpenFoundNtfsVolume(u64, u64, u64, const sBootInfo &, u32, NtfsFoundRecords *) {
    return nullptr;
  }
  // A new wrapper for the device's present drive with that file system, absolute start
  // and length; null when there is none.
  virtual Drive *ExistingDrive(u64, u64, u8) { return nullptr; }
  virtual Device *NewDeviceWrapper() { return nullptr; }
  // Tells the device which partitions this scan (owner) now holds found, so that its
  // table edits keep out of them; an empty list when the scan goes away.
  virtual void PublishFoundAreas(const void *owner, std::vector<sSectorSpan> areas) {
    (void)owner;
    (void)areas;
  }
  // The first sector at or after `sector` that may hold data (those before it are known
  // to read as zeros, as the holes of a sparse disk file do).
  virtual u64 NextDataSector(u64 sector) { return sector; }

  // One read of a long span (count sectors, any number, inside the device) without the
  // device's retry rules; the scan reads the span's places the ordinary way when it fails.
  virtual u16 ReadSpan(u64 first, u32 count, u8 *buffer) {
    for (u32 done = 0; done < count;) {
      u32 run = count - done < 255 ? count - done : 255;
      if (u16 error = Read(first + done, run, buffer + u64(done) * BytesPerSector())) return error;
      done += run;
    }
    return 0;
  }
  // The unit the system moves the device's data in (its page size), so that reads made
  // alone can be whole units; 0 when reading costs by the sector (images in memory).
  virtual u32 PageBytes() const { return 0; }
  // A hint: these sectors will be read soon.
  virtual void ReadAhead(u64 first, u64 count) { (void)first, (void)count; }
  // Percent of these sectors already in memory (nothing is read to find out); -1 when
  // the source cannot tell.
  virtual int ResidentPercent(u64 first, u64 count) {
    (void)first, (void)count;
    return -1;
  }
};
