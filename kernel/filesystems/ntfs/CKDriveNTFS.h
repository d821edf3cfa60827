// NTFS volumes read by the kernel itself: the MFT and its records, folders through
// their "$I30" indexes, and the full scan that lists deleted files too.
#pragma once
#include <memory>
#include <set>

#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/ntfs/CKEntryNTFS.h"
#include "kernel/filesystems/ntfs/CKHandleNTFS.h"
#include "kernel/filesystems/ntfs/NtfsIndexEdit.h"
#include "kernel/filesystems/ntfs/NtfsTree.h"
#include "kernel/filesystems/ntfs/NtfsWriteTransaction.h"

// An open file of the drive's own file operations: its record and position.
class CKOpenFileNTFS : public CKOpenFile {
public:
  u32 record = 0;
  u32 parent = 0;
  u64 position = 0;
  bool written = false;
  // Created with the times it should carry (a copy being filled): writes keep them.
  bool keepTimes = false;
};

// The time now as NTFS keeps it (100 ns since 1601, UTC).
u64 NtfsTimeNow();

class CKDriveNTFS : public CKDrive {
public:
  static constexpr u16 kTag = 0x4E03;

  CKDriveNTFS(CKSectorIO *io, CKPartition *partition, const sBootInfo *boot, u8 fileSystem);
  CKDriveNTFS(std::unique_ptr<CKSectorIO> io, CKPartition *partition, const sBootInfo *boot, u8 fileSystem);
  ~CKDriveNTFS() override;

  bool SetLabel(const CKString &label) override;
  u64 GetTotalSectors() override;
  u64 GetFreeBytes() override;
  bool IsClusterFree(u64 cluster) override;
  u16 ReadBootSector(bool primary, u8 *buffer) override;
  bool Mount(u8 copy) override;
  u16 Open(u8 mode) override;
  bool ReadFolder(i64 index) override;
  bool Load(CKRecordStream &in) override;
  bool Save(CKRecordStream &out) override;
  bool BuildBootSector(u8 *buffer, u64 &copySector) override;
  u64 GetMinVolumeSize(bool remount) override;
  u64 GetMaxVolumeSize(bool) override { return 0x7FFFFFFFFFFFFFFEull; }

  // The drive's own file operations (a write transaction per outermost bracket).
  void BeginAccess() override;
  void EndAccess() override;
  bool Exists(const CKString &path, bool folder) override;
  u16 Create(const CKString &path, u64 size, u32 attributes, const sDateTime &created, const sDateTime &accessed,
             const sDateTime &modified) override;
  u16 OpenFile(const CKString &path, CKOpenFile *&slot) override;
  u16 GetFileTime(CKOpenFile *file, sDateTime &time) override;
  u16 SetFileSize(CKOpenFile *file, u64 size) override;
  u16 GetFileSize(CKOpenFile *file, u64 &size) override;
  u16 SetFilePosition(CKOpenFile *file, u64 position) override;
  u16 GetFilePosition(CKOpenFile *file, u64 &position) override;
  u16 ReadFile(CKOpenFile *file, void *buffer, u32 count) override;
  u16 WriteFile(CKOpenFile *file, const void *buffer, u32 count) override;
  u16 CloseFile(CKOpenFile *file) override;
  u16 Delete(const CKString &path, bool folder) override;
  // Writes count bytes at offset into the unnamed (empty name) or a named $DATA of
  // record n, growing it first when needed. 5 outside a write transaction, 6 without
  // the record or the stream, 13 for a compressed or encrypted stream or a sparse part,
  // 112 when the free clusters less the reserve cannot hold the growth.
  u16 WriteStreamData(u32 n, std::u16string_view stream, u64 offset, u32 count, const void *data);
  // Gives that $DATA a new size (growth reads as zeros); codes as WriteStreamData.
  u16 SetStreamSize(u32 n, std::u16string_view stream, u64 size);
  // The error of the last commit (0 when it went through).
  u16 LastCommitError() const { return commitError_; }

  // The NTFS part of the drive record (after the base part, before the entries).
  bool SaveState(CKRecordStream &out);
  bool LoadState(CKRecordStream &in);
  // Bytes the drive record takes in a scan-results file.
  u64 GetSaveSize() const;
  // Deletes all entries and appends the root built from record 5 (or a substitute).
  void MakeRoot();
  // A folder entry standing for missing folder record n, appended under parent.
  CKEntryNTFS *MakeVirtualFolder(CKEntry *parent, u32 n);
  // The entry of record n under parent, or null when the record cannot be used.
  CKEntryNTFS *MakeEntry(u32 n, CKEntry *parent, u32 mode);

  NtfsVolume &Volume() { return *volume_; }
  bool TrustMft() const { return trustMft_; }

protected:
  CKEntry *NewEntry(CKEntry *parent) override { return new CKEntryNTFS(this, parent); }
  bool SaveDriverPart(CKRecordStream &out) override { return SaveState(out); }
  bool LoadDriverPart(CKRecordStream &in) override { return LoadState(in); }
  void ResetToRoot() override;
  u64 BootCopySector() const override;
  // The full scan's hook for drives rebuilt by a device scan: items of records met
  // outside the present MFT, which join the tree under their parents or lost-and-found.
  virtual void CollectItemsOutsideMft(std::vector<sNtfsItem> &) {}
  // Called with the tree the full scan built, before its entries are made.
  virtual void FullScanBuilt(const sNtfsTree &) {}

public:
  // Reads and parses the record an entry stands for (a drive rebuilt by a device scan
  // also knows records that lie outside the present MFT).
  virtual u16 OpenEntryRecord(i32 record, u32 mode, sNtfsRecord &out);

protected:

private:
  class Sectors;
  void Construct();
  u16 Scan();
  CKEntryNTFS *AddItem(const sNtfsItem &item, CKEntry *parent);

  class Sink;
  void OpenTransaction();
  u16 WritesRefused();
  bool Hibernated();
  u16 CheckPath(const CKString &path) const;
  // Path "N:\\a\\b" to the record of b and of its folder; 3 when a folder on the way
  // is missing, 2 when b is.
  u16 Resolve(const CKString &path, u32 &parent, u32 &record, sIndexPlace &place);
  u16 ResolveParent(const CKString &path, u32 &parent, std::u16string &name);
  u16 ReadFileData(u32 n, u64 offset, u32 count, void *buffer);
  // Create's work; `crowded` names the folder whose record had no room for the new
  // name's index entry (kNoFolder otherwise).
  static constexpr u32 kNoFolder = 0xFFFFFFFF;
  u16 CreateEntry(const CKString &path, u64 size, u32 attributes, const sDateTime &created, const sDateTime &accessed,
                  const sDateTime &modified, u32 &crowded);
  u16 WriteRange(const sNtfsStream &s, u64 offset, u64 count, const u8 *data);
  void LoadUpcase();
  // The times of the record's $STANDARD_INFORMATION that a change moves to now.
  enum : u32 { kStampModified = 1, kStampChanged = 2, kStampAccessed = 4 };
  u16 StampTimes(u32 record, u32 which);
  // The times and sizes that the record's names repeat in the folder indexes (and the
  // sizes in its own $FILE_NAME) are brought in line with the record.
  u16 SyncNames(u32 record);
  // A folder gained or lost a name: its times move to now, and its own names follow.
  u16 FolderChanged(u32 folder);
  u16 WriteLabel(const CKString &label);

  std::unique_ptr<Sink> sink_;
  std::unique_ptr<NtfsWriteTransaction> txn_;
  NtfsUpcase upcase_;
  bool upcaseLoaded_ = false;
  int hibernated_ = -1;  // -1: not looked at in this transaction
  std::set<u32> createdWithTimes_;  // files made in the open bracket, not yet opened
  u16 commitError_ = 0;
  std::unique_ptr<Sectors> sectors_;
  std::unique_ptr<NtfsVolume> volume_;
  bool trustMft_ = true;
  u8 nesting_ = 0;
};
