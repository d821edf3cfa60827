#include "kernel/editing/DeviceEditing.h"

#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/editing/BootSectorRepair.h"
#include "kernel/editing/CKTableEditor.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/DriveInterfaces.h"

u8 EditUpdateSystem(CKDevice &device) { return CKTableEditor(device).UpdateSystem(); }

u8 EditFixMbr(CKDevice &device, bool replaceBootCode, bool clearTable, bool setSignature, u32 signature) {
  return CKTableEditor(device).FixMbr(replaceBootCode, clearTable, setSignature, signature);
}

u8 EditConvertToMbr(CKDevice &device, bool replaceBootCode, bool setSignature, u32 signature) {
  return CKTableEditor(device).ConvertToMbr(replaceBootCode, setSignature, signature);
}

u8 EditConvertToGpt(CKDevice &device, bool createReserved, bool replaceBootCode, bool setSignature, u32 signature) {
  return CKTableEditor(device).ConvertToGpt(createReserved, replaceBootCode, setSignature, signature);
}

u8 EditRecoverPartition(CKDevice &device, u64 start, u64 sectors, u8 fileSystem, const sRecoverOptions &options) {
  if (options.createExtended) {
    const u8 status = CKTableEditor(device).RecoverPartition(options.extendedStart, options.extendedSectors,
                                                             fsExtended, 0, true, false, kNoLetter);
    if (status != kEditDone && status != kEditNotReread) return status;
  }
  const u8 status = CKTableEditor(device).RecoverPartition(start, sectors, fileSystem, 0, true, false, options.letter);
  // The partition is in the table whatever happens to the active flag (a logical one
  // cannot be active); the caller checks the flag on the refreshed records.
  if (options.active && EditWasWritten(status)) (void)CKTableEditor(device).SetActive(start);
  return status;
}

u8 EditRecoverDrive(CKDevice &device, Drive *drive, bool repair, u8 letter) {
  // The wrapper names its kernel drive by address.
  CKDrive *kernel = drive ? reinterpret_cast<CKDrive *>(uintptr_t(drive->GetKernelObject())) : nullptr;
  CKPartition *record = kernel ? kernel->Partition() : nullptr;
  if (!record) return kEditNotSupported;
  if (repair) {
    return RecoverDriveWithRepair(
        device, *record, [drive](tBYTES &area, u64 &copy) { return drive->BuildBootSector(area, copy); }, letter);
  }
  return CKTableEditor(device).RecoverFound(*record, letter);
}

u8 EditSetPartitionType(CKDevice &device, u64 start, u8 fileSystem, u8 typeByte) {
  return CKTableEditor(device).SetPartitionType(start, fileSystem, typeByte);
}

u8 EditResizeExtended(CKDevice &device, u64 newStart, u64 newSectors, bool skipAlignment) {
  return CKTableEditor(device).ResizeExtended(newStart, newSectors, skipAlignment);
}

u8 EditSetActive(CKDevice &device, u64 start) { return CKTableEditor(device).SetActive(start); }
u8 EditDeletePartition(CKDevice &device, u64 start) { return CKTableEditor(device).DeletePartition(start); }
u8 EditDeleteExtended(CKDevice &device, bool force) { return CKTableEditor(device).DeleteExtended(force); }

int EditBackupPartitionInfo(CKDevice &device, const CKString &fileName) {
  std::string why;
  return CKTableEditor(device).BackupPartitionInfo(fileName.ToUtf8(), why) ? 1 : 0;
}

int EditRestorePartitionInfo(CKDevice &device, const CKString &fileName) {
  std::string why;
  return CKTableEditor(device).RestorePartitionInfo(fileName.ToUtf8(), why) ? 1 : 0;
}
