// tarnwell fix-mbr DEV [--clear-table]: writes the standard boot program into the
// master boot record, keeping its table (unless --clear-table) and its disk signature
// (a disk without one gets a fresh one).
#include "cli/EditConfirm.h"

namespace {

struct Options {
  std::string dev;
  bool clearTable = false;
  bool yes = false;
};
Options options;

int RunFixMbr(CliGlobals &globals) {
  KernelSession session;
  EditTarget target;
  if (int rc = OpenEditTarget(session, globals, options.dev, target)) return rc;
  const bool newSignature = target.device->GetSignature() == 0;
  return RunTableEdit(globals, target, options.yes, "fix-mbr", eEditCommand::fixMbr, [newSignature](Device &d) {
    return d.FixMbr(true, options.clearTable, newSignature, ~u32(0));
  });
}

CliCommandRegistrar registrar(60, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("fix-mbr", "Replace the boot code of the master boot record with the standard one");
  command.sub->add_option("DEV", options.dev, "The disk")->required();
  command.sub->add_flag("--clear-table", options.clearTable, "Also empty the partition table");
  command.sub->add_flag("--yes", options.yes, "Write without asking");
  command.run = RunFixMbr;
  return command;
});

}  // namespace
