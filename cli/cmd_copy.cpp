// tarnwell copy DEV PART|--found K [--results FILE] [PATH...|--id ID] --to DIR [--deleted]
// [--streams files|xattr] [--yes]: entries, folders or a whole volume copied out to a
// folder, of the host or (DEV:PART:\FOLDER) inside a volume the kernel writes.
#include <unistd.h>

#include <iostream>

#include "app/CopyFlow.h"
#include "cli/DriveCommands.h"
#include "cli/EntryLookup.h"
#include "cli/FoundDrive.h"
#include "cli/KernelCopyTarget.h"
#include "cli/ProgressEvents.h"
#include "kernel/core/CKNotifier.h"

namespace {

// Copies named entries or a whole volume from a drive to a host folder or a folder inside a
// volume. RunCopy sorts the command line into PART, paths or an id, settles the target and has
// WithNamedDrive call back with the opened drive. CopyFromDrive then resolves the names through
// CollectItems, runs the copy under a progress listener and turns the summary into output and an
// exit code. Both read the options from the shared args, which the registrar binds before parsing.
struct CopyArgs {
  std::string dev;
  std::vector<std::string> rest;  // PART then the PATHs; only PATHs with --found
  std::string to;
  bool deleted = false;
  bool yes = false;
  std::string streams = "files";
  u64 id = 0;
  FoundOption found;
};

CopyArgs args;
// Set when the command is registered; its count tells a typed --id 0 from the default 0 in
// args.id.
CLI::Option *idOption = nullptr;

// Takes the id when byId is set and the paths otherwise, adding matches in the order named. The
// first name that fails ends the search with its error, so the caller copies nothing rather than
// part of the list.
bool CollectItems(Drive &drive, const std::vector<std::string> &paths, const EntryChoice *byId,
                  std::vector<sEntryMatch> &items, std::string &error) {
  if (byId) {
    sEntryMatch match;
    if (!FindNamedEntry(drive, *byId, eWant::Either, true, match, error)) return false;
    items.push_back(std::move(match));
    return true;
  }
  for (const std::string &path : paths) {
    EntryChoice choice;
    choice.path = path;
    sEntryMatch match;
    // A path may name a deleted entry, as for `cat`, when no live one has it.
    if (!FindNamedEntry(drive, choice, eWant::Either, true, match, error)) return false;
    items.push_back(std::move(match));
  }
  return true;
}

// The folder the copies go to: a host folder, or a kernel path into a volume.
struct CopyInto {
  std::string folder;
  bool kernel = false;
};

int CopyFromDrive(Drive &drive, const std::vector<std::string> &paths, const EntryChoice *byId, bool json,
                  const CopyInto &into) {
  std::string error;
  std::vector<sEntryMatch> found;
  const bool whole = paths.empty() && !byId;
  // Deleted entries are read only when asked for: the full NTFS scan takes time.
  if (!whole && (!OpenForEntries(drive, args.deleted || byId || !paths.empty(), error) ||
                 !CollectItems(drive, paths, byId, found, error)))
    return Fail(error);
  std::vector<sCopyItem> items;
  // The copy items hold bare pointers into found, so found has to stay alive until the copy
  // returns.
  for (sEntryMatch &m : found) items.push_back({m.folder.get(), m.file.get()});

  sCopyOptions options;
  options.includeDeleted = args.deleted;
  options.streamsAsAttributes = args.streams == "xattr";
  options.kernelTarget = into.kernel;
  CKNotifier &notifier = CKNotifier::Get();
  Events *previous = notifier.Registered();
  NullEvents none;
  ProgressEvents progress(previous ? previous : &none, isatty(STDERR_FILENO) != 0);
  StopOnInterrupt interrupt;
  notifier.Register(&progress);
  const sCopySummary summary =
      whole ? CopyWholeDrive(drive, into.folder, options)
            : CopyItems(items, into.folder, options, drive.GetDisplayName());
  // progress is a local, so the notifier must get its former listener back before this function
  // returns.
  notifier.Register(previous);

  if (json) {
    PrintJson({{"target", args.to},
               {"files", summary.files},
               {"bytes", summary.bytes},
               {"folders", summary.folders},
               {"unreadable", summary.unreadable},
               {"stopped", summary.stopped},
               {"result", summary.result}});
  } else {
    std::cout << Utf8(CopySummaryLine(summary)) << std::endl;
  }
  // Tested first, so an interrupted copy counts as declined even when some entries were
  // unreadable.
  if (summary.stopped) return kExitDeclined;
  if (summary.unreadable || (summary.result & kRecoveryTargetUnusable)) return kExitFailed;
  return kExitDone;
}

int RunCopy(CliGlobals &globals) {
  if (args.streams != "files" && args.streams != "xattr") {
    Fail("--streams takes files or xattr");
    return kExitUsage;
  }
  std::string part;
  // PART shares one list with the paths: a rest of {2, A, B} gives part 2 and paths {A, B}, while
  // with --found the whole list is paths and part stays empty.
  std::vector<std::string> paths = args.rest;
  if (!args.found.Given()) {
    if (paths.empty()) {
      Fail("copy needs PART, or --found K");
      return kExitUsage;
    }
    part = paths.front();
    paths.erase(paths.begin());
  }
  EntryChoice byId;
  const bool idGiven = idOption && idOption->count() > 0;
  if (idGiven) {
    if (!paths.empty()) {
      Fail("copy takes PATHs or --id ID, not both");
      return kExitUsage;
    }
    byId.idGiven = true;
    byId.id = args.id;
  }
  std::string error;
  KernelSession session;
  if (!session.Open(globals, error)) return Fail(error);
  sKernelCopyTarget inVolume;
  // The volume form is tried first so that DEV:PART:\FOLDER is not made as a folder on the host. A
  // host folder is prepared before the drive is opened, so an unusable one ends the command early.
  const bool intoVolume = ParseKernelCopyTarget(session, args.to, inVolume);
  if (!intoVolume && !PrepareCopyTarget(args.to, error)) return Fail(error);
  const bool json = globals.json;
  return WithNamedDrive(session, args.dev, part, args.found, [&](Drive &drive) -> int {
    if (!intoVolume) return CopyFromDrive(drive, paths, idGiven ? &byId : nullptr, json, {args.to, false});
    // Opened before the question is asked and kept in scope through the copy, whose destination is
    // the path held here and not the text of --to.
    sOpenedCopyTarget target;
    if (int rc = OpenKernelCopyTarget(session, inVolume, args.dev, drive, target)) return rc;
    if (!ConfirmCopyInto(target, inVolume, args.yes)) {
      if (json) PrintJson({{"target", args.to}, {"written", false}, {"status_text", "declined"}});
      return kExitDeclined;
    }
    return CopyFromDrive(drive, paths, idGiven ? &byId : nullptr, json, {Utf8(target.path), true});
  });
}

CliCommandRegistrar registrar(32, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("copy", "Copy files, folders or a whole volume out to a folder");
  command.sub->add_option("DEV", args.dev, "Device number, name, display name or disk file")->required();
  // Not marked as required, because with --found a whole-volume copy leaves the list empty;
  // RunCopy checks for a missing PART itself.
  command.sub->add_option("PART_PATHS", args.rest,
                          "Partition record index (not with --found), then files or folders inside the drive "
                          "(none: the whole volume)");
  command.sub->add_option("--to", args.to,
                          "Folder the copies go to (made when missing); DEV:PART:\\FOLDER for a folder inside an "
                          "NTFS or FAT volume of a listed disk, which the kernel writes itself")
      ->required();
  command.sub->add_flag("--yes", args.yes, "Write into a volume (DEV:PART:...) without asking");
  command.sub->add_flag("--deleted", args.deleted, "Deleted entries too");
  command.sub->add_option("--streams", args.streams, "Named streams as separate files or as user.* attributes")
      ->type_name("files|xattr");
  idOption = command.sub->add_option("--id", args.id, "The entry with this id (ls --json), deleted ones included");
  args.found.AddTo(command.sub);
  command.run = RunCopy;
  return command;
});

}  // namespace
