// tarnwell recover DEV --found K: writes found partition K (of a QuickScan run now, or
// of a results file) into the partition table: a free slot of the master boot record,
// or the chain of logical partitions when it lies inside the extended partition. The
// current partitioning is saved first (PARTINFOn.BKP in the current folder unless
// --backup FILE or --no-backup says otherwise). With --extended a new extended
// partition is made around it first (--all-unallocated: over its whole unallocated
// area), and it goes in as a logical drive. The window's Recover runs the same flow.
#include <unistd.h>

#include <iostream>

#include "app/BootSectorCheck.h"
#include "app/KernelNodes.h"
#include "app/RecoverFlow.h"
#include "app/RecoverOptions.h"
#include "cli/CliPrompter.h"
#include "cli/EditConfirm.h"
#include "cli/FoundDrive.h"
#include "kernel/core/CKNotifier.h"

namespace {

// The kernel's boot-sector question of the recovery goes to the shared decision, with
// the command line's prompter for what the window would ask.
class RecoverEvents : public CliEvents {
public:
  explicit RecoverEvents(Prompter &prompter) : prompter_(prompter) {}
  int ChooseBootSector(u8 kind, const tBYTES &primary, const tBYTES &copy, tBYTES &result) override {
    if (kind != 0) return 1;
    return ChooseBootSectors(prompter_, true, primary, copy, result,
                             [](const std::string &text) { std::cerr << "tarnwell: " << text << std::endl; });
  }

private:
  Prompter &prompter_;
};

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
  bool volumeSize = false;
};
Options options;

int RunRecover(CliGlobals &globals) {
  KernelSession session;
  EditTarget target;
  if (int rc = OpenEditTarget(session, globals, options.dev, target)) return rc;
  FoundDrive found;
  std::string error;
  if (!ResolveFoundDrive(session, options.dev, options.found, options.results, found, error)) return Fail(error);
  std::unique_ptr<Part> part(found.wrapper->GetPartition());
  if (!part) return Fail("found partition " + std::to_string(options.found) + " has no sectors on this disk");
  const u64 start = part->GetStartSector();
  // A GUID table has no containers: the new entry would be a data entry over the area.
  if (options.extended && target.device->IsGpt())
    return Fail("recover: --extended makes an MBR extended partition; this disk has a GUID partition table, "
                "where the partition goes in as an entry of its own (leave out --extended)");

  sRecoverRequest request;
  request.device = target.device.get();
  request.drive = found.wrapper.get();
  request.choices.setActive = options.active;
  request.choices.backup = !options.noBackup;
  request.choices.backupFile = options.backup.empty() ? ProposedBackupName(".") : T(options.backup);
  request.choices.automatic = true;
  request.choices.createExtended = options.extended;
  request.choices.useAllUnallocated = options.allUnallocated;
  request.choices.keepVolumeSize = options.volumeSize;
  u8 quality = 0;
  request.quickFormatSuspected = (found.scanner->GetPartitionInfo(options.found, quality) & CFoundDriveNode::kQuickFormatSuspected) != 0;
  request.root = &session.root();
  request.stateFolder.clear();  // a backup name without a folder goes into the current one

  CliPrompter prompter(options.yes);
  CliLog log;
  RecoverEvents events(prompter);
  CKNotifier::Get().Register(&events);
  const sRecoverOutcome outcome = RunRecover(request, prompter, log);
  CKNotifier::Get().Register(&session.events());

  const bool written = outcome.end == sRecoverOutcome::eEnd::written;
  if (globals.json && outcome.end != sRecoverOutcome::eEnd::declined)
    PrintJson({{"status", outcome.status}, {"status_text", EditStatusMeaning(outcome.status)}, {"written", written},
               {"start", start}, {"sectors", outcome.entrySectors ? outcome.entrySectors : part->GetSectorCount()},
               {"volume_sectors", part->GetSectorCount()}, {"backup", outcome.backup},
               {"written_sectors", outcome.written}, {"active_status", outcome.activeStatus},
               {"container", outcome.container ? nlohmann::json{{"start", outcome.container->start},
                                                                {"sectors", outcome.container->sectors}}
                                               : nlohmann::json()}});
  if (outcome.end == sRecoverOutcome::eEnd::declined) return kExitDeclined;
  if (!written) return Fail("recover: nothing written into the partition table");
  if (!globals.json) std::cout << "recover: partition at " << start << " written into the partition table\n";
  return ExitForTableStatus(outcome.status);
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
  command.sub->add_flag("--volume-size", options.volumeSize,
                        "Give the entry the volume's own length, not the original partition's that the disk's "
                        "layout shows (mkfs.fat rounds a FAT volume down to whole tracks; by default the entry "
                        "ends on the disk's next 1 MiB or cylinder boundary when the space up to it is free)");
  command.sub->add_flag("--yes", options.yes, "Write without asking");
  command.run = RunRecover;
  return command;
});

}  // namespace
