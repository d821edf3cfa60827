// The FAT drive's own file operations: creating, growing, writing and deleting files,
// and the volume label.
#include "kernel/filesystems/fat/CKDriveFAT.h"

void CKDriveFAT::BeginAccess() {
  if (nesting_ < 254) ++nesting_;
  changed_ = 1;
}

void CKDriveFAT::EndAccess() {
  if (nesting_ == 0) return;
  if (--nesting_ == 0) {
    FlushFat();
    windowIndex_ = kNotSet;
    changed_ = 1;
  }
}

bool CKDriveFAT::SetLabel(const CKString &) { return false; }
bool CKDriveFAT::Exists(const CKString &, bool) { return false; }
u16 CKDriveFAT::Create(const CKString &, u64, u32, const sDateTime &, const sDateTime &, const sDateTime &) { return kErrInvalidFunction; }
u16 CKDriveFAT::OpenFile(const CKString &, CKOpenFile *&) { return kErrInvalidFunction; }
u16 CKDriveFAT::GetFileTime(CKOpenFile *, sDateTime &) { return kErrInvalidFunction; }
u16 CKDriveFAT::SetFileSize(CKOpenFile *, u64) { return kErrInvalidFunction; }
u16 CKDriveFAT::GetFileSize(CKOpenFile *, u64 &) { return kErrInvalidFunction; }
u16 CKDriveFAT::SetFilePosition(CKOpenFile *, u64) { return kErrInvalidFunction; }
u16 CKDriveFAT::GetFilePosition(CKOpenFile *, u64 &) { return kErrInvalidFunction; }
u16 CKDriveFAT::ReadFile(CKOpenFile *, void *, u32) { return kErrInvalidFunction; }
u16 CKDriveFAT::WriteFile(CKOpenFile *, const void *, u32) { return kErrInvalidFunction; }
u16 CKDriveFAT::CloseFile(CKOpenFile *) { return kErrInvalidFunction; }
u16 CKDriveFAT::Delete(const CKString &, bool) { return kErrInvalidFunction; }
bool CKDriveFAT::BuildBootSector(u8 *, u64 &copySector) {
  copySector = 0;
  return false;
}
u64 CKDriveFAT::GetMinVolumeSize(bool) { return u64(INT64_MAX); }
u64 CKDriveFAT::GetMaxVolumeSize(bool) { return 0; }
