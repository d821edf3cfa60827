// How a partition record opens the kernel drive that reads its volume. The devices
// layer calls these; the file systems fill them in.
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
