// The kernel's global list of drives: every drive kept on a partition record (and every
// drive known only to the system) is registered here, so that kernel paths that begin
// with a drive's short name ("2:\folder\file") can be resolved.
#pragma once
#include "kernel/core/CKString.h"
#include "kernel/core/tVECTOR.h"

class CKDrive;

class CKDriveList {
public:
  static CKDriveList &Get();

  void Add(CKDrive *drive);
  void Remove(CKDrive *drive);
  u32 Count() const { return drives_.Count(); }
  CKDrive *At(u32 index) const { return drives_.Get(index); }
  // The drive whose short name ("2:") equals the path's first component up to and
  // including the first ":", compared in upper case; null when none.
  CKDrive *FindByPath(const CKString &path) const;
  // The next display number for a drive without a letter (numbers are never reused
  // within a run, so a stale short name never reaches another drive).
  i32 NextDisplayNumber() { return nextDisplay_++; }

private:
  tVECTOR<CKDrive *> drives_;
  i32 nextDisplay_ = 1;
};
