// The thin classes behind the Drive, Folder and File interfaces: each holds one pointer
// to the kernel object and forwards.
#pragma once
#include "kernel/filesystems/DriveInterfaces.h"

// The wrapper borrows its kernel drive: it has no destructor of its own to release it, so the
// drive must outlive the wrapper. The pointer is not tested in the constructor and the methods use
// it directly, which is why WrapKernelDrive filters null beforehand. Several wrappers may stand
// for one drive, and a change made through one, such as a new label or a mount, reaches the shared
// kernel object.
class CIDrive : public Drive {
public:
  explicit CIDrive(CKDrive *drive) : drive_(drive) {}
  // Gives kernel code the drive itself, without passing ownership.
  CKDrive *Kernel() const { return drive_; }

  // The drive's address as a number; equal values mean that two wrappers stand for the same drive.
  u64 GetKernelObject() override;
  CKString GetShortName() override;
  CKString GetDisplayName() override;
  CKString GetVolumeName() override;
  CKString GetLabel() override;
  bool SetLabel(const CKString &label) override;
  CKString GetSerialText() override;
  bool IsAccessible() override;
  bool HasNoPartition() override;
  bool StartsAtContainerStart() override;
  u64 GetStartSector() override;
  u64 GetHiddenSectors() override;
  u64 GetPartitionSectors() override;
  u64 GetTotalSectors() override;
  u64 GetTotalBytes() override;
  u32 GetBytesPerSector() override;
  u32 GetBytesPerCluster() override;
  u64 GetFreeBytes() override;
  u64 GetUsedBytes() override;
  u64 GetHighestCluster() override;
  u8 GetFileSystem() override;
  u8 GetPartitionKind() override;
  u8 GetDeviceType() override;
  u8 GetActiveCopy() override;
  bool Mount(u8 copy) override;
  // The result tells whether entries beyond the root exist; the mode is written in either case.
  bool GetContentsMode(u8 &mode) override;
  u16 Open(u8 mode) override;
  bool IsChanged() override;
  // Returns a new wrapper around entry 0, or null when the drive has no such entry.
  Folder *GetRootFolder() override;
  // The read calls set the buffer's count themselves, while the write calls expect it to be filled
  // to at least the unit's size.
  u16 ReadSector(u64 sector, tBYTES &buffer) override;
  u16 WriteSector(u64 sector, const tBYTES &buffer) override;
  u16 ReadBootSector(bool primary, tBYTES &buffer) override;
  u16 WriteBootSector(bool primary, const tBYTES &buffer, bool commit) override;
  u16 ReadCluster(u64 cluster, tBYTES &buffer) override;
  u16 WriteCluster(u64 cluster, const tBYTES &buffer) override;
  bool IsClusterFree(u64 cluster) override;
  u64 GetHighestUsedCluster() override;
  // A count of 0 searches to the end of the drive. The answer is 0 when the start lies past the
  // end or the drive has no partition.
  u32 FindData(u64 start, u64 count, const tBYTES &pattern) override;
  u8 CreateImage(const sImageParams &params) override;
  bool LockVolume() override;
  bool DismountVolume() override;
  bool UnlockVolume() override;
  bool SetDriveLetter(u8 letterIndex) override;
  Device *GetDevice() override;
  Part *GetPartition() override;
  bool LoadScanResults(const CKString &path) override;
  bool SaveScanResults(const CKString &path) override;
  u64 GetMinVolumeSize(bool remount) override;
  u64 GetMaxVolumeSize(bool remount) override;
  u64 SectorToCluster(u64 sector) override;
  u64 ClusterToSector(u64 cluster) override;
  // Resizes the buffer to 512 bytes and lets the drive fill both the sector and copySector; false
  // when the buffer cannot hold that much.
  bool BuildBootSector(tBYTES &buffer, u64 &copySector) override;

private:
  // Shared by the four sector and cluster calls. The number counts clusters when cluster is true
  // and sectors otherwise, and failures go through the notifier, which may ask for another try.
  u16 Transfer(bool write, bool cluster, u64 number, tBYTES &buffer);
  CKDrive *drive_;
};

// A folder is a view of one kernel entry, which it neither owns nor copies. CIDrive makes the root
// folder from entry 0. Since the class holds nothing but the pointer, it keeps no state between
// calls, and anything that removes the entry leaves the wrapper dangling.
class CIFolder : public Folder {
public:
  explicit CIFolder(CKEntry *entry) : entry_(entry) {}
  CKEntry *Kernel() const { return entry_; }

  u64 GetId() override;
  CKString GetName() override;
  CKString GetShortName() override;
  CKString GetFolderPath() override;
  CKString GetPath() override;
  CKString GetExtension() override;
  u64 GetTotalSize() override;
  u64 GetAllocatedSize() override;
  u32 GetAttributes() override;
  sDateTime GetCreated() override;
  sDateTime GetModified() override;
  sDateTime GetAccessed() override;
  bool IsDeleted() override;
  u8 GetValidity() override;
  CKString GetSharingPath() override;
  Folder *GetParent() override;
  u64 GetParentId() override;
  Drive *GetDrive() override;
  bool Recover(const CKString &targetFolder, bool option1, bool option2) override;
  bool Recover(const CKString &targetFolder, sRecoveryState &state) override;
  u32 GetFolderCount(bool includeDeleted) override;
  Folder *GetFolder(u32 index) override;
  i32 FindFolder(const CKString &name) override;
  u32 GetFileCount(bool includeDeleted) override;
  File *GetFile(u32 index) override;
  i32 FindFile(const CKString &name) override;
  u64 GetEntryCount() override;
  void Collapse() override;
  u64 GetFilesSize(bool all) override;
  bool IsRoot() override;

private:
  CKEntry *entry_;
};

// A file is also a view of a borrowed entry, but unlike the folder it keeps state between calls:
// one open handle and the stream it was opened for. Reading one stream in pieces can reuse the
// handle, while going from stream 0 to 1 and back to 0 needs a change each time. Calls on one
// object therefore affect each other and must not run at the same time without a lock.
class CIFile : public File {
public:
  explicit CIFile(CKEntry *entry) : entry_(entry) {}
  // The override shows that File has a virtual destructor, so deleting through a File pointer
  // reaches this one.
  ~CIFile() override;
  CKEntry *Kernel() const { return entry_; }

  u64 GetId() override;
  CKString GetName() override;
  CKString GetShortName() override;
  CKString GetFolderPath() override;
  CKString GetPath() override;
  CKString GetExtension() override;
  u64 GetSize() override;
  u64 GetAllocatedSize() override;
  u32 GetAttributes() override;
  sDateTime GetCreated() override;
  sDateTime GetModified() override;
  sDateTime GetAccessed() override;
  bool IsDeleted() override;
  u8 GetValidity() override;
  CKString GetSharingPath() override;
  Folder *GetParent() override;
  u64 GetParentId() override;
  Drive *GetDrive() override;
  bool Recover(const CKString &targetFolder) override;
  bool Recover(const CKString &targetFolder, sRecoveryState &state) override;
  bool GetExtents(tVECTOR<u64> &starts, tVECTOR<u64> &lengths) override;
  bool ReadData(u64 offset, u32 count, tBYTES &buffer) override;
  u32 GetStreamCount() override;
  CKString GetStreamName(u32 index) override;
  u64 GetStreamSize(u32 index) override;
  u64 GetStreamAllocatedSize(u32 index) override;
  bool GetStreamExtents(u32 index, tVECTOR<u64> &starts, tVECTOR<u64> &lengths) override;
  bool ReadStreamData(u32 stream, u64 offset, u32 count, tBYTES &buffer) override;
  u64 GetStreamReadableSize(u32 index) override;

private:
  // The cached handle, opened for the stream when it is for another one or none.
  bool HandleFor(u32 stream);
  CKEntry *entry_;
  // Belongs together with handleStream_: change both or neither, or reads would come from the
  // wrong stream.
  CKHandle *handle_ = nullptr;
  // Wider than the u32 stream index so that -1 can mean none without matching a real index; even
  // 4294967295 stays distinct from it.
  i64 handleStream_ = -1;
};
