/*
 * Carries out the disk maintenance commands: deleting a partition, rewriting the boot record or
 * boot sectors, backing up and restoring the partitioning, and saving a hardware report. The disk
 * commands climb from the selected tree node to its device and stop with a warning when there is
 * none. Those that change a disk then check that the system is not using it, get the user's
 * consent, write, and refresh the view. Deletion and the MBR fix also go through BackUpBefore
 * ahead of the write. The hardware report needs no selection and runs on a worker thread.
 */
#include "app/MaintenanceCommands.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "app/BootSectorIO.h"
#include "app/KernelNodes.h"
#include "app/LogView.h"
#include "app/Operations.h"
#include "app/RecoverOptions.h"
#include "app/ResultMessages.h"
#include "app/TreeView.h"
#include "kernel/core/Interfaces.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/filesystems/DriveInterfaces.h"

namespace {

constexpr const char16_t *kCaption = u"Tarnwell";

void Warn(CAppContext &ctx, const Text &text) {
  sMessageBox box{text, u"Warning", eButtons::ok, eIcon::warning, true};
  ctx.prompter.MessageBox(box);
}

// Any answer but Yes counts as a refusal.
bool AskWarning(CAppContext &ctx, const Text &text) {
  sMessageBox box{text, u"Warning", eButtons::yesNo, eIcon::warning, true};
  return ctx.prompter.MessageBox(box) == baYes;
}

void Inform(CAppContext &ctx, const Text &text) {
  sMessageBox box{text, u"Information", eButtons::ok, eIcon::information, true};
  ctx.prompter.MessageBox(box);
}

// A failure the user must see: an error box and the same text in the log.
void Failed(CAppContext &ctx, const Text &text) {
  sMessageBox box{text, kCaption, eButtons::ok, eIcon::error, true};
  ctx.prompter.MessageBox(box);
  ctx.log.LogError(text);
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool FileExists(const std::string &path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Compares device and inode numbers rather than names, so a link or another spelling of the path
// still matches. A path that stat cannot read, such as a file not created yet, matches nothing.
bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Whether a file the command is about to write is one of the machine's devices (a disk
// file of this run, or a device node): writing it would destroy a disk.
bool IsDiskOfRun(CAppContext &ctx, const std::string &path) {
  CRootNode *root = ctx.tree.RootNode();
  Devices *devices = root ? root->KernelDevices() : nullptr;
  const u32 count = devices ? devices->GetCount() : 0;
  for (u32 i = 0; i < count; ++i) {
    // The pointer from GetDevice is owned here and released on each turn of the loop.
    std::unique_ptr<Device> device(devices->GetDevice(i));
    if (!device) continue;
    CKString name;
    device->GetSystemName(name);
    if (SameFile(name.ToUtf8(), path)) return true;
  }
  return false;
}

// What WalkUp met between the selected node and its device. Without a device the other two are
// null as well, so testing device first is enough to detect a selection outside any disk.
struct sWalk {
  CDeviceNode *device = nullptr;
  CDriveNode *drive = nullptr;  // the first drive node met
  CPartNode *part = nullptr;    // the first deletable partition node met
};

// Climbs the parent chain and keeps the drive and partition nearest to the selection. With
// deletableOnly, a partition that does not allow deletion is passed over and the climb goes on;
// without foundDrives, so are found drives. Only reaching a device node yields a result: the root,
// or the end of the chain, gives an empty one even if a drive was met on the way.
sWalk WalkUp(CNode *current, bool deletableOnly, bool foundDrives) {
  sWalk w;
  for (CNode *n = current; n; n = n->Parent()) {
    const int kind = n->Kind();
    if (kind == nkRoot) return sWalk{};
    if (kind == nkDevice) {
      w.device = static_cast<CDeviceNode *>(n);
      return w;
    }
    if (kind == nkDrive && !w.drive) {
      auto *drive = dynamic_cast<CDriveNode *>(n);
      if (drive && (foundDrives || !dynamic_cast<CFoundDriveNode *>(n))) w.drive = drive;
    }
    if (kind == nkPartition && !w.part) {
      auto *part = dynamic_cast<CPartNode *>(n);
      if (part && (!deletableOnly || part->AllowsDeleteInvalid())) w.part = part;
    }
  }
  return sWalk{};
}

}  // namespace

Text DiskName(CDeviceNode &node) { return node.ColumnText(0); }

// The system's use of a part of the disk (the whole disk for kNotSet): false, after
// telling the user, when it may not be changed.
bool RefuseWhenInUse(CAppContext &ctx, Device &device, u64 start, u64 sectors, bool deleting, const Text &disk) {
  // Returns true when the command may go on, the opposite of what the name suggests at a call
  // site: callers leave on false. CheckInUse supplies the reason that is shown to the user.
  CKString reason;
  const u8 usage = device.CheckInUse(start, sectors, reason);
  if (usage == Device::kUsageFree) return true;
  // The partition holding the running system has its own wording, but only for deletion; other
  // commands name the whole disk and give the reason.
  if (deleting && usage == Device::kUsageHoldsRoot)
    Warn(ctx, u"It is not allowed to delete partition where Operation System is located!");
  else if (deleting)
    Warn(ctx, u"It is not allowed to delete partition that is in use by the system!\n\n" + FromK(reason));
  else
    Warn(ctx, u"The disk " + disk + u" is in use by the system and is not changed:\n\n" + FromK(reason));
  return false;
}

// Saves the partitioning before a destructive write. True to go on (saved, or the user
// chose to go on without a backup); a failure stops unless the user says otherwise.
bool BackUpBefore(CAppContext &ctx, Device &device, const std::string &path, const Text &successEntry) {
  // There are three ways through: a saved backup returns true at once, while a declined overwrite
  // and a failed backup both fall to the question whether to go on without one.
  bool saved = false;
  if (FileExists(path) &&
      !AskWarning(ctx, u"Backup Partitioning Info file already exists.\n\nDo you want to overwrite it?")) {
    ctx.log.LogWarning(u"The backup file [" + T(path) + u"] was not overwritten.");
  } else {
    // The folder error is not examined, since a missing folder shows up as a failed backup just
    // below.
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // The disk check comes first and short-circuits, so a path that names one of the machine's
    // disks is never handed to the backup writer. It then counts as a failed backup.
    saved = !IsDiskOfRun(ctx, path) && device.BackupPartitionInfo(CKString::FromUtf8(path));
    if (saved) {
      ctx.log.LogInformation(successEntry);
      Inform(ctx, BackupSavedText(path));
      return true;
    }
    Failed(ctx, u"Unable to back up MBR, Partition Table and Volume Boot Sectors to the file [" + T(path) + u"]!");
  }
  sMessageBox box{u"The current partitioning information could not be saved.\n\n"
                  u"Do you want to continue without a backup?",
                  u"Warning", eButtons::yesNo, eIcon::warning, true};
  // No is the preselected answer, so going on without a backup takes a deliberate Yes.
  box.defaultAnswer = baNo;
  if (ctx.prompter.MessageBox(box) != baYes) return false;
  ctx.log.LogWarning(u"Confirmed continuing without a backup of the current partitioning.");
  return true;
}

namespace {

// A file in the backup folder, as a file dialog's first proposal.
Text InBackupFolder(const Text &name) {
  // Without a backup folder the bare file name is proposed.
  const std::string folder = DefaultBackupFolder();
  return folder.empty() ? name : T((std::filesystem::path(folder) / ToUtf8(name)).string());
}

// Shared by the backup and restore commands, so both use the same BKP filter; only saving asks
// before overwriting.
sFileDialog PartitioningDialog(const Text &title, const Text &initial, bool save) {
  sFileDialog d;
  d.title = title;
  d.initialName = initial;
  d.filterDescription = Format(u"%s (*.%s)", {u"Disk Partitioning Info", u"BKP"});
  d.filterPattern = Text(u"*.") + u"BKP";
  d.defaultExtension = u"BKP";
  d.askOverwrite = save;
  return d;
}

}  // namespace

void DeleteInvalidPartitionCommand(CAppContext &ctx, CNode *current, const std::function<void()> &refresh) {
  // Found drives are left out and only partitions that allow deletion count, so the selection must
  // lead to something that can really be deleted from this disk.
  const sWalk w = WalkUp(current, true, false);
  if (!w.device || (!w.drive && !w.part) || !w.device->KernelObject()) {
    Warn(ctx, u"Please select a partition to be deleted first!");
    return;
  }
  Device &device = *w.device->KernelObject();
  const Text disk = DiskName(*w.device);
  Text item;
  u64 start = 0, sectors = 0;
  bool extended = false;
  // A drive takes precedence when the climb met both. The choice fixes the range that is checked
  // for use and the start sector that is passed to the deletion.
  if (w.drive) {
    Drive &drive = *w.drive->KernelObject();
    item = FromK(drive.GetDisplayName());
    start = drive.GetStartSector();
    std::unique_ptr<Part> part(drive.GetPartition());
    // The partition's own length is preferred; the drive's figure serves only when no partition
    // object is returned.
    sectors = part ? part->GetSectorCount() : drive.GetPartitionSectors();
  } else {
    Part &part = *w.part->KernelObject();
    CKString kind;
    part.GetDescription(kind);
    item = FromK(kind);
    start = part.GetStartSector();
    sectors = part.GetSectorCount();
    // An extended partition is deleted by a call of its own, without a start sector, so its kind
    // has to be remembered until then.
    extended = part.GetFileSystem() == fsExtended;
  }
  if (!RefuseWhenInUse(ctx, device, start, sectors, true, disk)) return;
  if (!AskWarning(ctx, u"Existing partition  " + item + u"  on the disk " + disk +
                           u" will be deleted permanently!\n\nAre you sure you want to delete partition?"))
    return;
  ctx.log.LogWarning(u"Confirmed deleting  " + item + u"  partition on the disk: " + disk);
  // The path is worked out once so that the file written and the log entry name the same backup.
  const std::string backup = NumberedBackupPath(BackupFolder(), BackupModelText(device));
  // Runs after the confirmation and before the deletion; false means the user chose not to
  // continue unsaved, and the disk is left as it is.
  if (!BackUpBefore(ctx, device, backup,
                    u"Created partitioning info backup [" + T(backup) + u"]  for the disk: " + disk))
    return;
  // An ordinary partition is identified to the device by its start sector alone.
  const u8 code = extended ? device.DeleteExtended(false) : device.DeletePartition(start);
  if (!EditWasWritten(code)) {
    Warn(ctx, u"Unable to delete partition due to the system error!\n\nPlease use [Computer Management] panel to "
              u"delete it.");
    ctx.log.LogError(u"Unable to delete partition  " + item + u"  on the disk: " + disk + u" (" +
                     T(EditStatusMeaning(code)) + u")");
  } else {
    ctx.log.LogInformation(u"Successfully deleted partition  " + item + u"  on the disk: " + disk);
    // A code can mean that the change was written and still not be kEditDone; its message is then
    // shown before the success box.
    if (code != kEditDone) ShowResult(ctx, code);
    Inform(ctx, u"Partition has been successfully deleted.");
  }
  // Runs after a failed deletion too, but not after an early return, where nothing was attempted
  // on the disk.
  refresh();
}

void FixMbrCommand(CAppContext &ctx, CNode *current, const std::function<void()> &refresh) {
  const sWalk w = WalkUp(current, false, true);
  if (!w.device || !w.device->KernelObject()) {
    Warn(ctx, u"Please select a disk first to Fix MBR for!");
    return;
  }
  Device &device = *w.device->KernelObject();
  const Text disk = DiskName(*w.device);
  // kNotSet asks about the whole disk, because the boot record belongs to no single partition.
  if (!RefuseWhenInUse(ctx, device, kNotSet, 0, false, disk)) return;
  if (!AskWarning(ctx, u"Existing Master Boot Record (MBR) on the disk [" + disk +
                           u"] will be replaced with a typical one!\nAre you sure you want to Fix MBR?"))
    return;
  const std::string backup = NumberedBackupPath(BackupFolder(), BackupModelText(device));
  sMessageBox keep{u"Do you want to keep current disk partitioning after MBR fix?\n\n"
                   u"Click [Yes] keep current disk partitioning on the disk\n"
                   u"Click [No] to delete ALL volumes (including valid) on the disk\n"
                   u"Click [Cancel] to cancel Fix MBR command",
                   kCaption, eButtons::yesNoCancel, eIcon::question, true};
  // Yes keeps the partition table and No clears it, so No is not a way out here. Cancel, or any
  // other answer, ends the command before a backup is made or a sector written.
  const int answer = ctx.prompter.MessageBox(keep);
  if (answer != baYes && answer != baNo) return;
  const bool clearTable = answer == baNo;
  // Clearing the table is logged separately, so the log shows that the loss of all volumes was
  // confirmed as well as the fix itself.
  if (clearTable)
    ctx.log.LogWarning(u"Confirmed clearing the partition table (deleting all volumes) on the disk: " + disk);
  ctx.log.LogWarning(u"Confirmed fixing MBR (replacing with a typical one) for the disk: " + disk);
  // The backup is taken before anything is written, so the old table can come back.
  if (!BackUpBefore(ctx, device, backup,
                    u"Created partitioning info and MBR backup [" + T(backup) + u"]  for the disk: " + disk))
    return;
  const u8 code = device.FixMbr(true, clearTable, false, 0);
  if (!EditWasWritten(code)) {
    ShowResult(ctx, code, &device);
    // Codes without a status text get a log line here built from their meaning; for the others
    // this command adds none.
    if (EditStatusText(code).empty())
      ctx.log.LogError(u"Unable to fix MBR on the disk: " + disk + u" (" + T(EditStatusMeaning(code)) + u")");
  } else {
    ctx.log.LogInformation(u"Successfully fixed MBR (replaced with a typical one) on the disk: " + disk);
    if (code != kEditDone) ShowResult(ctx, code);
  }
  refresh();
}

void FixBootSectorCommand(CAppContext &ctx, CNode *current, const std::function<void()> &refresh) {
  // Unlike deletion, this accepts found drives, so the boot sector of a drive found by a scan can
  // be repaired as well.
  const sWalk w = WalkUp(current, false, true);
  if (!w.device || !w.drive || !w.device->KernelObject() || !w.drive->KernelObject()) {
    Warn(ctx, u"Please select a drive to be fixed first!");
    return;
  }
  Device &device = *w.device->KernelObject();
  Drive &drive = *w.drive->KernelObject();
  const Text disk = DiskName(*w.device);
  const Text name = FromK(drive.GetDisplayName());
  std::unique_ptr<Part> part(drive.GetPartition());
  // Only the drive's own range is checked, so another partition in use on the same disk does not
  // by itself block the repair.
  if (!RefuseWhenInUse(ctx, device, drive.GetStartSector(), part ? part->GetSectorCount() : drive.GetPartitionSectors(),
                       false, disk))
    return;
  // The dialog receives the sectors in state and leaves the user's choice in state.action; false
  // from it ends the command with nothing written.
  sBootSectorDialog state = ReadDriveBootSectors(drive);
  if (!ctx.prompter.BootSectorDialog(state)) return;
  // Points into state instead of copying, so state has to outlive the write below.
  const tBYTES *result = nullptr;
  switch (state.action) {
    case baUsePrimary: result = &state.primary; break;
    case baUseCopy: result = &state.copy; break;
    case baUseTemplate: result = &state.proposed; break;
    default: return;
  }
  // A boot sector has at least 512 bytes; a shorter choice, such as a copy that could not be read,
  // is refused before anything is written.
  if (result->Count() < 512) {
    Failed(ctx, u"Unable to recover boot sector of the drive " + name + u": the chosen boot sector is empty.");
    return;
  }
  // The chosen sector is the source for the whole repair, and hasCopy tells the writer whether the
  // drive has a second boot sector.
  const sBootWriteResult written = WriteDriveBootSectors(drive, *result, state.hasCopy);
  const u16 primaryError = written.primary, copyError = written.copy;
  Text failures;
  // Primary and copy report separately and 0 means no error. Both failures are joined into one
  // box, and success is logged only when neither failed.
  if (primaryError)
    failures += Format(u"Unable to recover %s Boot Sector. Error: %d", {u"Primary", DecU(primaryError)});
  if (copyError) {
    if (!failures.empty()) failures += u"\n";
    failures += Format(u"Unable to recover %s Boot Sector. Error: %d", {u"Copy of", DecU(copyError)});
  }
  if (!failures.empty()) Failed(ctx, failures);
  else ctx.log.LogInformation(u"Successfully fixed boot sector for the drive " + name + u" on the disk: " + disk);
  refresh();
}

void BackupPartitioningCommand(CAppContext &ctx, CNode *current) {
  const sWalk w = WalkUp(current, false, true);
  if (!w.device || !w.device->KernelObject()) {
    Warn(ctx, u"Please select a disk first to Backup Partitioning Info for!");
    return;
  }
  Device &device = *w.device->KernelObject();
  const Text disk = DiskName(*w.device);
  const std::string file = ctx.chooser.SaveFile(PartitioningDialog(
      u"Save Disk Partitioning Info", InBackupFolder(Format(u"%s Part Info.BKP", {BackupModelText(device)})), true));
  if (file.empty()) return;
  // A path naming one of the machine's disks is turned down before the backup starts and ends in
  // the same failure message as a backup that could not be written.
  if (!IsDiskOfRun(ctx, file) && device.BackupPartitionInfo(CKString::FromUtf8(file))) {
    ctx.log.LogInformation(u"Successfully completed backup of MBR, Partition Table and Volume Boot Sectors for the disk " +
                           disk + u" to the file [" + T(file) + u"]");
    Inform(ctx, BackupSavedText(file));
    return;
  }
  Failed(ctx, u"Unable to back up MBR, Partition Table and Volume Boot Sectors for the disk " + disk +
                  u" to the file [" + T(file) + u"]!");
}

void RestorePartitioningCommand(CAppContext &ctx, CNode *current, const std::function<void()> &refresh) {
  const sWalk w = WalkUp(current, false, true);
  if (!w.device || !w.device->KernelObject()) {
    Warn(ctx, u"Please select a disk first to Restore Partitioning Info for!");
    return;
  }
  Device &device = *w.device->KernelObject();
  const Text disk = DiskName(*w.device);
  const std::string file = ctx.chooser.OpenFile(PartitioningDialog(
      u"Restore Disk Partitioning Info", InBackupFolder(Format(u"%s Part Info.%s", {BackupModelText(device), u"BKP"})),
      false));
  // An empty name means no file was chosen. The use check and the confirmation come after this, so
  // the question can name the backup file.
  if (file.empty()) return;
  // The whole disk must be free, since a restore replaces the table and the volumes' boot sectors
  // together.
  if (!RefuseWhenInUse(ctx, device, kNotSet, 0, false, disk)) return;
  if (!AskWarning(ctx, u"Master Boot Record (MBR), Partition Table and Volume Boot Sectors on the disk\n" + disk +
                           u" will be restored from the backup file:\n\n\t" + T(file) +
                           u"\n\nExisting disk partitioning structure will be overwritten!\n\n\nAre you sure you "
                           u"want to continue?"))
    return;
  ctx.log.LogWarning(u"Confirmed restoring MBR, PT and Boot Sectors from the backup file " + T(file) +
                     u" for the disk: " + disk);
  if (device.RestorePartitionInfo(CKString::FromUtf8(file)))
    ctx.log.LogInformation(
        u"Successfully completed restoring of MBR, Partition Table and Volume Boot Sectors for the disk " + disk +
        u" from the backup file [" + T(file) + u"]");
  else
    Failed(ctx, u"Unable to restore MBR, Partition Table and Volume Boot Sectors for the disk " + disk +
                    u" from the backup file [" + T(file) + u"]!");
  // The view is refreshed after a failed restore as well, so that it is read again whatever the
  // attempt left behind.
  refresh();
}

void SaveHardwareInfoCommand(CAppContext &ctx) {
  sFileDialog d;
  d.title = u"Save a Hadware Information File";
  d.initialName = u"HW-INFO.XML";
  d.filterDescription = u"Log Files (*.XML)";
  d.filterPattern = u"*.XML";
  d.defaultExtension = u"XML";
  d.askOverwrite = true;
  const std::string file = ctx.chooser.SaveFile(d);
  if (file.empty()) return;
  // The file name is copied because this function returns while the worker may still run. The
  // context is held by reference and must outlive the worker.
  ctx.ops.StartWorker([&ctx, file] {
    // The report reads every device: no other command may change them meanwhile.
    COperationScope scope(ctx.ops, true);
    // When the scope cannot be taken the report is dropped without a message or log entry.
    if (!scope.Taken()) return;
    // The root is looked up on the worker once the scope is held, not when the command was given;
    // without one nothing is written.
    CRootNode *rootNode = ctx.tree.RootNode();
    Root *root = rootNode ? rootNode->KernelRoot() : nullptr;
    if (!root) return;
    if (root->WriteHardwareReport(CKString(u"Tarnwell"), CKString::FromUtf8(file)))
      ctx.log.LogInformation(u"Hardware information has been successfully saved to '" + T(file) + u"'");
    else
      ctx.log.LogError(u"Unable to save hardware information to '" + T(file) + u"'");
  });
}
