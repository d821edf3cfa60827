// tarnwell convert DEV --to mbr|gpt [--reserved] [--backup FILE | --no-backup] [--yes]:
// rewrites the partition table in the other format with every volume where it stands,
// after saving the present partitioning. To MBR: at most four data partitions, each
// below 2^32 sectors; both GPT headers are then zeroed. To GPT: every partition becomes
// a basic data entry (with --reserved, after a reserved partition at sector 34).
#include "app/RecoverOptions.h"
#include "cli/EditConfirm.h"

namespace {

struct Options {
  std::string dev;
  std::string to;
  bool reserved = false;
  std::string backup;
  bool noBackup = false;
  bool yes = false;
};
Options options;

int RunConvert(CliGlobals &globals) {
  KernelSession session;
  EditTarget target;
  if (int rc = OpenEditTarget(session, globals, options.dev, target)) return rc;
  const bool toGpt = options.to == "gpt";
  if (toGpt == (target.device->IsGpt() != 0))
    return Fail(std::string("convert: the disk has ") + (toGpt ? "a GUID partition table" : "an MBR") + " already");
  const std::string backup = options.noBackup ? std::string()
                             : options.backup.empty() ? ToUtf8(ProposedBackupName("."))
                                                      : options.backup;
  const bool newSignature = target.device->GetSignature() == 0;
  return RunTableEdit(
      globals, target, options.yes, "convert", eEditCommand::convert,
      [toGpt, newSignature](Device &d) {
        return toGpt ? d.ConvertToGpt(options.reserved, false, false, 0) : d.ConvertToMbr(false, newSignature, ~u32(0));
      },
      backup);
}

CliCommandRegistrar registrar(63, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("convert", "Rewrite the partition table as MBR or GPT, keeping every volume");
  command.sub->add_option("DEV", options.dev, "The disk")->required();
  command.sub->add_option("--to", options.to, "The table to write: mbr or gpt")
      ->required()
      ->check(CLI::IsMember({"mbr", "gpt"}));
  command.sub->add_flag("--reserved", options.reserved, "To GPT: a reserved partition (32 MiB) at sector 34 first");
  auto *backup = command.sub->add_option("--backup", options.backup, "Save the present partitioning to FILE first");
  auto *noBackup = command.sub->add_flag("--no-backup", options.noBackup, "Write without saving a backup first");
  backup->excludes(noBackup);
  command.sub->add_flag("--yes", options.yes, "Write without asking");
  command.run = RunConvert;
  return command;
});

}  // namespace
