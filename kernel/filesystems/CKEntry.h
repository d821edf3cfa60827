// One file or folder of a drive: live, deleted, found by a scan, or virtual. Entries
// live in their drive's flat vector; a folder's children are one contiguous run of it.
#pragma once
#include "kernel/core/CKString.h"
#include "kernel/core/sDateTime.h"
#include "kernel/core/tVECTOR.h"
#include "kernel/filesystems/CKCompactName.h"

class CKDrive;
class CKHandle;
class CKRecordStream;

// Flag bits (bits 0..23; bits 24..31 are the validity byte).
inline constexpr u32 kEntryReadOnly = 0x01;
inline constexpr u32 kEntryHidden = 0x02;
inline constexpr u32 kEntrySystem = 0x04;
inline constexpr u32 kEntryLabel = 0x08;
inline constexpr u32 kEntryFolder = 0x10;
inline constexpr u32 kEntryArchive = 0x20;
inline constexpr u32 kEntryCompressed = 0x800;
inline constexpr u32 kEntryFound = 0x100000;
// The data of the entry's chain ends early: the chain loops, or runs off the volume.
inline constexpr u32 kEntryChainDamaged = 0x400000;
inline constexpr u32 kEntryDeleted = 0x800000;
inline constexpr u32 kEntryAttributeMask = 0x00FFFFFF;
inline constexpr u32 kEntryValidityMask = 0xFF000000;

// Validity bits (the validity byte, flags >> 24).
inline constexpr u8 kValidBadName = 0x01;
inline constexpr u8 kValidBadAttributes = 0x02;
inline constexpr u8 kValidBadTime = 0x04;
inline constexpr u8 kValidBadSize = 0x08;
inline constexpr u8 kValidBadCluster = 0x10;
inline constexpr u8 kValidClusterTaken = 0x20;
inline constexpr u8 kValidNotFolderData = 0x40;
inline constexpr u8 kValidFolderUnreadable = 0x80;

// A folder with any of these validity bits is never read.
inline constexpr u8 kValidityBlocksReading = u8(~(kValidBadTime | kValidBadSize));

class CKEntry {
public:
  CKEntry(CKDrive *drive, CKEntry *parent);
  virtual ~CKEntry();
  CKEntry(const CKEntry &) = delete;
  CKEntry &operator=(const CKEntry &) = delete;

  virtual u64 GetId() const = 0;
  virtual CKString GetPath() const;
  virtual u64 GetAllocatedSize(u32 stream) const;
  virtual CKEntry *GetChild(bool folders, u32 index);
  virtual CKEntry *FindChild(const CKString &name, bool includeDeleted);
  virtual i32 FindChildIndex(const CKString &name, bool folder, bool includeDeleted);
  // Cluster runs of the stream: first cluster and length in clusters of each.
  virtual bool GetExtents(u32 stream, tVECTOR<u64> &starts, tVECTOR<u64> &lengths) = 0;
  virtual CKHandle *Open(u32 stream) = 0;
  virtual void Collapse();
  virtual bool Load(CKRecordStream &in);
  virtual bool Save(CKRecordStream &out) const;
  // Reads the entry's named streams when the listing that made it did not carry them (a
  // folder index names files, not their streams).
  virtual void LoadStreams() {}
  virtual u32 GetStreamCount() const { return 1; }
  virtual CKString GetStreamName(u32) const { return CKString(); }
  virtual u64 GetStreamSize(u32 stream) const { return stream == 0 ? size_ : 0; }
  // Reads the folder when needed and totals what lies below; returns false for a file.
  // Every output may be null. Stops (returning true) once *stop is set or the kernel's
  // stop request is raised.
  virtual bool Enumerate(bool *stop, bool recursive, u64 *entryCount, u64 *totalSize, u64 *liveSize,
                         u64 *liveAllocated, bool *hasLive, bool *hasDeleted);
  // What identifies the folder's contents on the volume: two folders with the same key
  // list the same data, so a recursive walk enters each key once.
  virtual u64 FolderKey() const { return GetId(); }

  CKString GetName() const { return longName_.Get(); }
  CKString GetShortName() const { return shortName_.Get(); }
  void SetName(std::u16string_view name) { longName_.Set(name); }
  void SetShortName(std::u16string_view name) { shortName_.Set(name); }
  bool HasName() const { return !longName_.IsAbsent(); }
  const CKCompactName &Name() const { return longName_; }
  CKString GetFolderPath() const;
  CKString GetExtension() const;
  u32 CountChildren(bool folders, bool includeDeleted);
  u64 GetParentId() const { return parent_ ? parent_->GetId() : 0; }
  // The path of the first live entry other than this one with the same start cluster;
  // empty when there is none. Reads the whole tree first.
  CKString FindSharingEntry();

  // Reads the folder if it has not been read yet. False when it is not a folder.
  bool EnsureRead();

  u64 size_ = 0;
  sDateTime created_, accessed_, modified_;
  u64 startCluster_ = kNotSet;
  u32 flags_ = 0;
  CKDrive *drive_ = nullptr;
  CKEntry *parent_ = nullptr;

  bool IsFolder() const { return flags_ & kEntryFolder; }
  bool IsDeleted() const { return flags_ & kEntryDeleted; }
  u8 Validity() const { return u8(flags_ >> 24); }
  void SetValidity(u8 v) { flags_ = (flags_ & kEntryAttributeMask) | (u32(v) << 24); }
  u32 Attributes() const { return flags_ & kEntryAttributeMask; }

  // Place in the tree.
  bool IsRead() const { return read_; }
  CKEntry *FirstChild() const { return firstChild_; }
  u32 Index() const { return index_; }
  u32 ChildCount() const { return childCount_; }
  u32 FolderChildCount() const { return folderCount_; }
  // Links a freshly read (and sorted) run of children; first may be null for none.
  void SetChildren(CKEntry *first, u32 count, u32 folders);
  void MarkUnread();
  void SetIndex(u32 index) { index_ = index; }

protected:
  // Indexes saved in the record, turned back into links once all entries are loaded.
  friend class CKDrive;
  i32 loadedParent_ = -1;
  i32 loadedFirstChild_ = -1;

private:
  CKCompactName longName_;
  CKCompactName shortName_;
  CKEntry *firstChild_ = nullptr;
  bool read_ = false;
  u32 index_ = 0;
  u32 childCount_ = 0;
  u32 folderCount_ = 0;
};
