// FAT12, FAT16 and FAT32 volumes read (and written) by the kernel itself: the FAT with
// a small sector window, folders with long names, deleted entries with a judgement of
// whether their data is still in place, and the drive's own file operations.
#pragma once
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/fat/CKEntryFAT.h"
#include "kernel/filesystems/fat/CKHandleFAT.h"
#include "kernel/filesystems/fat/FatGeometry.h"

// A folder as the file operations address it: its first cluster, or the FAT12/16 root
// region (cluster 0 with root set).
struct FatFolderRef {
  u64 cluster = 0;
  bool root = false;
};

// Where an entry's slots stand in its folder.
struct FatSlotPlace {
  u64 offset = 0;  // byte offset of the first slot (long-name slots come first)
  u32 slots = 0;   // long-name slots and the short slot
  u8 shortSlot[32]{};
  u64 ShortOffset() const { return offset + u64(slots - 1) * 32; }
};

class CKOpenFileFAT : public CKOpenFile {
public:
  std::unique_ptr<CKHandleFAT> handle;
  u64 position = 0;
  FatFolderRef parent;
  u64 shortOffset = 0;  // byte offset of the file's short slot in the parent folder
  u64 firstCluster = 0;
};

class CKDriveFAT : public CKDrive {
public:
  CKDriveFAT(CKSectorIO *io, CKPartition *partition, const sBootInfo *boot, u8 fileSystem);
  CKDriveFAT(std::unique_ptr<CKSectorIO> io, CKPartition *partition, const sBootInfo *boot, u8 fileSystem);
  ~CKDriveFAT() override;

  bool SetLabel(const CKString &label) override;
  u64 GetTotalSectors() override;
  u64 GetFreeBytes() override;
  bool IsClusterFree(u64 cluster) override;
  u64 ClusterToSector(u64 cluster) override;
  u64 SectorToCluster(u64 sector) override;
  u64 GetHighestCluster() override { return g_.highest; }
  bool Mount(u8 copy) override;
  u16 Open(u8 mode) override;
  bool ReadFolder(i64 index) override;

  void BeginAccess() override;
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
  void EndAccess() override;

  bool BuildBootSector(u8 *buffer, u64 &copySector) override;
  u64 GetMinVolumeSize(bool remount) override;
  u64 GetMaxVolumeSize(bool remount) override;

  // The FAT.
  u64 GetFatEntry(u64 cluster);
  bool SetFatEntry(u64 cluster, u64 value);
  [[nodiscard]] u16 FlushFat();
  u64 FindFreeCluster(u64 after);
  void CountFreeClusters();
  u32 FreeClusters() const { return boot_.FreeClusters(); }
  const FatGeometry &Geometry() const { return g_; }
  u8 Nesting() const { return nesting_; }
  // The validity byte of a directory slot (32 bytes) as an entry of this volume.
  u8 CheckEntry(const u8 *slot, u64 startCluster, bool deleted);

protected:
  CKEntry *NewEntry(CKEntry *parent) override { return new CKEntryFAT(this, parent, 0, 0); }
  bool SaveDriverPart(CKRecordStream &out) override;
  bool LoadDriverPart(CKRecordStream &in) override;
  void ResetToRoot() override;

private:
  friend class CKFatWriter;
  void Construct();
  void CreateRoot();
  bool ReadFolderSlots(CKEntry *folder, bool labelMode);
  bool FolderStartsWithDots(u64 cluster, bool &readable);
  // The full drive scan (FatDriveScan.cpp): the whole tree, then every free cluster that
  // starts a folder no entry points to, under the lost-and-found folder.
  u16 DriveScan(bool mounted);
  bool FindUnlinkedFolders(CKEntry *lostAndFound, bool &stopped);
  bool ReadFsInfo(u8 *sectors);  // sectors 0 and 1 (1024 bytes); true when FSInfo checks out
  // The file operations (FatWrite.cpp).
  u16 CheckAccess(const CKString &path) const;
  // Walks every component but the last; 3 when one is missing or not a folder.
  u16 WalkToParent(const CKString &path, FatFolderRef &parent, std::u16string &name);
  u16 Resolve(const CKString &path, FatFolderRef &parent, FatSlotPlace &place, std::u16string &name);
  std::unique_ptr<CKHandleFAT> FolderHandle(const FatFolderRef &folder);
  bool ReadFolderBytes(const FatFolderRef &folder, std::vector<u8> &bytes);
  u16 WriteFolderBytes(const FatFolderRef &folder, u64 offset, const u8 *bytes, u32 count);
  bool FindInFolder(const FatFolderRef &folder, std::u16string_view name, FatSlotPlace &place);
  bool ShortNameTaken(const FatFolderRef &folder, const u8 *name11);
  u16 FindFreeSlots(FatFolderRef &folder, u32 count, u64 &offset);
  u16 AllocateChain(u64 first, u64 bytes, u64 &firstOut, CKHandleFAT *grown);
  u16 FreeChain(u64 first);
  bool WritesRefused() const;

  // The absolute sector of FAT sector `index` (0-based) in copy `copy` (1-based).
  u64 FatSector(u32 copy, u64 index) const { return g_.reserved + u64(copy - 1) * g_.fatSectors + index; }

  FatGeometry g_;
  u8 window_[1024]{};
  u64 windowIndex_ = kNotSet;  // FAT sector (0-based within a copy) the window holds
  u64 unreadableIndex_ = kNotSet;  // the last FAT sector that could not be read
  u64 fatAskedFrom_ = 0, fatAskedTo_ = 0;  // the FAT sectors last asked for ahead of their reads
  bool windowDirty_ = false;
  u8 nesting_ = 0;
};

// A FAT volume found by a scan, on a partition record made for it outside the table:
// it reads like any FAT drive but never takes a new label.
class CKDriveFAT_Ext : public CKDriveFAT {
public:
  using CKDriveFAT::CKDriveFAT;
  bool SetLabel(const CKString &) override { return false; }
};
