// How a partition record opens the kernel drive that reads its volume: the file systems
// answer the devices layer through the drive host they install.
#pragma once
#include "kernel/core/KTypes.h"

class CKPartition;
class CKDrive;
struct sBootInfo;

// Opens the drive for file system fs (FAT12/16/32, NTFS, UDF) on the record, with the
// parsed boot parameters; null when no drive can be opened or the volume is not
// accepted (file-system byte 255 after opening).
CKDrive *OpenKernelDrive(CKPartition &record, u8 fs, const sBootInfo &boot);

// Deletes a drive opened by OpenKernelDrive.
void DestroyKernelDrive(CKDrive *drive);

// Installs the file systems as the devices layer's drive host (idempotent). Every
// program and test that opens drives on partition records calls it before enumerating.
void InstallFileSystems();
