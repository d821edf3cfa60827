// A partition record: one entry of a partition table (primary, extended or logical), an
// unallocated gap, or a partition found by a scan. Owned by its device; owns the drive
// opened on it.
#pragma once
#include "kernel/core/CKString.h"
#include "kernel/devices/TableLabel.h"
#include "kernel/devices/sBootInfo.h"

class CKDevice;
class CKDrive;

class CKPartition {
public:
  // A record of the partition table (or a gap). Unless `drive` is given, reads the
  // boot sector and its copy, checks them against each other and against the table's
  // file system (reporting messages 22 to 27, asking which to trust when both are
  // valid but differ) and opens the matching drive through the installed drive host.
  //
  // With `drive` given (the caller's form, used for partitions found by a scan and for
  // records outside the table): nothing is read or checked, the record takes ownership
  // of the drive and is marked found.
  CKPartition(CKDevice &device, bool active, u64 tableSector, u64 relativeStart, u64 size, u8 fileSystem,
              u8 typeByte, CKDrive *drive = nullptr);

  // A found record whose drive is opened on it afterwards (a drive needs its record to
  // read sectors): marked found, nothing read, no drive until AttachDrive.
  struct FoundTag {};
  CKPartition(CKDevice &device, u64 tableSector, u64 relativeStart, u64 size, u8 fileSystem, u8 typeByte, FoundTag);

  CKPartition(const CKPartition &) = delete;
  CKPartition &operator=(const CKPartition &) = delete;

  // Removes the drive from the kernel's drive list and deletes it.
  virtual ~CKPartition();
  // A non-zero value replaces the drive's letter (devices of type Backup); 0 here.
  virtual u8 LetterOverride() const { return 0; }
  // Sector relative to the record's start; no check against the record's size.
  virtual u16 ReadSectors(u64 relativeSector, u32 count, void *buffer);
  virtual u16 WriteSectors(u64 relativeSector, u32 count, const void *buffer);

  CKDevice &Device() const { return *device_; }
  bool IsActive() const { return active_; }
  u64 TableSector() const { return tableSector_; }
  u64 RelativeStart() const { return relativeStart_; }
  u64 StartSector() const { return tableSector_ + relativeStart_; }
  u64 EndSector() const { return StartSector() + size_; }  // one past the last sector
  u64 SectorCount() const { return size_; }
  u64 SizeBytes() const;
  u8 FileSystem() const { return fileSystem_; }
  u8 TableFileSystem() const { return tableFileSystem_; }  // what the table entry said
  u8 TypeByte() const { return typeByte_; }
  void SetTypeByte(u8 typeByte) { typeByte_ = typeByte; }
  bool IsFound() const { return found_; }
  bool IsPrimary() const { return tableSector_ == 0; }
  bool IsExtended() const { return fileSystem_ == 1; }
  u8 ClassBits() const;  // the partition-filter bits (pf*)

  // The drive open on the record, or null. AttachDrive takes ownership (replacing and
  // deleting any drive held before) and adds it to the kernel's drive list.
  CKDrive *Drive() const { return drive_; }
  void AttachDrive(CKDrive *drive);
  // Hands the drive over without deleting it (null when none).
  CKDrive *ReleaseDrive();

  // The record's own letter index (255 for none); the drive has its own.
  u8 OwnLetter() const { return letter_; }
  void SetLetter(u8 letter) { letter_ = letter; }
  // Where the system mounted the volume (shown where a letter would stand).
  const CKString &MountPoint() const { return mountPoint_; }
  void SetMountPoint(const CKString &path) { mountPoint_ = path; }
  const CKString &Name() const { return name_; }  // dynamic volumes
  void SetName(const CKString &name) { name_ = name; }
  // The table's own description of the partition (GUID tables); empty otherwise.
  const sTableLabel &TableLabel() const { return label_; }
  void SetTableLabel(const sTableLabel &label) { label_ = label; }
  // The boot parameters read when the record was built (unrecognised when none).
  const sBootInfo &BootInfo() const { return boot_; }

  // "Primary NTFS", "Logical FAT32 (/mnt/data)", "Unallocated", "Extended", "Dynamic x".
  CKString Description() const;

  // For an extended record: the device's logical records; else 0 / null.
  u32 LogicalCount() const;
  CKPartition *Logical(u32 index) const;
  // Extended record: over its logical records; other records: the own drive.
  u32 DriveCount() const;
  CKDrive *DriveAt(u32 index) const;

  // The same partition as a table entry gives it (the merge across refreshes).
  bool SameEntry(bool active, u64 tableSector, u64 relativeStart, u64 size, u8 tableFileSystem) const;

private:
  void CheckAndOpen();
  void OpenDrive(u8 fs, const sBootInfo &boot);

  CKDevice *device_;
  u8 letter_ = 255;
  CKString name_;
  bool active_;
  u64 tableSector_;
  u64 relativeStart_;
  u64 size_;
  u8 fileSystem_;
  u8 tableFileSystem_;
  u8 typeByte_;
  bool found_ = false;
  CKDrive *drive_ = nullptr;
  CKString mountPoint_;
  sBootInfo boot_;
  sTableLabel label_;
};
