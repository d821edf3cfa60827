// The kernel's list of drives: every drive opened on a partition record (the record
// owns it, the list only refers to it) and the drives of volumes without a device
// (the list owns those). Kept in drive-list order after every insertion.
#pragma once
#include "kernel/core/tVECTOR.h"

class CKDrive;

class CKDriveList {
public:
  static CKDriveList &Kernel();

  u32 Count() const { return drives_.Count(); }
  CKDrive *Get(u32 index) const { return drives_.Get(index); }
  bool Contains(const CKDrive *drive) const;
  // A drive opened on a partition record; the record keeps ownership.
  void Add(CKDrive *drive);
  // A drive of a volume without device; the list deletes it on Clear.
  void AddOwned(CKDrive *drive);
  // Forgets the drive (never deletes it); false when it was not listed.
  bool Remove(CKDrive *drive);
  // Forgets every drive and deletes the ones the list owns.
  void Clear();

private:
  void Sort();
  tVECTOR<CKDrive *> drives_;
  tVECTOR<CKDrive *> owned_;
};
