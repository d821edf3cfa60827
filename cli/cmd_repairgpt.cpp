// tarnwell repair-gpt DEV [--use-copy] [--backup FILE | --no-backup] [--yes]: rewrites
// the damaged copy of a GUID partition table from the sound one (the primary from its
// copy, or the copy from the primary), after saving the present partitioning. Reading a
// disk never does this by itself.
#include <iostream>

#include "app/BackupFolder.h"
#include "app/RecoverOptions.h"
#include "cli/EditConfirm.h"

namespace {

struct Options {
  std::string dev;
  bool useCopy = false;
  std::string backup;
  bool noBackup = false;
  bool yes = false;
};
Options options;

int RunRepairGpt(CliGlobals &globals) {
  KernelSession session;
  EditTarget target;
  if (int rc = OpenEditTarget(session, globals, options.dev, target)) return rc;
  if (!target.device->IsGpt()) return Fail("repair-gpt: this disk has no GUID partition table that could be read");
  const std::string backup = options.noBackup ? std::string()
                             : options.backup.empty() ? ProposedBackupFile()
                                                      : options.backup;
  return RunTableEdit(
      globals, target, options.yes, "repair-gpt", eEditCommand::repairGpt, [](Device &d) {
        const u8 status = d.RepairGpt(options.useCopy);
        // Both copies sound and in their places: nothing to write.
        return status == kEditNoEntry ? u8(kEditDone) : status;
      },
      backup);
}

CliCommandRegistrar registrar(62, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("repair-gpt", "Rewrite a damaged copy of the GUID partition table from the sound one");
  command.sub->add_option("DEV", options.dev, "The disk")->required();
  command.sub->add_flag("--use-copy", options.useCopy,
                        "Where both copies are sound but disagree, keep the copy (default: the primary)");
  auto *backup = command.sub->add_option("--backup", options.backup, "Save the present partitioning to FILE first (default: a new PARTINFOn.BKP in "
                                         "$XDG_STATE_HOME/tarnwell/backups)");
  auto *noBackup = command.sub->add_flag("--no-backup", options.noBackup, "Write without saving a backup first");
  backup->excludes(noBackup);
  command.sub->add_flag("--yes", options.yes, "Write without asking");
  command.run = RunRepairGpt;
  return command;
});

}  // namespace
