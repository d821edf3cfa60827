#include "app/RecoverFlow.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "app/BackupFolder.h"
#include "app/ExtendedContainer.h"
#include "app/KernelNodes.h"
#include "app/LogView.h"
#include "app/MyEvents.h"
#include "app/RecoverOptions.h"
#include "app/ResultMessages.h"
#include "app/TreeView.h"
#include "kernel/core/Interfaces.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/filesystems/DriveInterfaces.h"

namespace {

constexpr const char16_t *kCaption = u"Tarnwell";

int Ask(CAppContext &ctx, const Text &text, eIcon icon, int defaultAnswer = baFailed) {
  sMessageBox box{text, kCaption, eButtons::yesNo, icon, true};
  box.defaultAnswer = defaultAnswer;
  return ctx.prompter.MessageBox(box);
}

void Tell(CAppContext &ctx, const Text &text, eIcon icon) {
  sMessageBox box{text, kCaption, eButtons::ok, icon, true};
  ctx.prompter.MessageBox(box);
}

// The system has set a disk up when its sector 0 carries the boot signature.
bool DiskInitialised(Device &device) {
  tBYTES sector;
  if (device.ReadSector(0, sector) != kErrSuccess || sector.Count() < 512) return false;
  return sector.Get(510) == 0x55 && sector.Get(511) == 0xAA;
}

Text DiskText(Device &device) {
  CKString s;
  device.GetModel(s);
  if (s.IsEmpty()) device.GetDisplayName(s);
  return FromK(s);
}

bool AskQuickFormatted(CAppContext &ctx) {
  const Text text =
      u"The Partition being recovered was supposedly Quick Formatted before deletion!\n\n"
      u"After recovering the partition it is most likely that you will NOT see ALL your files\n"
      u"and folders on the volume as it was before the Quick format was performed.\n"
      u"Before writing it back, you can browse the found partition in the tree and copy the files you need out "
      u"of it with Tarnwell (\"tarnwell cat DEV --found K PATH\" writes a found file's data)."
      u"\n\nAre you sure you want to recover the deleted partition?";
  return Ask(ctx, text, eIcon::question) == baYes;
}

bool AskNotInitialised(CAppContext &ctx, Device &device) {
  const Text text =
      u"The Disk " + DiskText(device) +
      u" has not been properly initialized by Operating System!\n\n"
      u"After partition is recovered, device itself might mot be accessible by Operating System.\n"
      u"We recommend you to initialize it first, before recovery happens, using either\n"
      u"[Computer Management] panel or [Fix MBR] command from the Tools menu.\n\n"
      u"Are you sure you want to proceed with recovery of deleted partition?";
  return Ask(ctx, text, eIcon::warning) == baYes;
}

// Saves the present partitioning. A failed backup stops the recovery unless the user
// then chooses to go on without one (the default is to stop).
bool Backup(CAppContext &ctx, Device &device, const sRecoverChoices &c, const std::string &stateFolder) {
  if (!c.backup || c.backupFile.size() <= 1) return true;
  const std::string path = ResolveBackupPath(c.backupFile, stateFolder);
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (device.BackupPartitionInfo(CKString::FromUtf8(path))) {
    ctx.log.LogInformation(u"Backup of MBR, Partition Table and Volume Boot Sectors " u" to the file [" + T(path) +
                           u"] completed successfully");
    Tell(ctx, BackupSavedText(path), eIcon::information);
    return true;
  }
  const Text failed =
      u"Unable to back up MBR, Partition Table and Volume Boot Sectors to the file [" + T(path) + u"]!";
  Tell(ctx, failed, eIcon::error);
  ctx.log.LogError(failed);
  if (Ask(ctx,
          u"The current partitioning information could not be saved.\n\n"
          u"Do you want to recover the partition without a backup?",
          eIcon::warning, baNo) != baYes) {
    ctx.log.LogInformation(u"Partition recovery process is cancelled");
    return false;
  }
  ctx.log.LogWarning(u"Confirmed recovery of the partition without a backup of the current partitioning.");
  return true;
}

enum class eContainer { none, created, declined };

// Creates the container the choices ask for; declined when it could not be made and
// the user chose not to go on with a primary partition.
eContainer CreateContainer(CAppContext &ctx, Device &device, Drive &drive, const sRecoverChoices &c) {
  if (!c.createExtended) return eContainer::none;
  const std::optional<sSectorArea> area = ComputeContainer(ContainerRequestFor(device, drive, c.useAllUnallocated));
  if (area) {
    const u8 code = device.RecoverPartition(area->start, area->sectors, fsExtended, sRecoverOptions{});
    if (code == kEditDone || code == kEditNotReread) {
      ctx.log.LogInformation(u"Extended partition (container) has been successfully created.");
      return eContainer::created;
    }
    ShowResult(ctx, code);
  } else {
    ctx.log.LogError(u"No unallocated area holds the whole partition and room for its extended boot record.");
  }
  if (Ask(ctx,
          u"Extended partition (container) cannot be created properly!\n"
          u"Your data partition will be recovered as of Primary type.\n\n"
          u"Do you want to continue with partition recovery?",
          eIcon::warning) != baYes)
    return eContainer::declined;
  ctx.log.LogWarning(
      u"Extended partition containing a logical drive cannot be created. Confirmed creation of Primary-type "
      u"partition instead.");
  return eContainer::none;
}

void AfterWritten(CAppContext &ctx, CFoundDriveNode &node, Device &device, Root *root, u32 bootIniMask, u8 code,
                  const sRecoverChoices &c, u8 letterIndex) {
  if (code == kEditDone) ctx.log.LogInformation(u"Partition has been successfully recovered!");
  else ShowResult(ctx, code);  // written, but the system did not take the new table in
  node.SetPopulated(true);
  Tell(ctx, u"Partition has been successfully recovered!\nDisk partitioning information will be re-scanned.",
       eIcon::information);
  if (letterIndex != kNoLetter) {
    const Text letter(1, c.letter);
    if (code == kEditDone)
      ctx.log.LogInformation(Format(u"Drive letter %c: is assigned to the recovered partition.", {letter}));
    else if (code == kEditLetterFailed)
      ctx.log.LogWarning(Format(u"Unable to assign the drive letter %c: to the recovered partition.", {letter}));
  }
  if (root) {
    u32 rewritten = 0;
    const u32 handled = root->FixBootIni(rewritten);
    if (handled != bootIniMask)
      ctx.log.LogWarning(
          u"Unable to correct the system file BOOT.INI properly!\n\nPlease check it manually to ensure the "
          u"system is bootable.");
    else if (rewritten != 0)
      ctx.log.LogInformation(
          u"The system file BOOT.INI has been corrected successfully to keep the system bootable!\n"
          u"Original file is renamed to BOOT.INI.000");
  }
  if (c.setActive) {
    const u8 active = device.SetActive(node.KernelObject()->GetStartSector());
    if (active != kEditDone && active != kEditNotReread)
      ctx.log.LogWarning(u"Unable to mark the recovered partition as an Active");
  }
}

}  // namespace

bool RecoverFoundDrive(CAppContext &ctx, CFoundDriveNode &node) {
  Drive &drive = *node.KernelObject();
  std::unique_ptr<Device> device(drive.GetDevice());
  if (!device) {
    ShowResult(ctx, kEditNotSupported);
    return false;
  }
  CRecoverDialog dialog(ctx.prompter, DefaultBackupFolder());
  dialog.Open(drive, DiskHasExtended(*device), device->IsGpt() != 0);
  if (!ctx.prompter.RecoverDialog(dialog)) return false;
  const sRecoverChoices c = RecoverChoices();
  if (auto *events = dynamic_cast<CMyEvents *>(&ctx.events)) events->SetAutomaticBootSectors(c.automatic);

  node.RefreshFoundState();
  if ((node.FoundFlags() & CFoundDriveNode::kQuickFormatSuspected) && !AskQuickFormatted(ctx)) return false;
  if (!DiskInitialised(*device) && !AskNotInitialised(ctx, *device)) return false;
  if (!Backup(ctx, *device, c, dialog.StateFolder())) return false;

  CRootNode *rootNode = ctx.tree.RootNode();
  Root *root = rootNode ? rootNode->KernelRoot() : nullptr;
  const u32 bootIniMask = root ? root->CheckBootIni() : 0;

  const eContainer container = CreateContainer(ctx, *device, drive, c);
  if (container == eContainer::declined) return false;

  const u8 letterIndex =
      c.assignLetter && c.letter >= u'A' && c.letter <= u'Z' ? u8(c.letter - u'A') : kNoLetter;
  const u8 code = device->RecoverDrive(&drive, true, letterIndex);
  if (EditWasWritten(code)) {
    AfterWritten(ctx, node, *device, root, bootIniMask, code, c, letterIndex);
    return true;
  }
  if (code == kEditCancelled) ctx.log.LogInformation(u"Partition recovery process is cancelled");
  ShowResult(ctx, code);
  if (container == eContainer::created && device->DeleteExtended(false) == kEditDone)
    ctx.log.LogInformation(
        u"Extended partition (container) has been deleted as long as partition recovery is cancelled");
  return container == eContainer::created;
}
