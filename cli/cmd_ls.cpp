// tarnwell ls DEV PART [PATH] [--deleted] [-r]: entries of the drive on a partition
// record.
#include "cli/DriveCommands.h"

namespace {

struct LsArgs {
  std::string dev;
  unsigned part = 0;
  ListOptions options;
};

LsArgs args;

int RunLs(CliGlobals &globals) {
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  std::unique_ptr<Drive> drive = ResolveRecordDrive(session, args.dev, args.part, error);
  if (!drive) return Fail(error);
  args.options.json = globals.json;
  return ListDrive(*drive, args.options);
}

CliCommandRegistrar registrar(30, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("ls", "Entries of the drive on partition record PART (its index in `devices`)");
  command.sub->add_option("DEV", args.dev, "Device number, name, display name or disk file")->required();
  command.sub->add_option("PART", args.part, "Partition record index")->required();
  command.sub->add_option("PATH", args.options.path, "Folder or file inside the drive (default: the root)");
  command.sub->add_flag("--deleted", args.options.deleted, "Also list deleted entries");
  command.sub->add_flag("-r,--recursive", args.options.recursive, "List every folder below");
  command.run = RunLs;
  return command;
});

}  // namespace
