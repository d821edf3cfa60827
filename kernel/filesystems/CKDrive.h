// One volume as the kernel sees it: its partition, its geometry (the volume parameter
// block), how clusters map to sectors, and every entry read from it in one flat vector
// (element 0 is always the root folder). File-system drivers derive from it.
#pragma once
#include <memory>
#include <vector>

#include "kernel/core/CKString.h"
#include "kernel/core/sDateTime.h"
#include "kernel/core/tVECTOR.h"
#include "kernel/devices/sBootInfo.h"
#include "kernel/filesystems/CKEntry.h"
#include "kernel/filesystems/CKSectorIO.h"

class CKPartition;
class CKRecordStream;

// Contents modes of Open.
inline constexpr u8 cmLive = 0;     // what the directory tree holds
inline constexpr u8 cmDeleted = 1;  // also deleted entries kept in place
inline constexpr u8 cmScanned = 2;  // after a full drive scan

// An open file of the drive's own file operations; each driver derives its own.
class CKOpenFile {
public:
  virtual ~CKOpenFile() = default;
};

class CKDrive {
public:
  // io reads the volume's sectors (relative to its first sector) and must outlive the
  // drive; partition may be null (a drive on a test image, or known only to the system).
  CKDrive(CKSectorIO *io, CKPartition *partition, const sBootInfo *boot, u8 fileSystem);
  // A drive that owns its sector access (a partition record's, usually).
  CKDrive(std::unique_ptr<CKSectorIO> io, CKPartition *partition, const sBootInfo *boot, u8 fileSystem)
      : CKDrive(io.get(), partition, boot, fileSystem) {
    ownedIo_ = std::move(io);
  }
  virtual ~CKDrive();
  CKDrive(const CKDrive &) = delete;
  CKDrive &operator=(const CKDrive &) = delete;

  virtual bool SetLabel(const CKString &label) = 0;
  virtual u64 GetTotalSectors();
  virtual u64 GetFreeBytes() { return 0; }
  virtual bool IsClusterFree(u64) { return false; }
  virtual u64 ClusterToSector(u64 cluster);
  virtual u64 SectorToCluster(u64 sector);
  // 512-byte buffers.
  virtual u16 ReadBootSector(bool primary, u8 *buffer);
  virtual u16 WriteBootSector(bool primary, const u8 *buffer, bool commit);
  // Re-reads the volume from boot-sector copy or FAT copy n (1 or 2): clears the entry
  // vector and creates a fresh root.
  virtual bool Mount(u8 copy) = 0;
  // Sets the contents mode and mounts with the active copy; 0 on success.
  virtual u16 Open(u8 mode) = 0;
  // Appends the children of the folder at that index to the entry vector.
  virtual bool ReadFolder(i64 index) = 0;

  // The drive's own file operations, bracketed by BeginAccess / EndAccess.
  virtual void BeginAccess() { changed_ = 1; }
  virtual bool Exists(const CKString &, bool) { return false; }
  virtual u16 Create(const CKString &, u64, u32, const sDateTime &, const sDateTime &, const sDateTime &) {
    return kErrInvalidFunction;
  }
  virtual u16 OpenFile(const CKString &, CKOpenFile *&) { return kErrInvalidFunction; }
  virtual u16 GetFileTime(CKOpenFile *, sDateTime &) { return kErrInvalidFunction; }
  virtual u16 SetFileSize(CKOpenFile *, u64) { return kErrInvalidFunction; }
  virtual u16 GetFileSize(CKOpenFile *, u64 &size) { size = 0; return kErrSuccess; }
  virtual u16 SetFilePosition(CKOpenFile *, u64) { return kErrInvalidFunction; }
  virtual u16 GetFilePosition(CKOpenFile *, u64 &position) { position = 0; return kErrSuccess; }
  virtual u16 ReadFile(CKOpenFile *, void *, u32) { return kErrInvalidFunction; }
  virtual u16 WriteFile(CKOpenFile *, const void *, u32) { return kErrInvalidFunction; }
  virtual u16 CloseFile(CKOpenFile *) { return kErrInvalidFunction; }
  virtual u16 Delete(const CKString &, bool) { return kErrInvalidFunction; }
  virtual void EndAccess() {}

  // The drive record (base part, then the driver's, then the entries).
  virtual bool Load(CKRecordStream &in);
  virtual bool Save(CKRecordStream &out);
  // Builds a boot sector for the volume from the parameter block; copySector receives
  // the sector of the boot-sector copy.
  virtual bool BuildBootSector(u8 *buffer, u64 &copySector);
  virtual u64 GetMinVolumeSize(bool) { return u64(INT64_MAX); }
  virtual u64 GetMaxVolumeSize(bool) { return 0; }

  CKString GetShortName() const;
  CKString GetDisplayName() const;
  CKString GetVolumeName() const { return volumeName_; }
  CKString GetLabel() const { return boot_.Label(); }
  CKString GetSerialText() const;
  u64 GetStartSector() const;
  u64 GetPartitionSectors() const;
  u64 GetTotalBytes() { return GetTotalSectors() * BytesPerSector(); }
  u64 GetUsedBytes() {
    const u64 total = GetTotalBytes(), free = GetFreeBytes();
    return free > total ? 0 : total - free;
  }
  // The number of the last cluster (clusters are numbered from 2).
  virtual u64 GetHighestCluster();
  // Through the replacement boot sectors; the last non-zero error of the reads.
  [[nodiscard]] u16 ReadSectors(u64 sector, u32 count, void *buffer);
  void ReadAhead(u64 sector, u64 count) {
    if (io_) io_->ReadAhead(sector, count);
  }
  [[nodiscard]] u16 WriteSectors(u64 sector, u32 count, const void *buffer);
  // The entry at that index; an empty drive is first opened in mode 2.
  CKEntry *GetEntry(u32 index);

  // State.
  CKPartition *Partition() const { return partition_; }
  CKSectorIO *SectorIO() const { return io_; }
  u8 FileSystem() const { return fileSystem_; }
  u8 LetterIndex() const { return letter_; }
  i32 DisplayNumber() const { return displayNumber_; }
  i32 ResultNumber() const { return resultNumber_; }
  void SetResultNumber(i32 n) { resultNumber_ = n; }
  const sBootInfo &BootInfo() const { return boot_; }
  u32 BytesPerSector() const { return boot_.bytesPerSector ? boot_.bytesPerSector : 512; }
  u32 SectorsPerCluster() const { return boot_.sectorsPerCluster; }
  u32 ClusterBytes() const { return SectorsPerCluster() * BytesPerSector(); }
  bool IsChanged() const { return changed_ != 0; }
  u8 ActiveCopy() const { return activeCopy_; }
  u64 HighestUsedCluster() const { return highestUsed_; }
  u8 ContentsMode() const { return contentsMode_; }

  // The entry vector. Entries are owned by the drive.
  u32 EntryCount() const { return entries_.Count(); }
  CKEntry *EntryAt(u32 index) const { return entries_.Get(index); }
  // Appends an entry (the drive takes ownership) and gives it its index.
  void AddEntry(CKEntry *entry);
  // Deletes every entry.
  void ClearEntries();
  // Deletes the entries at these indexes and closes the gaps, renumbering what moved.
  void RemoveIndexes(const std::vector<u32> &indexes);
  // Sorts the run [first, first + count) folders first, then by name.
  void SortRun(u32 first, u32 count);

protected:
  // Drivers create their own entries for a record being loaded.
  virtual CKEntry *NewEntry(CKEntry *parent) = 0;
  // The driver's part of the record, written after the base part and before the
  // entries; Load reads it back (false rejects the record).
  virtual bool SaveDriverPart(CKRecordStream &) { return true; }
  virtual bool LoadDriverPart(CKRecordStream &) { return true; }
  // Leaves the drive with a fresh root only (after a record was rejected).
  virtual void ResetToRoot() = 0;
  // Turns the indexes of loaded entry records into links; false on any mismatch.
  bool LinkLoadedEntries();

  CKSectorIO *io_;
  std::unique_ptr<CKSectorIO> ownedIo_;
  CKPartition *partition_;
  CKString volumeName_;
  u8 fileSystem_;
  u8 letter_ = kNoLetter;
  i32 volumeNumber_ = -1;
  i32 displayNumber_ = -1;
  i32 resultNumber_ = -1;
  sBootInfo boot_;
  std::unique_ptr<u8[]> replacementPrimary_;
  std::unique_ptr<u8[]> replacementCopy_;
  u32 changed_ = 0;
  u8 activeCopy_ = 1;
  u64 highestUsed_ = 0;
  tVECTOR<CKEntry *> entries_;
  u8 contentsMode_ = cmLive;

  // The sector the boot-sector copy stands in (FAT32: 6; FAT12/16: 0, they have none).
  virtual u64 BootCopySector() const;
  // Called after a committed change of the primary boot sector, with the parameter
  // block already rebuilt from it.
  virtual void BootSectorChanged() { Mount(activeCopy_); }

private:
  u16 Route(bool write, u64 sector, u32 count, void *buffer);
};
