// tarnwell recover DEV --found K: writes found partition K (of a QuickScan run now, or
// of a results file) into the partition table: a free slot of the master boot record,
// or the chain of logical partitions when it lies inside the extended partition. The
// current partitioning is saved first (PARTINFOn.BKP in the current folder unless
// --backup FILE or --no-backup says otherwise). With --extended a new extended
// partition is made around it first (--all-unallocated: over its whole unallocated
// area), and it goes in as a logical drive.
#include <iostream>

#include "cli/EditConfirm.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/editing/EditStatus.h"

#include "app/BootSectorCheck.h"
#include "app/ExtendedContainer.h"
#include "app/RecoverOptions.h"
#include "cli/FoundDrive.h"
#include "kernel/core/CKNotifier.h"
#include "kernel/editing/BootSectorRepair.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/interfaces/CIDrive.h"

namespace {

// The window's automatic boot-sector decision: fills result with what is to be written
// (empty: nothing) and returns the words for it. Where the window would show its dialog
// the command line writes no boot sector.
std::string DecideBootSectors(const tBYTES &primary, const tBYTES &copy, tBYTES &result) {
  const sBootSectorDialog s = AnalyseBootSectors(primary, copy, result);
  switch (AutomaticBootAction(s)) {
    case baDoNotFix: result.Clear(); return "";
    case baUseCopy: result = s.copy; return "the primary boot sector is damaged: it is rewritten from its sound copy";
    case baUsePrimary: result = s.primary; return "the boot-sector copy is damaged: it is rewritten from the primary one";
    case baUseTemplate: return "both boot sectors are damaged: they are rebuilt from the volume's parameters";
    default: break;
  }
  // Where the window would ask (two sound sectors that disagree), the command line
  // changes nothing: only the user can tell which one describes the volume.
  result.Clear();
  return "the boot sectors are kept as they stand (they disagree with each other; check them with the window)";
}

class RecoverEvents : public CliEvents {
public:
  int ChooseBootSector(u8, const tBYTES &primary, const tBYTES &copy, tBYTES &result) override {
    const std::string words = DecideBootSectors(primary, copy, result);
    if (!words.empty()) std::cerr << "tarnwell: " << words << std::endl;
    return 1;
  }
};

// What the boot-sector check will do, for the listing before the confirmation.
std::string PreviewBootSectors(CKDevice &device, const CKPartition &record, const tBYTES &proposed, u64 copyAt) {
  const u32 sectors = u32(proposed.Count() / 512);
  if (sectors == 0 || sectors > 64) return "";
  tBYTES primary, copy;
  primary.SetCount(sectors * 512);
  copy.SetCount(512);
  if (!primary.Data() || !copy.Data() || device.ReadSectors(record.StartSector(), sectors, primary.Data()) != 0)
    return "the boot sectors cannot be read";
  if (copyAt != 0 ? device.ReadSectors(record.StartSector() + copyAt, 1, copy.Data()) != 0 : false)
    return "the boot-sector copy cannot be read";
  if (copyAt == 0) copy = primary;
  tBYTES result = proposed;
  return DecideBootSectors(primary, copy, result);
}

struct Options {
  std::string dev;
  u32 found = 0;
  std::string results;
  bool active = false;
  std::string backup;
  bool noBackup = false;
  bool yes = false;
  bool extended = false;
  bool allUnallocated = false;
};
Options options;

int RunRecover(CliGlobals &globals) {
  KernelSession session;
  EditTarget target;
  if (int rc = OpenEditTarget(session, globals, options.dev, target)) return rc;
  FoundDrive found;
  std::string error;
  if (!ResolveFoundDrive(session, options.dev, options.found, options.results, found, error)) return Fail(error);
  const CKPartition *record = found.drive ? found.drive->Partition() : nullptr;
  if (!record) return Fail("found partition " + std::to_string(options.found) + " has no sectors on this disk");
  const u64 start = record->StartSector();
  CIDrive driveWrapper(found.drive);

  // --extended: a new extended partition (container) is made first, and the found
  // partition then goes into it as a logical drive. A dry run cannot see its own
  // container, so the plan shows the container's sectors only.
  std::optional<sSectorArea> container;
  // A GUID table has no containers: the new entry would be a data entry over the area.
  if (options.extended && target.wrapper->IsGpt())
    return Fail("recover: --extended makes an MBR extended partition; this disk has a GUID partition table, "
                "where the partition goes in as an entry of its own (leave out --extended)");
  if (options.extended) {
    if (DiskHasExtended(*target.wrapper)) return Fail("recover: " + EditStatusText(kEditExtendedExists));
    container = ComputeContainer(ContainerRequestFor(*target.wrapper, driveWrapper, options.allUnallocated));
    if (!container)
      return Fail("recover: no unallocated area holds found partition " + std::to_string(options.found) +
                  " with room in front of it for an extended boot record");
  }
  auto createContainer = [&](CKTableEditor &editor) {
    return editor.RecoverPartition(container->start, container->sectors, fsExtended, 0, true, false, kNoLetter);
  };

  bool activeRefused = false;
  auto edit = [&](CKTableEditor &editor) {
    if (container) return createContainer(editor);
    const u8 status = editor.RecoverFound(*record, kNoLetter);
    if (status == kEditDone && options.active) activeRefused = editor.SetActive(start) != kEditDone;
    return status;
  };
  std::vector<sPlannedWrite> planned;
  u32 signature = 0;
  {
    CKTableEditor dry(*target.device);
    dry.SetDryRun(true);
    const u8 status = edit(dry);
    if (status != kEditDone) {
      if (globals.json)
        PrintJson({{"status", status}, {"status_text", EditStatusMeaning(status)}, {"written", false}});
      return Fail("recover: " + RefusalText(target, status));
    }
    planned = dry.Writes();
    signature = dry.DrawnSignature();
  }
  std::cerr << "Found partition " << options.found << ": " << Utf8(FileSystemName(record->FileSystem()))
            << ", start " << start << ", " << record->SectorCount() << " sectors\n";
  std::cerr << DescribeWrites(*target.device, planned);
  if (container)
    std::cerr << "  extended partition (container) at " << container->start << ", " << container->sectors
              << " sectors; the found partition then goes into it as a logical drive\n";
  if (activeRefused) std::cerr << "  it cannot be made the active partition (only a primary one can)\n";
  tBYTES proposed;
  u64 copyAt = 0;
  const bool canRepair = driveWrapper.BuildBootSector(proposed, copyAt);
  if (canRepair) {
    const std::string boot = PreviewBootSectors(*target.device, *record, proposed, copyAt);
    if (!boot.empty()) std::cerr << "  boot sectors at " << start << ": " << boot << "\n";
  }
  const std::string backup = options.noBackup ? std::string() : options.backup.empty() ? ToUtf8(ProposedBackupName("."))
                                                                                        : options.backup;
  if (!backup.empty()) std::cerr << "The present partitioning is saved to " << backup << " first.\n";
  if (!ConfirmWrites(options.yes, "Write these sectors?")) return kExitDeclined;

  CKTableEditor editor(*target.device);
  editor.UseSignature(signature);
  if (!backup.empty()) {
    std::string why;
    if (!editor.BackupPartitionInfo(backup, why))
      return Fail("recover stopped, nothing written: the backup failed: " + why + " (use --no-backup to go on without one)");
  }
  if (container) {
    const u8 made = createContainer(editor);
    if (!EditWasWritten(made)) {
      const std::string text = EditStatusText(made);
      return Fail("recover: " + (text.empty() ? EditStatusMeaning(made) : text));
    }
  }
  // The found drive offers a boot area rebuilt from its parameters when it can; the
  // boot sectors are then checked (and repaired where clearly damaged) before the
  // table is written, as the window's Recover does.
  u8 status;
  std::vector<u64> written;
  if (canRepair) {
    RecoverEvents events;
    CKNotifier::Get().Register(&events);
    status = RecoverDriveWithRepair(
        *target.device, *record,
        [&](tBYTES &area, u64 &copy) { return driveWrapper.BuildBootSector(area, copy); }, kNoLetter, &written, signature);
    CKNotifier::Get().Register(&session.events());
  } else {
    std::cerr << "tarnwell: the boot sectors are taken as they are (this volume proposes no rebuilt one)" << std::endl;
    status = editor.RecoverFound(*record, kNoLetter);
    for (const sPlannedWrite &w : editor.Writes()) written.push_back(w.sector);
  }
  u8 activeStatus = kEditDone;
  if (EditWasWritten(status) && options.active) activeStatus = CKTableEditor(*target.device).SetActive(start);
  if (globals.json)
    PrintJson({{"status", status}, {"status_text", EditStatusMeaning(status)}, {"written", EditWasWritten(status)},
               {"start", start}, {"sectors", record->SectorCount()}, {"backup", backup},
               {"written_sectors", written}, {"active_status", activeStatus},
               {"container", container ? nlohmann::json{{"start", container->start}, {"sectors", container->sectors}}
                                       : nlohmann::json()}});
  if (!EditWasWritten(status)) {
    // The container was made for this partition only.
    if (container && CKTableEditor(*target.device).DeleteExtended(false) == kEditDone)
      std::cerr << "tarnwell: the extended partition (container) made for it has been deleted again" << std::endl;
    const std::string text = EditStatusText(status);
    return Fail("recover: " + (text.empty() ? EditStatusMeaning(status) : text));
  }
  if (activeStatus != kEditDone) std::cerr << "tarnwell: Unable to mark the recovered partition as an Active" << std::endl;
  if (!globals.json) std::cout << "recover: partition at " << start << " written into the partition table\n";
  if (status != kEditDone) std::cerr << "tarnwell: " << EditStatusText(status) << std::endl;
  return ExitForTableStatus(status);
}

CliCommandRegistrar registrar(65, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("recover", "Write a found partition into the partition table");
  command.sub->add_option("DEV", options.dev, "The disk")->required();
  command.sub->add_option("--found", options.found, "Index K of the found partition (see quickscan)")->required();
  command.sub->add_option("--results", options.results, "Take the found partitions from this results file");
  command.sub->add_flag("--active", options.active, "Also make it the active partition");
  auto *backup = command.sub->add_option("--backup", options.backup, "Save the present partitioning to FILE first");
  auto *noBackup = command.sub->add_flag("--no-backup", options.noBackup, "Write without saving a backup first");
  backup->excludes(noBackup);
  auto *extended = command.sub->add_flag(
      "--extended", options.extended, "Make an extended partition around it first, and enter it as a logical drive");
  command.sub->add_flag("--all-unallocated", options.allUnallocated,
                        "With --extended: the extended partition takes the whole unallocated area")
      ->needs(extended);
  command.sub->add_flag("--yes", options.yes, "Write without asking");
  command.run = RunRecover;
  return command;
});

}  // namespace
