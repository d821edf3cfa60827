// The editing slots of the Device interface, over the table editor.
#pragma once
#include "kernel/core/Interfaces.h"

class CKDevice;

// What Device::SetWritePlan asked for: null plan for a plain run.
struct sEditRun {
  sWritePlan *plan = nullptr;
  bool dryRun = false;
};

u8 EditUpdateSystem(CKDevice &device);
u8 EditFixMbr(CKDevice &device, const sEditRun &run, bool replaceBootCode, bool clearTable, bool setSignature,
              u32 signature);
u8 EditConvertToMbr(CKDevice &device, const sEditRun &run, bool replaceBootCode, bool setSignature, u32 signature);
// found: drives a scan found on records of this device.
u8 EditConvertToMbrPlacing(CKDevice &device, const sEditRun &run, bool replaceBootCode, bool setSignature,
                           u32 signature, const std::vector<Drive *> &found);
u8 EditConvertToGpt(CKDevice &device, const sEditRun &run, bool createReserved, bool replaceBootCode,
                    bool setSignature, u32 signature);
// A GUID disk: rewrites the damaged or disagreeing copy of its table from the sound one.
u8 EditRepairGpt(CKDevice &device, const sEditRun &run, bool fromCopy);
// Creates the container first when asked, enters the partition with the options' type,
// alignment test and clearing, then makes it active when asked. The status is the
// container's when that failed, else the partition's.
u8 EditRecoverPartition(CKDevice &device, const sEditRun &run, u64 start, u64 sectors, u8 fileSystem,
                        const sRecoverOptions &options);
// drive: a drive found by a scan that lies on a found record of this device;
// entrySectors: its entry's length (0: the one the disk's layout shows).
u8 EditRecoverDrive(CKDevice &device, const sEditRun &run, Drive *drive, bool repair, u8 letter,
                    u64 entrySectors = 0);
// Where a found drive's entry would go (0 when the drive lies on no record of this device).
int EditFoundEntry(CKDevice &device, Drive *drive, sFoundEntry &out);
u8 EditSetPartitionType(CKDevice &device, const sEditRun &run, u64 start, u8 fileSystem, u8 typeByte);
u8 EditResizeExtended(CKDevice &device, const sEditRun &run, u64 newStart, u64 newSectors, bool skipAlignment);
u8 EditSetActive(CKDevice &device, const sEditRun &run, u64 start);
u8 EditDeletePartition(CKDevice &device, const sEditRun &run, u64 start);
u8 EditDeleteExtended(CKDevice &device, const sEditRun &run, bool force);
int EditBackupPartitionInfo(CKDevice &device, const CKString &fileName);
int EditRestorePartitionInfo(CKDevice &device, const CKString &fileName);
int EditBackupPartitionSectors(CKDevice &device, const CKString &fileName, std::vector<u64> &sectors, CKString &why);
int EditCheckBackupFile(CKDevice &device, const CKString &fileName, CKString &identity, int &sameDisk,
                        int &checksummed, u32 &records, CKString &why);
u8 EditRestoreBackupFile(CKDevice &device, const sEditRun &run, const CKString &fileName, CKString &why);
