// The editing slots of the Device interface, over the table editor.
#pragma once
#include "kernel/core/Interfaces.h"

class CKDevice;

u8 EditUpdateSystem(CKDevice &device);
u8 EditFixMbr(CKDevice &device, bool replaceBootCode, bool clearTable, bool setSignature, u32 signature);
u8 EditConvertToMbr(CKDevice &device, bool replaceBootCode, bool setSignature, u32 signature);
u8 EditConvertToGpt(CKDevice &device, bool createReserved, bool replaceBootCode, bool setSignature, u32 signature);
// Creates the container first when asked, enters the partition (the range as found, so
// without the alignment test), then makes it active when asked. The status is the
// container's when that failed, else the partition's.
u8 EditRecoverPartition(CKDevice &device, u64 start, u64 sectors, u8 fileSystem, const sRecoverOptions &options);
// drive: a drive found by a scan that lies on a found record of this device.
u8 EditRecoverDrive(CKDevice &device, Drive *drive, bool repair, u8 letter);
u8 EditSetPartitionType(CKDevice &device, u64 start, u8 fileSystem, u8 typeByte);
u8 EditResizeExtended(CKDevice &device, u64 newStart, u64 newSectors, bool skipAlignment);
u8 EditSetActive(CKDevice &device, u64 start);
u8 EditDeletePartition(CKDevice &device, u64 start);
u8 EditDeleteExtended(CKDevice &device, bool force);
int EditBackupPartitionInfo(CKDevice &device, const CKString &fileName);
int EditRestorePartitionInfo(CKDevice &device, const CKString &fileName);
