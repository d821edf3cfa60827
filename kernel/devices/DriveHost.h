// How partition records reach the file systems without knowing them: the file systems
// install a host at start-up that opens drives on records and keeps the kernel's drive
// list. With no host installed, records open no drives (a devices-only build).
#pragma once
#include "kernel/core/KTypes.h"

class CKPartition;
class CKDrive;
struct sBootInfo;

class CKDriveHost {
public:
  virtual ~CKDriveHost() = default;
  // The drive for file system fs on the record, or null when none can be opened or the
  // volume is not accepted.
  virtual CKDrive *Open(CKPartition &record, u8 fs, const sBootInfo &boot) = 0;
  // The record now owns the drive / no longer does (the drive list follows).
  virtual void Attached(CKDrive *drive) = 0;
  virtual void Detached(CKDrive *drive) = 0;
  virtual void Destroy(CKDrive *drive) = 0;
  // Forgets every listed drive (a refresh replaces the records that own them).
  virtual void ForgetAll() = 0;

  static CKDriveHost *Installed();
  static void Install(CKDriveHost *host);
};
