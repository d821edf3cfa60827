// NTFS volumes read by the kernel itself: the MFT and its records, folders through
// their "$I30" indexes, and the full scan that lists deleted files too.
#pragma once
#include <memory>

#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/ntfs/CKEntryNTFS.h"
#include "kernel/filesystems/ntfs/CKHandleNTFS.h"
#include "kernel/filesystems/ntfs/NtfsTree.h"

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

  std::unique_ptr<Sectors> sectors_;
  std::unique_ptr<NtfsVolume> volume_;
  bool trustMft_ = true;
  u8 nesting_ = 0;
};
