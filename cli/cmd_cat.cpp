// tarnwell cat DEV PART PATH: a file's data to standard output.
#include "cli/DriveCommands.h"

namespace {

struct CatArgs {
  std::string dev;
  unsigned part = 0;
  std::string path;
};

CatArgs args;

int RunCat(CliGlobals &globals) {
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  std::unique_ptr<Drive> drive = ResolveRecordDrive(session, args.dev, args.part, error);
  if (!drive) return Fail(error);
  return CatDriveFile(*drive, args.path);
}

CliCommandRegistrar registrar(31, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("cat", "A file's data to standard output (a deleted file when no live one matches)");
  command.sub->add_option("DEV", args.dev, "Device number, name, display name or disk file")->required();
  command.sub->add_option("PART", args.part, "Partition record index")->required();
  command.sub->add_option("PATH", args.path, "File inside the drive")->required();
  command.run = RunCat;
  return command;
});

}  // namespace
