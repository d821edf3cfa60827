/*
 * Runs each partition-table edit of a device through a short-lived CKTableEditor and keeps the
 * write plan that ties several such runs together. Most edits hand a lambda to RunEdit, which
 * prepares the editor from the sEditRun, calls the lambda and copies the resulting sectors into
 * the plan. In a dry run the plan is input as well as output, since sectors planned by earlier
 * operations are seeded into the next editor. A signature drawn in a dry run reaches the real run
 * only when both get the same plan object.
 */
#include "kernel/editing/DeviceEditing.h"

#include <algorithm>

#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/editing/BootSectorRepair.h"
#include "kernel/editing/CKTableEditor.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/editing/gpt/GptConvert.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/DriveInterfaces.h"

namespace {

// Appends the editor's writes from index `skip` on. The first `skip` entries are those RunEdit
// seeded from the plan, so copying them again would double them with each operation: after a first
// operation that planned 2 sectors, the second one starts at index 2. This relies on seeded
// entries standing first in Writes().
void Collect(const CKTableEditor &editor, const sEditRun &run, size_t skip) {
  if (!run.plan) return;
  for (size_t i = skip; i < editor.Writes().size(); ++i) {
    const sPlannedWrite &w = editor.Writes()[i];
    sPlannedSector s;
    s.sector = w.sector;
    s.kind = w.kind;
    s.before.assign(w.before.begin(), w.before.end());
    s.after.assign(w.bytes.begin(), w.bytes.end());
    run.plan->sectors.push_back(std::move(s));
  }
  // Zero means that no signature was drawn, so an operation that draws none leaves the value of an
  // earlier one in place.
  if (run.dryRun && editor.DrawnSignature() != 0) run.plan->signature = editor.DrawnSignature();
}

// One editor for one operation of the run: a dry run writes nothing, and its reads see
// what the earlier operations of the same run planned; a real run writes the signature
// the plan drew; both collect what they wrote into the plan.
template <class Operation>
u8 RunEdit(CKDevice &device, const sEditRun &run, Operation operation) {
  CKTableEditor editor(device);
  editor.SetDryRun(run.dryRun);
  size_t seeded = 0;
  if (run.plan && run.dryRun) {
    std::vector<sPlannedWrite> earlier;
    for (const sPlannedSector &p : run.plan->sectors) {
      // The copy below has no bound of its own, so only entries holding exactly one sector may
      // pass. Entries that EditRecoverDrive adds after a repair carry no bytes and are left out
      // here.
      if (p.after.size() != kSectorBytes) continue;
      sPlannedWrite w;
      w.sector = p.sector;
      std::copy(p.after.begin(), p.after.end(), w.bytes.begin());
      w.kind = p.kind;
      earlier.push_back(w);
    }
    editor.SeedPlan(earlier);
    // Counts what was really seeded, not the plan's size, because entries skipped above never
    // reach the editor.
    seeded = earlier.size();
  }
  // Has to come before the operation. It applies to dry runs too, so a second planned operation
  // works with the signature the first one drew.
  if (run.plan && run.plan->signature != 0) editor.UseSignature(run.plan->signature);
  const u8 status = operation(editor);
  // Runs whatever the status is, so sectors written before a failure still show up in the plan.
  Collect(editor, run, seeded);
  return status;
}

}  // namespace

u8 EditUpdateSystem(CKDevice &device) { return CKTableEditor(device).UpdateSystem(); }

u8 EditFixMbr(CKDevice &device, const sEditRun &run, bool replaceBootCode, bool clearTable, bool setSignature,
              u32 signature) {
  return RunEdit(device, run,
                 [&](CKTableEditor &e) { return e.FixMbr(replaceBootCode, clearTable, setSignature, signature); });
}

u8 EditConvertToMbr(CKDevice &device, const sEditRun &run, bool replaceBootCode, bool setSignature, u32 signature) {
  return RunEdit(device, run,
                 [&](CKTableEditor &e) { return e.ConvertToMbr(replaceBootCode, setSignature, signature); });
}

u8 EditConvertToMbrPlacing(CKDevice &device, const sEditRun &run, bool replaceBootCode, bool setSignature,
                           u32 signature, const std::vector<Drive *> &found) {
  std::vector<sFoundPlace> places;
  for (Drive *drive : found) {
    // The wrapper names its kernel drive by address.
    CKDrive *kernel = drive ? reinterpret_cast<CKDrive *>(uintptr_t(drive->GetKernelObject())) : nullptr;
    const CKPartition *record = kernel ? kernel->Partition() : nullptr;
    // One drive that is null, has no record or lies on another device (compared by address)
    // rejects the whole conversion before an editor exists.
    if (!record || &record->Device() != &device) return kEditNotSupported;
    places.push_back({record->StartSector(), record->SectorCount(), record->FileSystem()});
  }
  return RunEdit(device, run, [&](CKTableEditor &e) {
    return e.ConvertToMbr(replaceBootCode, setSignature, signature, places);
  });
}

u8 EditConvertToGpt(CKDevice &device, const sEditRun &run, bool createReserved, bool replaceBootCode,
                    bool setSignature, u32 signature) {
  return RunEdit(device, run, [&](CKTableEditor &e) {
    return e.ConvertToGpt(createReserved, replaceBootCode, setSignature, signature);
  });
}

u8 EditRepairGpt(CKDevice &device, const sEditRun &run, bool fromCopy) {
  return RunEdit(device, run, [&](CKTableEditor &e) { return e.RepairGpt(fromCopy); });
}

u8 EditRecoverPartition(CKDevice &device, const sEditRun &run, u64 start, u64 sectors, u8 fileSystem,
                        const sRecoverOptions &options) {
  // The container gets an editor run of its own, ahead of the partition that is to lie in it. In a
  // dry run the second editor learns of the container only through run.plan.
  if (options.createExtended) {
    const u8 status = RunEdit(device, run, [&](CKTableEditor &e) {
      return e.RecoverPartition(options.extendedStart, options.extendedSectors, fsExtended, 0, true, false,
                                kNoLetter);
    });
    // kEditNotReread means the container is in the table, so the work goes on; any other failure
    // ends it before the partition is touched.
    if (status != kEditDone && status != kEditNotReread) return status;
  }
  const u8 status = RunEdit(device, run, [&](CKTableEditor &e) {
    return e.RecoverPartition(start, sectors, fileSystem, options.typeByte, options.skipAlignment,
                              options.clearFirstSector, options.letter);
  });
  // The partition is in the table whatever happens to the active flag (a logical one
  // cannot be active); the caller checks the flag on the refreshed records.
  if (options.active && EditWasWritten(status) && !run.dryRun)
    (void)RunEdit(device, run, [&](CKTableEditor &e) { return e.SetActive(start); });
  return status;
}

u8 EditRecoverDrive(CKDevice &device, const sEditRun &run, Drive *drive, bool repair, u8 letter) {
  // The wrapper names its kernel drive by address.
  CKDrive *kernel = drive ? reinterpret_cast<CKDrive *>(uintptr_t(drive->GetKernelObject())) : nullptr;
  CKPartition *record = kernel ? kernel->Partition() : nullptr;
  if (!record) return kEditNotSupported;
  // Only a real run repairs. A dry run takes the plain recovery at the end, even with `repair`
  // set.
  if (repair && !run.dryRun) {
    std::vector<u64> written;
    const u8 status = RecoverDriveWithRepair(
        device, *record, [drive](tBYTES &area, u64 &copy) { return drive->BuildBootSector(area, copy); }, letter,
        &written, run.plan ? run.plan->signature : 0);
    if (run.plan) {
      // The repair reports bare sector numbers, so these entries have no contents and their kind
      // is derived from their position.
      for (u64 sector : written) {
        sPlannedSector s;
        s.sector = sector;
        // The first test keeps the subtraction from wrapping, and no end sector has to be computed
        // that could overflow. For a record at 2048 with 100 sectors, 2147 gives 99 and is inside,
        // while 2148 gives 100 and is not.
        const bool inside = sector >= record->StartSector() && sector - record->StartSector() < record->SectorCount();
        s.kind = sector == 0 ? eSectorKind::masterBootRecord
                 : inside    ? eSectorKind::bootSector
                             : eSectorKind::extendedBootRecord;
        run.plan->sectors.push_back(std::move(s));
      }
    }
    return status;
  }
  return RunEdit(device, run, [&](CKTableEditor &e) { return e.RecoverFound(*record, letter); });
}

u8 EditSetPartitionType(CKDevice &device, const sEditRun &run, u64 start, u8 fileSystem, u8 typeByte) {
  return RunEdit(device, run, [&](CKTableEditor &e) { return e.SetPartitionType(start, fileSystem, typeByte); });
}

u8 EditResizeExtended(CKDevice &device, const sEditRun &run, u64 newStart, u64 newSectors, bool skipAlignment) {
  return RunEdit(device, run,
                 [&](CKTableEditor &e) { return e.ResizeExtended(newStart, newSectors, skipAlignment); });
}

u8 EditSetActive(CKDevice &device, const sEditRun &run, u64 start) {
  return RunEdit(device, run, [&](CKTableEditor &e) { return e.SetActive(start); });
}

u8 EditDeletePartition(CKDevice &device, const sEditRun &run, u64 start) {
  return RunEdit(device, run, [&](CKTableEditor &e) { return e.DeletePartition(start); });
}

u8 EditDeleteExtended(CKDevice &device, const sEditRun &run, bool force) {
  return RunEdit(device, run, [&](CKTableEditor &e) { return e.DeleteExtended(force); });
}

int EditBackupPartitionInfo(CKDevice &device, const CKString &fileName) {
  // The editor's reason is dropped here; EditBackupPartitionSectors hands it to the caller.
  std::string why;
  return CKTableEditor(device).BackupPartitionInfo(fileName.ToUtf8(), why) ? 1 : 0;
}

int EditRestorePartitionInfo(CKDevice &device, const CKString &fileName) {
  std::string why;
  return CKTableEditor(device).RestorePartitionInfo(fileName.ToUtf8(), why) ? 1 : 0;
}

int EditBackupPartitionSectors(CKDevice &device, const CKString &fileName, std::vector<u64> &sectors, CKString &why) {
  CKTableEditor editor(device);
  std::string reason;
  // `sectors` is both input and output. The copy keeps the input stable while the editor fills the
  // caller's vector.
  const std::vector<u64> planned = sectors;
  const bool ok = editor.BackupPartitionInfo(fileName.ToUtf8(), reason, planned, &sectors);
  why = CKString::FromUtf8(reason);
  return ok ? 1 : 0;
}

int EditCheckBackupFile(CKDevice &device, const CKString &fileName, CKString &identity, int &sameDisk,
                        int &checksummed, u32 &records, CKString &why) {
  sBackupFile file;
  bool matches = false;
  std::string reason;
  CKTableEditor editor(device);
  editor.SetDryRun(true);
  const bool ok = editor.LoadBackup(fileName.ToUtf8(), file, matches, reason);
  // The outputs are set on failure too, from whatever `file` holds by then, so the return value
  // has to be checked first.
  why = CKString::FromUtf8(reason);
  identity = CKString::FromAnsi(file.header.identity);
  sameDisk = matches ? 1 : 0;
  checksummed = file.checksummed ? 1 : 0;
  records = u32(file.records.size());
  return ok ? 1 : 0;
}

u8 EditRestoreBackupFile(CKDevice &device, const sEditRun &run, const CKString &fileName, CKString &why) {
  sBackupFile file;
  bool matches = false;
  std::string reason;
  u8 status = kEditDone;
  // The result of RunEdit is ignored because the lambda returns the captured `status`, which
  // already holds the same value.
  RunEdit(device, run, [&](CKTableEditor &e) {
    if (!e.LoadBackup(fileName.ToUtf8(), file, matches, reason)) {
      status = kEditNotSupported;
    } else if (!e.RestoreBackup(file, reason)) {
      // Of the restore's failures only kEditNotReread keeps its code; the others merge into
      // kEditWriteFailed, and `why` carries the detail.
      status = e.RestoreStatus() == kEditNotReread ? kEditNotReread : kEditWriteFailed;
    }
    return status;
  });
  why = CKString::FromUtf8(reason);
  return status;
}
