// tarnwell cat DEV PART PATH, cat DEV --found K [--results FILE] PATH: a file's data to
// standard output.
#include "cli/DriveCommands.h"
#include "cli/FoundDrive.h"

namespace {

struct CatArgs {
  std::string dev;
  std::string part;  // the PATH when --found is given
  std::string path;
  FoundOption found;
  bool scan = false;
};

CatArgs args;

int RunCat(CliGlobals &globals) {
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  std::string path = args.path;
  if (args.found.Given()) {
    if (path.empty()) path = args.part;
    if (path.empty() || (!args.part.empty() && !args.path.empty())) return Fail("cat --found takes one PATH");
  } else if (args.part.empty() || args.path.empty()) {
    Fail("cat needs PART and PATH, or --found K and PATH");
    return kExitUsage;
  }
  return WithNamedDrive(session, args.dev, args.part, args.found,
                        [&path](Drive &drive) { return CatDriveFile(drive, path, args.scan); });
}

CliCommandRegistrar registrar(31, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("cat", "A file's data to standard output (a deleted file when no live one matches)");
  command.sub->add_option("DEV", args.dev, "Device number, name, display name or disk file")->required();
  command.sub->add_option("PART", args.part, "Partition record index (not with --found)");
  command.sub->add_option("PATH", args.path, "File inside the drive");
  command.sub->add_flag("--scan", args.scan, "Scan the drive first, so that folders found by the scan can be named");
  args.found.AddTo(command.sub);
  command.run = RunCat;
  return command;
});

}  // namespace
