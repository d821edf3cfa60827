// tarnwell cat DEV PART PATH|--id ID, cat DEV --found K [--results FILE] PATH|--id ID:
// a file's data to standard output.
#include "cli/DriveCommands.h"
#include "cli/FoundDrive.h"

namespace {

struct CatArgs {
  std::string dev;
  std::string part;  // the PATH when --found is given
  std::string path;
  FoundOption found;
  u64 id = 0;
  bool scan = false;
};

CatArgs args;
// Kept so that RunCat can ask whether --id was given at all; args.id alone cannot tell --id 0 from
// no option.
CLI::Option *idOption = nullptr;

int RunCat(CliGlobals &globals) {
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  EntryChoice choice;
  choice.path = args.path;
  choice.idGiven = idOption && idOption->count() > 0;
  choice.id = args.id;
  // Counts the positional arguments given, 0 to 2, whichever of the two they landed in.
  const size_t named = (args.part.empty() ? 0 : 1) + (args.path.empty() ? 0 : 1);
  if (args.found.Given()) {
    // Positionals are filled in order, so in cat DEV --found 2 a.txt the file lands in PART and is
    // moved to the path here.
    if (choice.path.empty()) choice.path = args.part;
    // --found wants exactly one positional without --id and none with it, as the id already picks
    // the entry.
    if (named > 1 || (choice.idGiven ? named != 0 : named != 1)) {
      Fail("cat --found takes one PATH or --id ID");
      // Fail prints and keeps the text, but its own return value is the general failure status, so
      // the usage status is returned here.
      return kExitUsage;
    }
  } else if (args.part.empty() || (choice.idGiven ? !args.path.empty() : args.path.empty())) {
    Fail("cat needs PART and PATH (or --id ID), or --found K and PATH (or --id ID)");
    return kExitUsage;
  }
  return WithNamedDrive(session, args.dev, args.part, args.found,
                        [&choice](Drive &drive) { return CatDriveFile(drive, choice, args.scan); });
}

CliCommandRegistrar registrar(31, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("cat", "A file's data to standard output (a deleted file when no live one matches)");
  command.sub->add_option("DEV", args.dev, "Device number, name, display name or disk file")->required();
  command.sub->add_option("PART", args.part, "Partition record index (not with --found)");
  command.sub->add_option("PATH", args.path, "File inside the drive");
  idOption = command.sub->add_option("--id", args.id, "The entry with this id (ls --json), deleted ones included");
  command.sub->add_flag("--scan", args.scan, "Scan the drive first, so that folders found by the scan can be named");
  args.found.AddTo(command.sub);
  command.run = RunCat;
  return command;
});

}  // namespace
