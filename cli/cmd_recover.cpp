// tarnwell recover DEV --found K: writes found partition K (of a QuickScan run now, or
// of a results file) into the partition table: a free slot of the master boot record,
// or the chain of logical partitions when it lies inside the extended partition. The
// current partitioning is saved first (PARTINFOn.BKP in the backup folder the window
// uses too, unless --backup FILE or --no-backup says otherwise). With --extended a new extended
// partition is made around it first (--all-unallocated: over its whole unallocated
// area), and it goes in as a logical drive. The window's Recover runs the same flow.
// --found K,J,... or --found all writes several in one plan (app/RecoverSeveral.h):
// the logical drives among them go into one extended partition.
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "app/BackupFolder.h"
#include "app/BootSectorCheck.h"
#include "app/KernelNodes.h"
#include "app/RecoverFlow.h"
#include "app/RecoverSeveral.h"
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
  std::string foundList;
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

// A backup named on the command line goes where the name says (a bare name: the current
// folder); otherwise into the backup folder the window uses too.
std::string StateFolder() { return options.backup.empty() ? BackupFolder() : std::string("."); }

// The choices the flags make, for one found partition or several.
sRecoverChoices Choices() {
  sRecoverChoices c;
  c.backup = !options.noBackup;
  c.backupFile = options.backup.empty() ? ProposedBackupName(StateFolder()) : T(options.backup);
  c.automatic = true;
  c.useAllUnallocated = options.allUnallocated;
  c.keepVolumeSize = options.volumeSize;
  return c;
}

// Runs a recovery with the command line's prompter, log and boot-sector question.
template <class Recovery>
auto WithRecoverEvents(KernelSession &session, Recovery recovery) {
  CliPrompter prompter(options.yes);
  CliLog log;
  RecoverEvents events(prompter);
  CKNotifier::Get().Register(&events);
  auto outcome = recovery(prompter, log);
  CKNotifier::Get().Register(&session.events());
  return outcome;
}

// "K", "K,J,..." or "all" (an empty list); false when it is none of these.
bool ParseFoundList(const std::string &text, bool &all, std::vector<u32> &indexes) {
  all = text == "all";
  if (all) return true;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string one = text.substr(at, comma - at);
    if (one.empty() || one.size() > 9 || one.find_first_not_of("0123456789") != std::string::npos) return false;
    const u32 k = u32(std::stoul(one));
    if (std::find(indexes.begin(), indexes.end(), k) == indexes.end()) indexes.push_back(k);
    at = comma + 1;
  }
  return !indexes.empty();
}

int RecoverSeveral(CliGlobals &globals, KernelSession &session, EditTarget &target, bool all,
                   const std::vector<u32> &indexes) {
  if (options.active) return Fail("recover: --active needs one found partition (--found K)");
  if (options.extended && !options.allUnallocated)
    return Fail("recover: with several found partitions the logical drives among them are put into one extended "
                "partition by themselves; --extended is only needed with --all-unallocated");
  if (target.device->IsGpt() && options.extended)
    return Fail("recover: --extended makes an MBR extended partition; this disk has a GUID partition table");
  FoundDrive found;
  std::string error;
  if (!ResolveFoundDrive(session, options.dev, all ? 0 : indexes.front(), options.results, found, error))
    return Fail(error);
  std::vector<u32> chosen = indexes;
  if (all)
    for (u32 k = 0; k < found.scanner->GetPartitionCount(); ++k) chosen.push_back(k);
  std::vector<std::unique_ptr<Drive>> drives;
  sRecoverSeveralRequest request;
  request.device = target.device.get();
  for (u32 k : chosen) {
    if (k >= found.scanner->GetPartitionCount())
      return Fail("there is no found partition " + std::to_string(k) + " (" +
                  std::to_string(found.scanner->GetPartitionCount()) + " found)");
    drives.emplace_back(found.scanner->GetDrive(k));
    if (!drives.back()) return Fail("found partition " + std::to_string(k) + " cannot be opened as a drive");
    request.drives.push_back(drives.back().get());
    request.indexes.push_back(k);
    u8 quality = 0;
    if (found.scanner->GetPartitionInfo(k, quality) & CFoundDriveNode::kQuickFormatSuspected)
      request.quickFormatted.push_back(k);
  }
  request.choices = Choices();
  request.stateFolder = StateFolder();
  request.root = &session.root();
  const sRecoverSeveralOutcome outcome = WithRecoverEvents(session, [&](Prompter &prompter, RecoverLog &log) {
    return RunRecoverSeveral(request, prompter, log);
  });

  const bool written = outcome.end == sRecoverOutcome::eEnd::written;
  if (outcome.end == sRecoverOutcome::eEnd::declined) return kExitDeclined;
  nlohmann::json partitions = nlohmann::json::array();
  for (const sPlanVolume &v : outcome.plan.volumes) {
    // As for one partition: "sectors" is the entry written, "volume_sectors" the volume's.
    const auto entry = outcome.entrySectors.find(v.index);
    const u64 sectors = entry != outcome.entrySectors.end() && entry->second ? entry->second : v.sectors;
    partitions.push_back({{"index", v.index}, {"start", v.start}, {"sectors", sectors}, {"volume_sectors", v.sectors},
                          {"kind", v.logical ? "logical" : "primary"}});
  }
  nlohmann::json present = nlohmann::json::array();
  for (const sPlanVolume &v : outcome.plan.present) present.push_back(v.index);
  const char *containers[] = {nullptr, "standing", "made", "grown"};
  const auto kind = static_cast<size_t>(outcome.plan.container);
  const nlohmann::json result = {
      {"status", outcome.status}, {"status_text", EditStatusMeaning(outcome.status)}, {"written", written},
      {"partitions", partitions}, {"already_in_table", present}, {"backup", outcome.backup},
      {"written_sectors", outcome.written}, {"restored", outcome.restored},
      {"container", kind ? nlohmann::json{{"start", outcome.plan.extended.start},
                                          {"sectors", outcome.plan.extended.sectors},
                                          {"kind", containers[kind]}}
                         : nlohmann::json()}};
  if (!written)
    return FailWithObject(globals.json, result, "recover: nothing written into the partition table", outcome.status,
                          outcome.message.empty() ? std::string() : "recover: " + outcome.message);
  if (globals.json) PrintJson(result);
  if (!globals.json)
    std::cout << "recover: " << outcome.plan.volumes.size() << " found partitions written into the partition table\n";
  return ExitForTableStatus(outcome.status);
}

int RunRecover(CliGlobals &globals) {
  KernelSession session;
  EditTarget target;
  if (int rc = OpenEditTarget(session, globals, options.dev, target)) return rc;
  bool all = false;
  std::vector<u32> indexes;
  if (!ParseFoundList(options.foundList, all, indexes))
    return Fail("recover: --found takes an index K, a list K,J,... or all, not \"" + options.foundList + "\"");
  if (all || indexes.size() > 1) return RecoverSeveral(globals, session, target, all, indexes);
  options.found = indexes.front();
  FoundDrive found;
  std::string error;
  if (!ResolveFoundDrive(session, options.dev, options.found, options.results, found, error)) return Fail(error);
  if (!options.extended && !options.active) {
    // A logical drive just outside the disk's extended partition: the plan grows that
    // partition to take it in.
    sRecoverSeveralRequest one;
    one.device = target.device.get();
    one.drives = {found.wrapper.get()};
    one.indexes = {options.found};
    CliPrompter quiet(true);
    CliLog log;
    if (PlanRecoverSeveral(one, quiet, log).container == sLayoutPlan::eContainer::grown) {
      found.wrapper.reset();
      found.scanner.reset();
      return RecoverSeveral(globals, session, target, false, indexes);
    }
  }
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
  request.choices = Choices();
  request.choices.setActive = options.active;
  request.stateFolder = StateFolder();
  request.choices.createExtended = options.extended;
  u8 quality = 0;
  request.quickFormatSuspected = (found.scanner->GetPartitionInfo(options.found, quality) & CFoundDriveNode::kQuickFormatSuspected) != 0;
  request.root = &session.root();

  const sRecoverOutcome outcome = WithRecoverEvents(
      session, [&](Prompter &prompter, RecoverLog &log) { return RunRecover(request, prompter, log); });

  const bool written = outcome.end == sRecoverOutcome::eEnd::written;
  if (outcome.end == sRecoverOutcome::eEnd::declined) return kExitDeclined;
  const nlohmann::json result = {
      {"status", outcome.status}, {"status_text", EditStatusMeaning(outcome.status)}, {"written", written},
      {"start", start}, {"sectors", outcome.entrySectors ? outcome.entrySectors : part->GetSectorCount()},
      {"volume_sectors", part->GetSectorCount()}, {"backup", outcome.backup},
      {"written_sectors", outcome.written}, {"active_status", outcome.activeStatus},
      {"container", outcome.container ? nlohmann::json{{"start", outcome.container->start},
                                                       {"sectors", outcome.container->sectors}}
                                      : nlohmann::json()}};
  if (!written)
    return FailWithObject(globals.json, result, "recover: nothing written into the partition table", outcome.status,
                          outcome.message.empty() ? std::string() : "recover: " + outcome.message);
  if (globals.json) PrintJson(result);
  if (!globals.json) std::cout << "recover: partition at " << start << " written into the partition table\n";
  return ExitForTableStatus(outcome.status);
}

CliCommandRegistrar registrar(65, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("recover", "Write a found partition into the partition table");
  command.sub->add_option("DEV", options.dev, "The disk")->required();
  command.sub
      ->add_option("--found", options.foundList,
                   "Index K of the found partition (see quickscan), several as K,J,... or all: one plan for them all")
      ->type_name("K[,K...]|all")
      ->required();
  command.sub->add_option("--results", options.results, "Take the found partitions from this results file");
  command.sub->add_flag("--active", options.active, "Also make it the active partition");
  auto *backup = command.sub->add_option("--backup", options.backup,
                                         "Save the present partitioning to FILE first (default: a new PARTINFOn.BKP "
                                         "in $XDG_STATE_HOME/tarnwell/backups)");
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
