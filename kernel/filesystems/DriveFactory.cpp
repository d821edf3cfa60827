#include "kernel/filesystems/DriveFactory.h"

// No file system is readable yet: records open no drives.
CKDrive *OpenKernelDrive(CKPartition &, u8, const sBootInfo &) { return nullptr; }

void DestroyKernelDrive(CKDrive *) {}
