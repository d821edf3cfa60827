#include "kernel/filesystems/CKDriveList.h"

#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/DriveFactory.h"

CKDriveList &CKDriveList::Kernel() {
  static CKDriveList list;
  return list;
}

bool CKDriveList::Contains(const CKDrive *drive) const {
  for (u32 i = 0; i < drives_.Count(); ++i) {
    if (drives_.Get(i) == drive) return true;
  }
  return false;
}

void CKDriveList::Add(CKDrive *drive) {
  if (!drive || Contains(drive)) return;
  drives_.PushBack(drive);
  Sort();
}

void CKDriveList::AddOwned(CKDrive *drive) {
  if (!drive) return;
  owned_.PushBack(drive);
  Add(drive);
}

bool CKDriveList::Remove(CKDrive *drive) {
  owned_.RemoveItem(drive);
  return drives_.RemoveItem(drive);
}

void CKDriveList::Clear() {
  drives_.Clear();
  while (owned_.Count()) DestroyKernelDrive(owned_.Pop());
}

// By letter index, drives without letter last. The sort is stable: on this system no
// drive has a letter, so the list stays in the order the drives were opened, which is
// device and record order.
void CKDriveList::Sort() {
  for (u32 i = 1; i < drives_.Count(); ++i) {
    CKDrive *d = drives_.Get(i);
    u32 j = i;
    while (j > 0 && drives_.Get(j - 1)->LetterIndex() > d->LetterIndex()) {
      drives_.Set(j, drives_.Get(j - 1));
      --j;
    }
    drives_.Set(j, d);
  }
}
