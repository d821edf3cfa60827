#include "kernel/devices/CKDriveList.h"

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

// No drive has a letter on this system, so the order by letter leaves the order in
// which the drives were opened, which is device and record order.
void CKDriveList::Sort() {}
