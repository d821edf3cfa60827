/*
 * Takes several found volumes of one disk from selection to a checked partition table.
 * RunRecoverSeveral() puts a request into a Several, whose Plan() asks its questions, lets
 * Gather() describe the disk for PlanLayout(), shows Words(), saves the sectors at stake, then
 * calls Write() and TableHoldsPlan(). That order matters: the sector list built for the
 * confirmation is the one saved, and the save must precede the first write. A failure after a
 * change to the table leads to Undo(). PlanRecoverSeveral() stops after the layout, and
 * RecoverFoundDrives() uses it to decide whether a single selection needs this route at all.
 */
#include "app/RecoverSeveral.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/BackupFolder.h"
#include "app/EntryLength.h"
#include "app/KernelNodes.h"
#include "app/LogicalEvidence.h"
#include "app/MyEvents.h"
#include "app/ResultMessages.h"
#include "app/TreeView.h"
#include "kernel/core/KNames.h"
#include "kernel/interfaces/FrontEnd.h"

namespace {

constexpr const char16_t *kCaption = u"Tarnwell";
// The state of one run, shared by its steps through outcome, layout and undo. The first four
// members are references, so the caller's request, prompter, log and device must outlive it. It is
// an aggregate filled by position in the two functions that create it, so a change in the order of
// the members has to be made there too.
struct Several {
  const sRecoverSeveralRequest &request;
  Prompter &prompter;
  RecoverLog &log;
  Device &device;
  sRecoverSeveralOutcome outcome;
  sLayoutRequest layout;
  std::string undo;  // a file of the sectors before the writes, when no backup was asked for

  int Ask(const Text &text, eIcon icon, eQuestion question) { return AskRecoverQuestion(prompter, text, icon, question); }
  void Tell(const Text &text, eIcon icon) { TellRecover(prompter, text, icon); }
  void ShowResult(u8 code) { outcome.message = ShowRecoverStatus(prompter, log, device, code); }
  // Sets the end and status but does not leave Plan(); the caller returns outcome itself.
  void Refuse(u8 status, const std::string &why) {
    const Text text = T(why);
    Tell(text, eIcon::error);
    log.Error(text);
    outcome.end = sRecoverOutcome::eEnd::failed;
    outcome.status = status;
  }
  // Plan volumes carry the found index instead of a pointer, and the two request lists are matched
  // by position. With indexes {4, 7}, index 7 gives drives[1]; an index that was not requested
  // gives null, which callers must check.
  Drive *DriveOf(u32 index) const {
    for (size_t i = 0; i < request.indexes.size() && i < request.drives.size(); ++i)
      if (request.indexes[i] == index) return request.drives[i];
    return nullptr;
  }

  bool Gather(sLayoutRequest &r);
  std::string Words(std::vector<u64> &mayWrite);
  u8 Write();
  bool TableHoldsPlan();
  void Undo();
  void KeepUndo(const std::vector<u64> &mayWrite);
  // Wraps Plan() so that the temporary undo file goes away on each of its return paths. Undo()
  // empties the name when a restore failed, and the file then stays on disk for a later manual
  // restore.
  sRecoverSeveralOutcome Run() {
    sRecoverSeveralOutcome out = Plan();
    if (!undo.empty()) {
      std::error_code ec;
      std::filesystem::remove(undo, ec);
    }
    return out;
  }
  sRecoverSeveralOutcome Plan();
};

// Without a backup file, the sectors the plan may write are still kept until it is done,
// so that a failure part-way can be taken back.
void Several::KeepUndo(const std::vector<u64> &mayWrite) {
  // Each failure here just returns with undo empty, and the recovery goes on without the file.
  // Undo() then has no sectors to put back and can do no more than delete a container it made.
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  char name[] = "tarnwell-undo-XXXXXX";
  const std::string pattern = (folder / name).string();
  // mkstemp replaces the six X characters in place, so it needs a writable buffer with a closing
  // zero, which is why the path is copied into a vector.
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const int fd = mkstemp(path.data());
  if (fd < 0) return;
  // mkstemp has created the file and thereby reserved the name. The descriptor is not needed,
  // because the backup call takes a path.
  close(fd);
  std::vector<u64> held = mayWrite;
  CKString why;
  // undo is set after the backup has succeeded, so a name that is not empty stands for a complete
  // file. A file from a failed backup is removed at once.
  if (device.BackupPartitionSectors(CKString::FromUtf8(path.data()), held, why)) undo = path.data();
  else std::filesystem::remove(path.data(), ec);
}

// Describes the disk for PlanLayout(): what stands in the table, where space is free, which
// volumes are to be written and which other found areas exist. It writes nothing to the disk. On
// false, outcome.plan already holds the status and refusal that Plan() reports.
bool Several::Gather(sLayoutRequest &r) {
  r.sectorsPerTrack = device.GetSectorsPerTrack();
  r.useAllUnallocated = request.choices.useAllUnallocated;
  r.guidTable = device.IsGpt() != 0;
  sSectorArea extended;
  // The table is walked twice. The extended partition must be known before free areas are judged,
  // and it may come later in the list than a free area inside it.
  for (u32 i = 0, n = device.GetPartitionCount(pfInTable); i < n; ++i) {
    std::unique_ptr<Part> p(device.GetPartition(i, pfInTable));
    if (!p || p->GetFileSystem() == fsUnallocated) continue;
    sStandingPartition s{p->GetStartSector(), p->GetSectorCount(), p->IsPrimary() != 0,
                         p->GetFileSystem() == fsExtended, p->GetTableSector()};
    // Just the primary extended entry is the container; an extended entry that is not primary is
    // still listed as standing but does not set the area.
    if (s.extended && s.primary) extended = {s.start, s.sectors};
    r.standing.push_back(s);
  }
  for (u32 i = 0, n = device.GetPartitionCount(pfInTable); i < n; ++i) {
    std::unique_ptr<Part> p(device.GetPartition(i, pfInTable));
    if (!p || p->GetFileSystem() != fsUnallocated) continue;
    const sSectorArea a{p->GetStartSector(), p->GetSectorCount()};
    // The extended partition's own free space is not where a container can go.
    if (extended.sectors && a.start >= extended.start && a.End() <= extended.End()) continue;
    r.unallocated.push_back(a);
  }
  std::vector<sSectorSpan> found;
  device.GetFoundAreas(found);
  for (size_t i = 0; i < request.drives.size() && i < request.indexes.size(); ++i) {
    Drive &drive = *request.drives[i];
    std::unique_ptr<Part> part(drive.GetPartition());
    sPlanVolume v;
    v.index = request.indexes[i];
    // Where the drive has a partition object, its start and length take precedence over the
    // drive's own figures.
    v.start = part ? part->GetStartSector() : drive.GetStartSector();
    v.sectors = part ? part->GetSectorCount() : drive.GetPartitionSectors();
    v.hiddenSectors = drive.GetHiddenSectors();
    v.fileSystem = FileSystemName(drive.GetFileSystem()).ToUtf8();
    // The order of the tests keeps the unsigned subtraction from wrapping: the length is known to
    // fit before it is taken from the total. On a disk of 1000 sectors, a volume of 100 passes at
    // start 900 (900 > 900 is false) and is refused at 901.
    if (v.sectors == 0 || v.sectors > device.GetTotalSectors() || v.start > device.GetTotalSectors() - v.sectors) {
      outcome.plan.status = kEditOutOfDisk;
      outcome.plan.refusal = "Found partition " + VolumeWords(v) + " lies outside this disk. Nothing was written.";
      return false;
    }
    // The sectors read from the disk must still agree with the found drive before its start is
    // used in a plan.
    const Text mismatch = FoundDriveMismatch(device, drive, v.start);
    if (!mismatch.empty()) {
      outcome.plan.status = kEditNotAligned;
      outcome.plan.refusal = ToUtf8(mismatch);
      return false;
    }
    v.recordDistance = RecordInFront(device, v.start, v.sectors, v.hiddenSectors);
    r.volumes.push_back(v);
  }
  for (const sSectorSpan &f : found) {
    bool planned = false;
    // Two areas overlap when each starts before the other ends, the end being the first sector
    // after the area. For a volume from 100 with end 200, a found area starting at 199 overlaps
    // and one starting at 200 does not. Found areas that overlap a chosen volume are left out, so
    // the planner gets just the others.
    for (const sPlanVolume &v : r.volumes) planned = planned || (f.start < v.End() && v.start < f.End());
    if (!planned) r.otherFound.push_back({f.start, f.count});
  }
  return true;
}

// The plan in words, and every sector it may write (for the backup).
std::string Several::Words(std::vector<u64> &mayWrite) {
  const sLayoutPlan &plan = outcome.plan;
  std::string text = "Found partitions to write back into the partition table, in one plan:\n";
  for (const sPlanVolume &v : plan.volumes) {
    text += "  " + VolumeWords(v) + (v.logical ? ": logical drive" : ": primary partition") + "\n";
    // The length its entry gets, where the disk's layout shows the original partition's.
    if (Drive *drive = DriveOf(v.index)) {
      const std::string why = DescribeEntryLength(ChooseEntryLength(device, *drive, request.choices.keepVolumeSize));
      if (!why.empty()) text += "  " + why;
    }
  }
  for (const sPlanVolume &v : plan.present) text += "  " + VolumeWords(v) + ": already in the table, left as it is\n";
  const std::string range = " at " + std::to_string(plan.extended.start) + ", " +
                            std::to_string(plan.extended.sectors) + " sectors";
  switch (plan.container) {
    case sLayoutPlan::eContainer::made: text += "  a new extended partition (container)" + range + " holds the logical drives\n"; break;
    case sLayoutPlan::eContainer::grown: text += "  the extended partition grows to" + range + " to take them in\n"; break;
    case sLayoutPlan::eContainer::standing: text += "  the logical drives go into the disk's extended partition\n"; break;
    case sLayoutPlan::eContainer::none: break;
  }
  text += "Sectors written: the master boot record (0)";
  mayWrite.push_back(0);
  if (plan.container != sLayoutPlan::eContainer::none) {
    text += ", an extended boot record in front of each logical drive";
    mayWrite.push_back(plan.extended.start);
    // Where the records go inside the free space in front of each drive.
    for (const sPlanVolume &v : plan.volumes) {
      if (!v.logical) continue;
      // The chain's planner looks up to 4096 sectors below a drive for a free one, past
      // the partition in front of it.
      u64 previous = plan.extended.start;
      for (const sStandingPartition &p : layout.standing)
        if (!p.extended && p.End() <= v.start) previous = std::max(previous, p.End());
      for (const sPlanVolume &o : plan.volumes)
        if (o.End() <= v.start) previous = std::max(previous, o.End());
      // Lower bound of the boot-record search, clamped twice. With start 1000000 and 63 sectors
      // per track, reach is 4159 and the sectors 995841 to 999999 are listed; if a partition in
      // front ends at 998000, the list starts there. The std::min keeps a start below reach from
      // wrapping under zero.
      const u64 reach = 4096 + device.GetSectorsPerTrack();
      for (u64 s = std::max(previous, v.start - std::min(v.start, reach)); s < v.start; ++s) mayWrite.push_back(s);
    }
    // The standing chain is written again.
    for (const sStandingPartition &p : layout.standing)
      if (p.tableSector != 0) mayWrite.push_back(p.tableSector);
  }
  text += ", and the boot sectors of each volume where they need repair.\n";
  for (const sPlanVolume &v : plan.volumes) {
    Drive *drive = DriveOf(v.index);
    tBYTES proposed;
    u64 copyAt = 0;
    // A drive for which no boot sector can be built adds neither sectors nor a preview line.
    if (!drive || !drive->BuildBootSector(proposed, copyAt)) continue;
    // The proposal is counted in sectors of 512 bytes: 1024 bytes give the volume's first two
    // sectors. copyAt is an offset from the volume's start, and 0 means there is no copy to list.
    for (u64 s = 0; s < proposed.Count() / 512; ++s) mayWrite.push_back(v.start + s);
    if (copyAt != 0) mayWrite.push_back(v.start + copyAt);
    const std::string boot = PreviewBootSectors(device, v.start, proposed, copyAt, request.choices.automatic);
    if (!boot.empty()) text += "  boot sectors of #" + std::to_string(v.index) + ": " + boot + "\n";
  }
  if (request.choices.backup && request.choices.backupFile.size() > 1)
    text += "The present partitioning is saved to " +
            ResolveBackupPath(request.choices.backupFile, request.stateFolder) + " first.\n";
  // std::unique drops equal neighbours only, so the list has to be sorted first. Duplicates are
  // expected, for instance when the search ranges of two logical drives overlap.
  std::sort(mayWrite.begin(), mayWrite.end());
  mayWrite.erase(std::unique(mayWrite.begin(), mayWrite.end()), mayWrite.end());
  return text;
}

// The extended partition first (made or grown), then every volume in start order, each
// with its boot-sector check; the first failure stops.
u8 Several::Write() {
  const sLayoutPlan &plan = outcome.plan;
  // Collects the sectors the device writes. The device holds a pointer to this local, so it must
  // be detached before the function returns; that is why the loop below leaves by break and not by
  // return.
  sWritePlan done;
  device.SetWritePlan(&done, false);
  u8 code = kEditDone;
  if (plan.container == sLayoutPlan::eContainer::made)
    code = device.RecoverPartition(plan.extended.start, plan.extended.sectors, fsExtended, sRecoverOptions{});
  else if (plan.container == sLayoutPlan::eContainer::grown)
    code = device.ResizeExtended(plan.extended.start, plan.extended.sectors, true);
  // With no container to make or grow, code is still kEditDone from its start value, and the
  // volumes follow directly.
  if (EditWasWritten(code)) {
    outcome.tableChanged = true;
    if (plan.container == sLayoutPlan::eContainer::made)
      log.Information(u"Extended partition (container) has been successfully created.");
    else if (plan.container == sLayoutPlan::eContainer::grown)
      log.Information(T("The extended partition now spans " + std::to_string(plan.extended.start) + " to " +
                        std::to_string(plan.extended.End() - 1) + "."));
    for (const sPlanVolume &v : plan.volumes) {
      Drive *drive = DriveOf(v.index);
      tBYTES proposed;
      u64 copyAt = 0;
      // Just the answer matters here: it tells RecoverDrive whether to repair the boot sectors.
      // The proposed bytes were used for the preview in Words().
      const bool repair = drive && drive->BuildBootSector(proposed, copyAt);
      if (!drive) {
        code = kEditNotSupported;
        break;
      }
      // The entry gets the length the disk's layout shows (--volume-size: the volume's),
      // chosen as the kernel chooses it now that the entries before it stand.
      const sEntryLength length = ChooseEntryLength(device, *drive, request.choices.keepVolumeSize);
      code = device.RecoverDrive(drive, repair, kNoLetter, length.RecoverArgument());
      if (!EditWasWritten(code)) break;
      // Recorded once the entry is written, because TableHoldsPlan() must look for this length,
      // which can differ from the volume's own.
      outcome.entrySectors[v.index] = length.entrySectors;
      outcome.tableChanged = true;
      log.Information(T("Found partition " + VolumeWords(v) + " is back in the partition table as a " +
                        (v.logical ? "logical drive." : "primary partition.")));
    }
  }
  device.SetWritePlan(nullptr, false);
  // Copied after a failure too, so the outcome lists what was written up to the point where the
  // plan stopped.
  for (const sPlannedSector &s : done.sectors) outcome.written.push_back(s.sector);
  return code;
}

// Read back: the table must now hold every planned partition where it was planned.
bool Several::TableHoldsPlan() {
  std::vector<std::pair<u64, u64>> held;
  // Without a new or grown container there is no extended area to verify, so the answer starts as
  // true. Otherwise one extended entry must match the planned start and length exactly.
  bool extendedHeld = outcome.plan.container == sLayoutPlan::eContainer::none ||
                      outcome.plan.container == sLayoutPlan::eContainer::standing;
  for (u32 i = 0, n = device.GetPartitionCount(pfInTable); i < n; ++i) {
    std::unique_ptr<Part> p(device.GetPartition(i, pfInTable));
    if (!p || p->GetFileSystem() == fsUnallocated) continue;
    if (p->GetFileSystem() == fsExtended)
      extendedHeld = extendedHeld || (p->GetStartSector() == outcome.plan.extended.start &&
                                      p->GetSectorCount() == outcome.plan.extended.sectors);
    else
      held.push_back({p->GetStartSector(), p->GetSectorCount()});
  }
  for (const sPlanVolume &v : outcome.plan.volumes) {
    const auto chosen = outcome.entrySectors.find(v.index);
    // The length given to the entry counts before the volume's. If a volume of 1000 sectors got an
    // entry of 1008, the search is for its start with 1008; a missing or zero record falls back to
    // 1000.
    const u64 sectors = chosen != outcome.entrySectors.end() && chosen->second ? chosen->second : v.sectors;
    if (std::find(held.begin(), held.end(), std::make_pair(v.start, sectors)) == held.end()) {
      log.Error(T("After the writes the partition table does not hold found partition " + VolumeWords(v) + "."));
      return false;
    }
  }
  return extendedHeld;
}

// A plan that failed part-way is taken back whole: the backup holds every sector it
// could have written. Without one, a new container that holds nothing is removed.
void Several::Undo() {
  // The user's backup is preferred; the temporary file serves when there is none. This is a
  // reference and may name undo itself, so the error text below has to be built before undo is
  // cleared.
  const std::string &file = outcome.backup.empty() ? undo : outcome.backup;
  if (!file.empty()) {
    CKString why;
    const u8 back = device.RestoreBackupFile(CKString::FromUtf8(file), why);
    if (EditWasWritten(back)) {
      outcome.restored = true;
      log.Information(T("The partitioning was put back as it was before the recovery."));
      return;
    }
    log.Error(T("The partitioning could not be put back from " + file + ": " + why.ToUtf8() +
                ". Restore it with \"tarnwell restore\" or the Restore Partitioning command."));
    if (file == undo) undo.clear();  // kept for that
    return;
  }
  if (outcome.plan.container == sLayoutPlan::eContainer::made && device.DeleteExtended(false) == kEditDone)
    log.Information(u"Extended partition (container) has been deleted as long as partition recovery is cancelled");
}

// outcome starts as declined, so a plain return after a "No" already reports the right end. Other
// ends are set explicitly before the return.
sRecoverSeveralOutcome Several::Plan() {
  if (!request.quickFormatted.empty()) {
    std::string which;
    for (u32 k : request.quickFormatted) which += (which.empty() ? "#" : ", #") + std::to_string(k);
    if (Ask(T("Found partitions " + which + ":\n\n") + QuickFormattedQuestion(), eIcon::question, eQuestion::proceed) !=
        baYes)
      return outcome;
  }
  if (!DiskInitialised(device) && Ask(NotInitialisedQuestion(device), eIcon::warning, eQuestion::proceed) != baYes)
    return outcome;
  if (Gather(layout)) outcome.plan = PlanLayout(layout);
  if (outcome.plan.status != kEditDone) {
    Refuse(outcome.plan.status, outcome.plan.refusal);
    return outcome;
  }
  // Volumes that already stand in the table are in plan.present, not here. The run then counts as
  // written although tableChanged stays false, and no backup is made.
  if (outcome.plan.volumes.empty()) {
    log.Information(u"Every chosen found partition is in the partition table already: nothing to write.");
    outcome.end = sRecoverOutcome::eEnd::written;
    outcome.status = kEditDone;
    return outcome;
  }
  std::vector<u64> mayWrite;
  const std::string words = Words(mayWrite);
  if (!prompter.ConfirmWrites(T(words))) {
    log.Information(u"Partition recovery process is cancelled");
    return outcome;
  }
  if (!BackupBeforeWrites(device, request.choices, request.stateFolder, mayWrite, prompter, log, outcome.backup))
    return outcome;
  // Runs after the confirmation and before Write(), while the sectors still hold their old
  // contents.
  if (outcome.backup.empty()) KeepUndo(mayWrite);
  // Taken before the table changes, so that the result of FixBootIni() at the end can be compared
  // with the state before the recovery.
  const u32 bootIniMask = request.root ? request.root->CheckBootIni() : 0;
  u8 code = Write();
  // A table that reads back differently is treated as a failed write, so it takes the same path
  // through message and Undo() as an error from the device.
  if (EditWasWritten(code) && !TableHoldsPlan()) code = kEditWriteFailed;
  outcome.status = code;
  if (!EditWasWritten(code)) {
    if (code == kEditCancelled) log.Information(u"Partition recovery process is cancelled");
    // The message comes before Undo(), which works on the same device and logs its own result.
    ShowResult(code);
    if (outcome.tableChanged) Undo();
    outcome.end = code == kEditCancelled ? sRecoverOutcome::eEnd::declined : sRecoverOutcome::eEnd::failed;
    return outcome;
  }
  outcome.end = sRecoverOutcome::eEnd::written;
  if (code != kEditDone) ShowResult(code);
  const size_t count = outcome.plan.volumes.size();
  Tell(T((count == 1 ? std::string("Partition has") : std::to_string(count) + " partitions have") +
         " been successfully recovered!\nDisk partitioning information will be re-scanned."),
       eIcon::information);
  if (request.choices.setActive) {
    // The options dialog was opened for the first drive: that one becomes active.
    const sPlanVolume *first = nullptr;
    for (const sPlanVolume &v : outcome.plan.volumes)
      if (v.index == request.indexes.front()) first = &v;
    // A logical drive is not marked active: it gets kEditNoEntry, as does a first drive that was
    // already in the table and so is not among the volumes. Both end in the warning, while the
    // recovery still counts as written.
    const u8 active = first && !first->logical ? device.SetActive(first->start) : u8(kEditNoEntry);
    if (active != kEditDone && active != kEditNotReread) log.Warning(u"Unable to mark the recovered partition as an Active");
  }
  if (request.root) {
    u32 rewritten = 0;
    if (request.root->FixBootIni(rewritten) != bootIniMask)
      log.Warning(
          u"Unable to correct the system file BOOT.INI properly!\n\nPlease check it manually to ensure the "
          u"system is bootable.");
  }
  return outcome;
}

}  // namespace

sLayoutPlan PlanRecoverSeveral(const sRecoverSeveralRequest &request, Prompter &prompter, RecoverLog &log) {
  // Lists of different length are turned away because drives and indexes are paired by position.
  if (!request.device || request.drives.empty() || request.drives.size() != request.indexes.size()) return {};
  Several flow{request, prompter, log, *request.device, {}, {}, {}};
  if (flow.Gather(flow.layout)) flow.outcome.plan = PlanLayout(flow.layout);
  return flow.outcome.plan;
}

sRecoverSeveralOutcome RunRecoverSeveral(const sRecoverSeveralRequest &request, Prompter &prompter,
                                         RecoverLog &log) {
  if (!request.device || request.drives.empty() || request.drives.size() != request.indexes.size()) {
    sRecoverSeveralOutcome failed;
    failed.end = sRecoverOutcome::eEnd::failed;
    failed.status = kEditNotSupported;
    return failed;
  }
  Several flow{request, prompter, log, *request.device, {}, {}, {}};
  return flow.Run();
}

// Leads the window's selection into RunRecoverSeveral(). The Device made from the first drive is
// owned here and lent to the request, so it must live until the run is over.
bool RecoverFoundDrives(CAppContext &ctx, const std::vector<CFoundDriveNode *> &nodes) {
  if (nodes.empty()) return false;
  Drive &first = *nodes.front()->KernelObject();
  std::unique_ptr<Device> device(first.GetDevice());
  std::unique_ptr<RecoverLog> log = WindowRecoverLog(ctx.log);
  if (nodes.size() == 1) {
    // One drive goes the one-drive way, unless it is a logical drive just outside the
    // disk's extended partition, which the plan takes in by growing that partition.
    sRecoverSeveralRequest one;
    one.device = device.get();
    one.drives = {&first};
    one.indexes = {nodes.front()->Index()};
    // The trial plan uses default choices, since no dialog has been shown yet. A missing device is
    // tested first, so a single drive without one also goes to RecoverFoundDrive(), and the check
    // below concerns selections of several.
    if (!device || PlanRecoverSeveral(one, ctx.prompter, *log).container != sLayoutPlan::eContainer::grown)
      return RecoverFoundDrive(ctx, *nodes.front());
  }
  if (!device) {
    ShowResult(ctx, kEditNotSupported);
    return false;
  }
  for (CFoundDriveNode *node : nodes) {
    std::unique_ptr<Device> other(node->KernelObject()->GetDevice());
    // The plan counts sectors on one device, so drives of another disk would be placed by the
    // wrong numbers. Ids are compared because each GetDevice() result is a separate object held
    // here.
    if (!other || other->GetId() != device->GetId()) {
      sMessageBox box{u"The selected found partitions lie on different disks: select those of one disk and "
                      u"Recover again.\n\nNothing was written.",
                      kCaption, eButtons::ok, eIcon::error, true};
      ctx.prompter.MessageBox(box);
      return false;
    }
  }
  // The options dialog as for one drive (its backup, boot-sector and container choices
  // count for the whole plan).
  CRecoverDialog dialog(ctx.prompter, DefaultBackupFolder());
  dialog.Open(first, DiskHasExtended(*device), device->IsGpt() != 0);
  if (!ctx.prompter.RecoverDialog(dialog)) return false;
  if (auto *events = dynamic_cast<CMyEvents *>(&ctx.events)) events->SetAutomaticBootSectors(RecoverChoices().automatic);

  sRecoverSeveralRequest request;
  request.device = device.get();
  for (CFoundDriveNode *node : nodes) {
    // Refreshed before the flags are read, so that the quick-format question rests on the node's
    // current state.
    node->RefreshFoundState();
    request.drives.push_back(node->KernelObject());
    request.indexes.push_back(node->Index());
    if (node->FoundFlags() & CFoundDriveNode::kQuickFormatSuspected) request.quickFormatted.push_back(node->Index());
  }
  request.choices = RecoverChoices();
  // Using all free space has a meaning only together with a new extended partition, the same rule
  // by which the dialog enables that box.
  request.choices.useAllUnallocated = request.choices.createExtended && request.choices.useAllUnallocated;
  CRootNode *rootNode = ctx.tree.RootNode();
  request.root = rootNode ? rootNode->KernelRoot() : nullptr;
  request.stateFolder = dialog.StateFolder();
  const sRecoverSeveralOutcome outcome = RunRecoverSeveral(request, ctx.prompter, *log);
  if (outcome.end == sRecoverOutcome::eEnd::written)
    for (CFoundDriveNode *node : nodes) node->SetPopulated(true);
  // Not the same as success: it can be true for a plan that failed after changing the table, and
  // is false when all volumes were in the table already.
  return outcome.tableChanged;
}
