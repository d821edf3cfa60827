// tarnwell ls DEV PART [PATH] [--deleted] [-r]: entries of the drive on a partition
// record; ls DEV --found K [--results FILE] [PATH] ...: of a found partition.
#include "cli/DriveCommands.h"
#include "cli/FoundDrive.h"

namespace {

// Lists a drive named either by partition record or by found partition. The parser fills args by
// position, and RunLs then sorts out what the second word means before WithNamedDrive opens the
// drive and ListDrive prints it. That sorting must come first, because ListDrive reads the path
// from args.options.
struct LsArgs {
  std::string dev;
  std::string part;  // the PATH when --found is given
  ListOptions options;
  FoundOption found;
};

LsArgs args;

int RunLs(CliGlobals &globals) {
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  args.options.json = globals.json;
  // A scan is asked for to see deleted entries, so --scan switches them on without --deleted.
  if (args.options.scan) args.options.deleted = true;
  if (args.found.Given()) {
    if (!args.part.empty() && !args.options.path.empty()) return Fail("ls --found takes one PATH");
    // In "ls 128 --found 0 Documents" the parser puts Documents into PART, the next free position,
    // so it is moved to the path here. Two words after DEV would leave both filled and are refused
    // above.
    if (!args.part.empty()) args.options.path = args.part;
  } else if (args.part.empty()) {
    // Fail is called for its message only; its return value is dropped so that the exit status is
    // that of a usage error.
    Fail("ls needs PART or --found K");
    return kExitUsage;
  }
  return WithNamedDrive(session, args.dev, args.part, args.found,
                        [](Drive &drive) { return ListDrive(drive, args.options); });
}

CliCommandRegistrar registrar(30, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("ls", "Entries of the drive on partition record PART (its index in `devices`)");
  command.sub->add_option("DEV", args.dev, "Device number, name, display name or disk file")->required();
  command.sub->add_option("PART", args.part, "Partition record index (not with --found)");
  command.sub->add_option("PATH", args.options.path, "Folder or file inside the drive (default: the root)");
  command.sub->add_flag("--deleted", args.options.deleted, "Also list deleted entries");
  command.sub->add_flag("-r,--recursive", args.options.recursive, "List every folder below");
  command.sub->add_flag("--scan", args.options.scan,
                        "Scan the drive first: deleted entries, and on FAT the folders no entry points to any more");
  args.found.AddTo(command.sub);
  command.run = RunLs;
  return command;
});

}  // namespace
