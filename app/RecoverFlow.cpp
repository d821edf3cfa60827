#include "app/RecoverFlow.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/BackupFolder.h"
#include "app/BootSectorCheck.h"
#include "app/KernelNodes.h"
#include "app/LogView.h"
#include "app/MyEvents.h"
#include "app/ResultMessages.h"
#include "app/TreeView.h"
#include "kernel/core/KNames.h"
#include "kernel/interfaces/FrontEnd.h"

namespace {

constexpr const char16_t *kCaption = u"Tarnwell";

struct Flow {
  const sRecoverRequest &request;
  Prompter &prompter;
  RecoverLog &log;
  Device &device;
  Drive &drive;
  sRecoverOutcome outcome;
  // Every sector the recovery may write, for the backup taken before it.
  std::vector<u64> mayWrite;

  int Ask(const Text &text, eIcon icon, eQuestion question, int defaultAnswer = baFailed) {
    return AskRecoverQuestion(prompter, text, icon, question, defaultAnswer);
  }
  void Tell(const Text &text, eIcon icon) { TellRecover(prompter, text, icon); }

  // The user's message for a status code, in a box and in the log; nothing for the
  // codes that show none. Code 9 is a warning, the others errors.
  void ShowResult(u8 code) { outcome.message = ShowRecoverStatus(prompter, log, device, code); }

  sRecoverOutcome &Stop(sRecoverOutcome::eEnd end, u8 status) {
    outcome.end = end;
    outcome.status = status;
    return outcome;
  }

  sRecoverOutcome Run();
  bool AskQuickFormatted();
  bool AskNotInitialised();
  bool MatchesDisk(u64 start);
  Text Plan(const std::optional<sSectorArea> &container, u64 start, bool &ok);
  bool Backup();
  bool MakeContainer(const std::optional<sSectorArea> &area, u8 plannedStatus);
  void AfterWritten(u32 bootIniMask, u8 code, u8 letterIndex);
};

Text DiskText(Device &device) {
  CKString s;
  device.GetModel(s);
  if (s.IsEmpty()) device.GetDisplayName(s);
  return FromK(s);
}

}  // namespace

// The system has set a disk up when its sector 0 carries the boot signature.
bool DiskInitialised(Device &device) {
  tBYTES sector;
  if (device.ReadSector(0, sector) != kErrSuccess || sector.Count() < 512) return false;
  return sector.Get(510) == 0x55 && sector.Get(511) == 0xAA;
}

Text QuickFormattedQuestion() {
  return
      u"The Partition being recovered was supposedly Quick Formatted before deletion!\n\n"
      u"After recovering the partition it is most likely that you will NOT see ALL your files\n"
      u"and folders on the volume as it was before the Quick format was performed.\n"
      u"Before writing it back, you can browse the found partition in the tree and copy the files you need out "
      u"of it with Tarnwell (\"tarnwell cat DEV --found K PATH\" writes a found file's data)."
      u"\n\nAre you sure you want to recover the deleted partition?";
}

Text NotInitialisedQuestion(Device &device) {
  return u"The Disk " + DiskText(device) +
      u" has not been properly initialized by Operating System!\n\n"
      u"After partition is recovered, device itself might mot be accessible by Operating System.\n"
      u"We recommend you to initialize it first, before recovery happens, using either\n"
      u"[Computer Management] panel or [Fix MBR] command from the Tools menu.\n\n"
      u"Are you sure you want to proceed with recovery of deleted partition?";
}

// Stored results may no longer describe the disk (or may be damaged): a sound boot
// sector at the found drive's start that places another volume than the drive's own
// parameters refuses the recovery, rather than being "repaired" from stored data.
Text FoundDriveMismatch(Device &device, Drive &drive, u64 start) {
  tBYTES proposed, onDisk;
  u64 copyAt = 0;
  if (!drive.BuildBootSector(proposed, copyAt) || proposed.Count() < 512) return Text();
  if (device.ReadSector(start, onDisk) != kErrSuccess || onDisk.Count() < 512) return Text();
  const u64 total = device.GetTotalSectors();
  if (start >= total || !IsValidBootSector(onDisk, total - start)) return Text();
  tBYTES rebuilt;
  for (u32 b = 0; b < 512; ++b) rebuilt.PushBack(proposed.Get(b));
  const sBootSectorFields disk = ParseBootSector(onDisk), stored = ParseBootSector(rebuilt);
  if (SameVolumeGeometry(disk, stored)) return Text();
  return T("The found partition at sector " + std::to_string(start) +
           " no longer matches the disk: its boot sector there describes a volume of " +
           std::to_string(disk.totalSectors) + " sectors, the scan results one of " +
           std::to_string(stored.totalSectors) +
           ".\n\nNothing was written. Scan the disk again and recover what the new scan finds.");
}

namespace {

bool Flow::AskQuickFormatted() { return Ask(QuickFormattedQuestion(), eIcon::question, eQuestion::proceed) == baYes; }

bool Flow::AskNotInitialised() { return Ask(NotInitialisedQuestion(device), eIcon::warning, eQuestion::proceed) == baYes; }

bool Flow::MatchesDisk(u64 start) {
  const Text text = FoundDriveMismatch(device, drive, start);
  if (text.empty()) return true;
  Tell(text, eIcon::error);
  log.Error(text);
  return false;
}

}  // namespace

// What the boot-sector check will do, for the plan: the automatic decision where it is
// clear cut, else the question that will come.
std::string PreviewBootSectors(Device &device, u64 start, const tBYTES &proposed, u64 copyAt, bool automatic) {
  const u32 sectors = u32(proposed.Count() / 512);
  if (sectors == 0 || sectors > 64) return "";
  tBYTES primary, copy, one;
  for (u32 i = 0; i < sectors; ++i) {
    if (device.ReadSector(start + i, one) != kErrSuccess || one.Count() < 512) return "the boot sectors cannot be read";
    for (u32 b = 0; b < 512; ++b) primary.PushBack(one.Get(b));
  }
  if (copyAt != 0) {
    if (device.ReadSector(start + copyAt, copy) != kErrSuccess || copy.Count() < 512)
      return "the boot-sector copy cannot be read";
  } else {
    copy = primary;
  }
  tBYTES result = proposed;
  const sBootSectorDialog state = AnalyseBootSectors(primary, copy, result);
  if (automatic) {
    const sBootDecision decision = DecideBootSectorsAutomatically(state, result);
    if (decision.decided) return decision.words;
  }
  return "they differ from the rebuilt one: you are asked what is written before the table";
}

namespace {

// The plan in words: the found partition, the sectors the table edit writes (the
// container's only when one is made: the partition then goes into it), the boot
// sectors and the backup. ok: false when the table edit cannot be made (its status is
// shown, and the outcome holds it).
Text Flow::Plan(const std::optional<sSectorArea> &container, u64 start, bool &ok) {
  sWritePlan plan;
  device.SetWritePlan(&plan, true);
  const u8 status = container ? device.RecoverPartition(container->start, container->sectors, fsExtended,
                                                         sRecoverOptions{})
                              : device.RecoverDrive(&drive, false, kNoLetter);
  device.SetWritePlan(nullptr, false);
  ok = status == kEditDone;
  outcome.status = status;
  if (!ok) return Text();
  std::string text = "Found partition: " + FileSystemName(drive.GetFileSystem()).ToUtf8() + ", start " +
                     std::to_string(start) + ", " + std::to_string(drive.GetPartitionSectors()) + " sectors\n";
  text += DescribeWritePlan(device, plan);
  mayWrite.clear();
  for (const sPlannedSector &s : plan.sectors) mayWrite.push_back(s.sector);
  // The logical drive's extended boot record goes in front of it inside the container
  // (at the container's start, else a track or a sector before the drive); the dry run
  // cannot see the container yet.
  if (container) {
    const u64 track = device.GetSectorsPerTrack();
    for (u64 s : {container->start, start - std::min(start, track), start - 1})
      if (s >= container->start && s < start) mayWrite.push_back(s);
  }
  if (container)
    text += "  extended partition (container) at " + std::to_string(container->start) + ", " +
            std::to_string(container->sectors) + " sectors; the found partition then goes into it as a logical drive\n";
  tBYTES proposed;
  u64 copyAt = 0;
  if (drive.BuildBootSector(proposed, copyAt)) {
    for (u64 s = 0; s < proposed.Count() / 512; ++s) mayWrite.push_back(start + s);
    if (copyAt != 0) mayWrite.push_back(start + copyAt);
    const std::string boot = PreviewBootSectors(device, start, proposed, copyAt, request.choices.automatic);
    if (!boot.empty()) text += "  boot sectors at " + std::to_string(start) + ": " + boot + "\n";
  }
  if (request.choices.backup && request.choices.backupFile.size() > 1)
    text += "The present partitioning is saved to " +
            ResolveBackupPath(request.choices.backupFile, request.stateFolder) + " first.\n";
  return T(text);
}

bool Flow::Backup() {
  return BackupBeforeWrites(device, request.choices, request.stateFolder, mayWrite, prompter, log, outcome.backup);
}

}  // namespace

// Saves the present partitioning. A failed backup stops the recovery unless the user
// then chooses to go on without one (the default is to stop).
bool BackupBeforeWrites(Device &device, const sRecoverChoices &c, const std::string &stateFolder,
                        const std::vector<u64> &mayWrite, Prompter &prompter, RecoverLog &log, std::string &made) {
  if (!c.backup || c.backupFile.size() <= 1) return true;
  const std::string path = ResolveBackupPath(c.backupFile, stateFolder);
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::vector<u64> held = mayWrite;
  CKString why;
  if (device.BackupPartitionSectors(CKString::FromUtf8(path), held, why)) {
    log.Information(u"Backup of MBR, Partition Table and Volume Boot Sectors " u" to the file [" + T(path) +
                    u"] completed successfully");
    TellRecover(prompter, BackupSavedText(path), eIcon::information);
    made = path;
    return true;
  }
  const Text failed = u"Unable to back up MBR, Partition Table and Volume Boot Sectors to the file [" + T(path) + u"]!";
  TellRecover(prompter, failed, eIcon::error);
  log.Error(failed);
  if (AskRecoverQuestion(prompter,
                         u"The current partitioning information could not be saved.\n\n"
                         u"Do you want to recover the partition without a backup?",
                         eIcon::warning, eQuestion::fallback, baNo) != baYes) {
    log.Information(u"Partition recovery process is cancelled");
    return false;
  }
  log.Warning(u"Confirmed recovery of the partition without a backup of the current partitioning.");
  return true;
}

namespace {

// Creates the container the choices ask for (area: where; plannedStatus: the dry run's
// answer when there is none to make); false when it could not be made and the user
// chose not to go on with a primary partition.
bool Flow::MakeContainer(const std::optional<sSectorArea> &area, u8 plannedStatus) {
  u8 code = plannedStatus;
  if (area && code == kEditDone) {
    code = device.RecoverPartition(area->start, area->sectors, fsExtended, sRecoverOptions{});
    if (code == kEditDone || code == kEditNotReread) {
      log.Information(u"Extended partition (container) has been successfully created.");
      outcome.container = area;
      outcome.tableChanged = true;
      return true;
    }
  }
  if (area) ShowResult(code);
  else log.Error(u"No unallocated area holds the whole partition and room for its extended boot record.");
  outcome.status = area ? code : u8(kEditOverlaps);
  if (Ask(u"Extended partition (container) cannot be created properly!\n"
          u"Your data partition will be recovered as of Primary type.\n\n"
          u"Do you want to continue with partition recovery?",
          eIcon::warning, eQuestion::fallback) != baYes)
    return false;
  log.Warning(
      u"Extended partition containing a logical drive cannot be created. Confirmed creation of Primary-type "
      u"partition instead.");
  return true;
}

void Flow::AfterWritten(u32 bootIniMask, u8 code, u8 letterIndex) {
  const sRecoverChoices &c = request.choices;
  if (code == kEditDone) log.Information(u"Partition has been successfully recovered!");
  else ShowResult(code);  // written, but the system did not take the new table in
  Tell(u"Partition has been successfully recovered!\nDisk partitioning information will be re-scanned.",
       eIcon::information);
  if (letterIndex != kNoLetter) {
    const Text letter(1, c.letter);
    if (code == kEditDone)
      log.Information(Format(u"Drive letter %c: is assigned to the recovered partition.", {letter}));
    else if (code == kEditLetterFailed)
      log.Warning(Format(u"Unable to assign the drive letter %c: to the recovered partition.", {letter}));
  }
  if (request.root) {
    u32 rewritten = 0;
    const u32 handled = request.root->FixBootIni(rewritten);
    if (handled != bootIniMask)
      log.Warning(
          u"Unable to correct the system file BOOT.INI properly!\n\nPlease check it manually to ensure the "
          u"system is bootable.");
    else if (rewritten != 0)
      log.Information(
          u"The system file BOOT.INI has been corrected successfully to keep the system bootable!\n"
          u"Original file is renamed to BOOT.INI.000");
  }
}

sRecoverOutcome Flow::Run() {
  const sRecoverChoices &c = request.choices;
  std::unique_ptr<Part> part(drive.GetPartition());
  const u64 start = part ? part->GetStartSector() : drive.GetStartSector();
  if (request.quickFormatSuspected && !AskQuickFormatted()) return Stop(sRecoverOutcome::eEnd::declined, kEditCancelled);
  if (!DiskInitialised(device) && !AskNotInitialised()) return Stop(sRecoverOutcome::eEnd::declined, kEditCancelled);
  if (!MatchesDisk(start)) return Stop(sRecoverOutcome::eEnd::failed, kEditNotAligned);

  // The container, when one is asked for and can be placed; a dry run then says whether
  // it can be made (its failure is handled as the real one's would be, below).
  std::optional<sSectorArea> area;
  if (c.createExtended) area = ComputeContainer(ContainerRequestFor(device, drive, c.useAllUnallocated));
  bool planned = false;
  Text plan = Plan(area, start, planned);
  u8 containerStatus = kEditDone;
  if (!planned && area) {
    // The container cannot be made: the partition may still go in as a primary one.
    containerStatus = outcome.status;
    if (!MakeContainer(area, containerStatus)) return Stop(sRecoverOutcome::eEnd::failed, outcome.status);
    area.reset();
    plan = Plan(area, start, planned);
  } else if (c.createExtended && !area) {
    if (!MakeContainer(area, kEditOverlaps)) return Stop(sRecoverOutcome::eEnd::failed, outcome.status);
  }
  if (!planned) {
    ShowResult(outcome.status);
    return Stop(sRecoverOutcome::eEnd::failed, outcome.status);
  }
  if (!prompter.ConfirmWrites(plan)) {
    log.Information(u"Partition recovery process is cancelled");
    return Stop(sRecoverOutcome::eEnd::declined, kEditCancelled);
  }
  if (!Backup()) return Stop(sRecoverOutcome::eEnd::declined, kEditCancelled);

  const u32 bootIniMask = request.root ? request.root->CheckBootIni() : 0;
  if (area && !MakeContainer(area, kEditDone)) return Stop(sRecoverOutcome::eEnd::failed, outcome.status);

  const u8 letterIndex = c.assignLetter && c.letter >= u'A' && c.letter <= u'Z' ? u8(c.letter - u'A') : kNoLetter;
  // The found drive offers a boot area rebuilt from its parameters when it can; its boot
  // sectors are then checked (and repaired as decided) before the table is written.
  tBYTES proposed;
  u64 copyAt = 0;
  const bool repair = drive.BuildBootSector(proposed, copyAt);
  if (!repair) log.Information(u"The boot sectors are taken as they are (this volume proposes no rebuilt one).");
  sWritePlan done;
  device.SetWritePlan(&done, false);
  const u8 code = device.RecoverDrive(&drive, repair, letterIndex);
  device.SetWritePlan(nullptr, false);
  for (const sPlannedSector &s : done.sectors) outcome.written.push_back(s.sector);
  if (EditWasWritten(code)) {
    outcome.tableChanged = true;
    AfterWritten(bootIniMask, code, letterIndex);
    if (c.setActive) {
      outcome.activeStatus = device.SetActive(start);
      if (outcome.activeStatus != kEditDone && outcome.activeStatus != kEditNotReread)
        log.Warning(u"Unable to mark the recovered partition as an Active");
    }
    return Stop(sRecoverOutcome::eEnd::written, code);
  }
  if (code == kEditCancelled) log.Information(u"Partition recovery process is cancelled");
  ShowResult(code);
  if (outcome.container && device.DeleteExtended(false) == kEditDone)
    log.Information(u"Extended partition (container) has been deleted as long as partition recovery is cancelled");
  return Stop(code == kEditCancelled ? sRecoverOutcome::eEnd::declined : sRecoverOutcome::eEnd::failed, code);
}

class WindowLog : public RecoverLog {
public:
  explicit WindowLog(CLogView &log) : log_(log) {}
  void Information(const Text &text) override { log_.LogInformation(text); }
  void Warning(const Text &text) override { log_.LogWarning(text); }
  void Error(const Text &text) override { log_.LogError(text); }

private:
  CLogView &log_;
};

}  // namespace

int AskRecoverQuestion(Prompter &prompter, const Text &text, eIcon icon, eQuestion question, int defaultAnswer) {
  sMessageBox box{text, kCaption, eButtons::yesNo, icon, true};
  box.defaultAnswer = defaultAnswer;
  box.question = question;
  return prompter.MessageBox(box);
}

void TellRecover(Prompter &prompter, const Text &text, eIcon icon) {
  sMessageBox box{text, kCaption, eButtons::ok, icon, true};
  prompter.MessageBox(box);
}

std::string ShowRecoverStatus(Prompter &prompter, RecoverLog &log, Device &device, u8 code) {
  const std::string words = EditRecoverStatusText(code, device.IsGpt() != 0);
  if (words.empty()) return {};
  const std::string message = WithDeviceWriteFailure(words, code, device);
  const Text text = T(message);
  const bool warning = code == kEditNotReread;
  sMessageBox box{text, kCaption, eButtons::ok, warning ? eIcon::warning : eIcon::error, true};
  prompter.MessageBox(box);
  if (warning) log.Warning(text);
  else log.Error(text);
  return message;
}

std::unique_ptr<RecoverLog> WindowRecoverLog(CLogView &log) { return std::make_unique<WindowLog>(log); }

sRecoverOutcome RunRecover(const sRecoverRequest &request, Prompter &prompter, RecoverLog &log) {
  if (!request.device || !request.drive) {
    sRecoverOutcome failed;
    failed.end = sRecoverOutcome::eEnd::failed;
    failed.status = kEditNotSupported;
    return failed;
  }
  Flow flow{request, prompter, log, *request.device, *request.drive, {}, {}};
  return flow.Run();
}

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
  if (auto *events = dynamic_cast<CMyEvents *>(&ctx.events)) events->SetAutomaticBootSectors(RecoverChoices().automatic);

  node.RefreshFoundState();
  sRecoverRequest request;
  request.device = device.get();
  request.drive = &drive;
  request.choices = RecoverChoices();
  request.quickFormatSuspected = (node.FoundFlags() & CFoundDriveNode::kQuickFormatSuspected) != 0;
  CRootNode *rootNode = ctx.tree.RootNode();
  request.root = rootNode ? rootNode->KernelRoot() : nullptr;
  request.stateFolder = dialog.StateFolder();
  WindowLog log(ctx.log);
  const sRecoverOutcome outcome = RunRecover(request, ctx.prompter, log);
  if (outcome.end == sRecoverOutcome::eEnd::written) node.SetPopulated(true);
  return outcome.tableChanged;
}
