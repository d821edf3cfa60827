// Copies landing inside a drive the kernel writes itself (an NTFS or FAT volume the
// system has not mounted): folders and files made through the kernel's file
// operations. These drives cannot rename, so a file is made under its final name and
// deleted again when it cannot be completed; its room is claimed before the first
// byte, so a full volume is found at once. Names follow the Windows rules and the
// limit of 255 UTF-16 units; times go in the volume's own reckoning (UTC on NTFS,
// local time on FAT).
#pragma once
#include "kernel/core/CKString.h"
#include "kernel/core/KernelFiles.h"
#include "kernel/filesystems/recovery/CopyTarget.h"

class CKDrive;

class CKKernelFolder : public CKTargetFolder {
public:
  // The folder "N:\dir\sub" of a kernel drive, made when only its last component is
  // missing. 15 when no drive the kernel writes has that name, 3 when the folders
  // above it are missing, 267 when a file holds the name.
  u16 OpenRoot(const CKString &path);
  CKDrive *Drive() const { return drive_; }

  u16 OpenChild(const std::string &name, bool create, std::unique_ptr<CKTargetFolder> &out,
                bool &created) const override;
  bool Exists(const std::string &name) const override;
  sNameLimit NameLimit() const override { return {255, true}; }
  sHostName SafeName(std::u16string_view diskName) const override;
  std::string PathOf(const std::string &name) const override;
  // Writing a folder's contents moves its times on these drives and no operation
  // sets them afterwards: the folder keeps the times of the copy.
  void SetTimes(const sDateTime &, const sDateTime &, bool) const override {}
  u16 CreateFile(const std::string &name, u64 size, const sTargetStamp &stamp,
                 std::unique_ptr<CKTargetFile> &out) const override;

private:
  CKString Child(const std::string &name) const;
  KernelFileSystem *fs_ = nullptr;
  CKDrive *drive_ = nullptr;
  CKString path_;  // "N:" for the root, else "N:\dir\sub"
  bool utc_ = true;
};

// Is the drive the path names one the kernel writes files into itself?
bool IsWritableKernelDrive(const CKDrive &drive);
