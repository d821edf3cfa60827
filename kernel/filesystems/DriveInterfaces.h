// The application's view of volumes, folders and files. Each wrapper holds one pointer
// to a kernel drive or entry and forwards to it; every interface an operation returns
// is a new wrapper the caller deletes (null for none). Wrappers own nothing of the
// kernel and become stale when their drive is mounted or opened again or destroyed.
#pragma once
#include "kernel/core/CKString.h"
#include "kernel/core/Interfaces.h"
#include "kernel/core/RecoveryState.h"
#include "kernel/core/sDateTime.h"
#include "kernel/core/tVECTOR.h"

class CKDrive;
class CKEntry;
class CKHandle;

class Drive {
public:
  virtual ~Drive() = default;
  virtual u64 GetKernelObject() = 0;
  virtual CKString GetShortName() = 0;
  virtual CKString GetDisplayName() = 0;
  virtual CKString GetVolumeName() = 0;
  virtual CKString GetLabel() = 0;
  virtual bool SetLabel(const CKString &label) = 0;
  virtual CKString GetSerialText() = 0;
  virtual bool IsAccessible() = 0;
  virtual bool HasNoPartition() = 0;
  virtual bool StartsAtContainerStart() = 0;
  virtual u64 GetStartSector() = 0;
  virtual u64 GetHiddenSectors() = 0;
  virtual u64 GetPartitionSectors() = 0;
  virtual u64 GetTotalSectors() = 0;
  virtual u64 GetTotalBytes() = 0;
  virtual u32 GetBytesPerSector() = 0;
  virtual u32 GetBytesPerCluster() = 0;
  virtual u64 GetFreeBytes() = 0;
  virtual u64 GetUsedBytes() = 0;
  virtual u64 GetHighestCluster() = 0;
  virtual u8 GetFileSystem() = 0;
  virtual u8 GetPartitionKind() = 0;
  virtual u8 GetDeviceType() = 0;
  virtual u8 GetActiveCopy() = 0;
  virtual bool Mount(u8 copy) = 0;
  // Writes the contents mode; true when more than the root entry has been read.
  virtual bool GetContentsMode(u8 &mode) = 0;
  virtual u16 Open(u8 mode) = 0;
  virtual bool IsChanged() = 0;
  virtual Folder *GetRootFolder() = 0;
  virtual u16 ReadSector(u64 sector, tBYTES &buffer) = 0;
  virtual u16 WriteSector(u64 sector, const tBYTES &buffer) = 0;
  virtual u16 ReadBootSector(bool primary, tBYTES &buffer) = 0;
  virtual u16 WriteBootSector(bool primary, const tBYTES &buffer, bool commit) = 0;
  virtual u16 ReadCluster(u64 cluster, tBYTES &buffer) = 0;
  virtual u16 WriteCluster(u64 cluster, const tBYTES &buffer) = 0;
  virtual bool IsClusterFree(u64 cluster) = 0;
  virtual u64 GetHighestUsedCluster() = 0;
  virtual u32 FindData(u64 start, u64 count, const tBYTES &pattern) = 0;
  virtual u8 CreateImage(const sImageParams &params) = 0;
  virtual bool LockVolume() = 0;
  virtual bool DismountVolume() = 0;
  virtual bool UnlockVolume() = 0;
  virtual bool SetDriveLetter(u8 letterIndex) = 0;
  virtual Device *GetDevice() = 0;
  virtual Part *GetPartition() = 0;
  virtual bool LoadScanResults(const CKString &path) = 0;
  virtual bool SaveScanResults(const CKString &path) = 0;
  virtual u64 GetMinVolumeSize(bool remount) = 0;
  virtual u64 GetMaxVolumeSize(bool remount) = 0;
  virtual u64 SectorToCluster(u64 sector) = 0;
  virtual u64 ClusterToSector(u64 cluster) = 0;
  virtual bool BuildBootSector(tBYTES &buffer, u64 &copySector) = 0;
};

class Folder {
public:
  virtual ~Folder() = default;
  virtual u64 GetId() = 0;
  virtual CKString GetName() = 0;
  virtual CKString GetShortName() = 0;  // the 8.3 (DOS) name; empty when the entry has none
  virtual CKString GetFolderPath() = 0;
  virtual CKString GetPath() = 0;
  virtual CKString GetExtension() = 0;
  virtual u64 GetTotalSize() = 0;
  virtual u64 GetAllocatedSize() = 0;
  virtual u32 GetAttributes() = 0;
  virtual sDateTime GetCreated() = 0;
  virtual sDateTime GetModified() = 0;
  virtual sDateTime GetAccessed() = 0;
  virtual bool IsDeleted() = 0;
  virtual u8 GetValidity() = 0;
  virtual CKString GetSharingPath() = 0;
  virtual Folder *GetParent() = 0;
  virtual u64 GetParentId() = 0;
  virtual Drive *GetDrive() = 0;
  // Copies the folder (the root: the drive's contents) into the host folder; the
  // options are: deleted entries too, named streams as extended attributes.
  virtual bool Recover(const CKString &targetFolder, bool option1, bool option2) = 0;
  // The same within a batch whose state the caller keeps; false when anything failed.
  virtual bool Recover(const CKString &targetFolder, sRecoveryState &state) = 0;
  virtual u32 GetFolderCount(bool includeDeleted) = 0;
  virtual Folder *GetFolder(u32 index) = 0;
  virtual i32 FindFolder(const CKString &name) = 0;
  virtual u32 GetFileCount(bool includeDeleted) = 0;
  virtual File *GetFile(u32 index) = 0;
  virtual i32 FindFile(const CKString &name) = 0;
  virtual u64 GetEntryCount() = 0;
  virtual void Collapse() = 0;
  virtual u64 GetFilesSize(bool all) = 0;
  virtual bool IsRoot() = 0;
};

class File {
public:
  virtual ~File() = default;
  virtual u64 GetId() = 0;
  virtual CKString GetName() = 0;
  virtual CKString GetShortName() = 0;  // the 8.3 (DOS) name; empty when the entry has none
  virtual CKString GetFolderPath() = 0;
  virtual CKString GetPath() = 0;
  virtual CKString GetExtension() = 0;
  virtual u64 GetSize() = 0;
  virtual u64 GetAllocatedSize() = 0;
  virtual u32 GetAttributes() = 0;
  virtual sDateTime GetCreated() = 0;
  virtual sDateTime GetModified() = 0;
  virtual sDateTime GetAccessed() = 0;
  virtual bool IsDeleted() = 0;
  virtual u8 GetValidity() = 0;
  virtual CKString GetSharingPath() = 0;
  virtual Folder *GetParent() = 0;
  virtual u64 GetParentId() = 0;
  virtual Drive *GetDrive() = 0;
  virtual bool Recover(const CKString &targetFolder) = 0;
  virtual bool Recover(const CKString &targetFolder, sRecoveryState &state) = 0;
  virtual bool GetExtents(tVECTOR<u64> &starts, tVECTOR<u64> &lengths) = 0;
  // Sizes the vector to what is read (at most up to the end of the stream).
  virtual bool ReadData(u64 offset, u32 count, tBYTES &buffer) = 0;
  virtual u32 GetStreamCount() = 0;
  virtual CKString GetStreamName(u32 index) = 0;
  virtual u64 GetStreamSize(u32 index) = 0;
  virtual u64 GetStreamAllocatedSize(u32 index) = 0;
  virtual bool GetStreamExtents(u32 index, tVECTOR<u64> &starts, tVECTOR<u64> &lengths) = 0;
  // True when every byte was read; read errors go through the Abort / Retry / Ignore /
  // Ignore All question.
  virtual bool ReadStreamData(u32 stream, u64 offset, u32 count, tBYTES &buffer) = 0;
  // The part of the stream its allocation holds (at most its size): reads end there, and
  // what the size claims beyond it does not exist on the volume.
  virtual u64 GetStreamReadableSize(u32 index) = 0;
};

