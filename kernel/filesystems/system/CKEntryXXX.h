// A file or folder of a volume read through the system: what the system's directory
// listing and statx report. Its name is kept as the system's bytes too, so that a name
// which is not valid UTF-8 can still be opened again.
#pragma once
#include <string>

#include "kernel/filesystems/CKEntry.h"

// Set on an entry that is a symbolic link (shown, never followed), as the other system
// marks a reparse point.
inline constexpr u32 kEntryReparsePoint = 0x400;

class CKEntryXXX : public CKEntry {
public:
  CKEntryXXX(CKDrive *drive, CKEntry *parent) : CKEntry(drive, parent) {}

  u64 GetId() const override { return Index(); }
  bool GetExtents(u32, tVECTOR<u64> &, tVECTOR<u64> &) override { return false; }
  CKHandle *Open(u32 stream) override;
  bool Load(CKRecordStream &in) override;
  bool Save(CKRecordStream &out) const override;

  const std::string &HostName() const { return hostName_; }
  void SetHostName(std::string name) { hostName_ = std::move(name); }
  // The entry's path on the system: the drive's mount point and the host names below it.
  std::string HostPath() const;
  // True for a regular file (the only kind whose data is read).
  bool regular_ = false;
  // A listed folder's device and inode, 0 until it is listed.
  u64 identity_ = 0;

private:
  std::string hostName_;
};
