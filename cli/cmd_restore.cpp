// tarnwell restore DEV FILE: writes the sectors of a backup file back to the disk, after
// checking the whole file against the disk. A backup made on a disk that reports
// another identity needs --other-disk (or a "y" on a terminal) besides the confirmation.
#include <unistd.h>

#include <iostream>

#include "cli/EditConfirm.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/editing/EditStatus.h"

namespace {

struct Options {
  std::string dev;
  std::string file;
  bool yes = false;
  bool otherDisk = false;
};
Options options;

int RunRestore(CliGlobals &globals) {
  KernelSession session;
  EditTarget target;
  if (int rc = OpenEditTarget(session, globals, options.dev, target)) return rc;
  CKTableEditor dry(*target.device);
  dry.SetDryRun(true);
  sBackupFile file;
  bool sameDisk = false;
  std::string why;
  if (!dry.LoadBackup(options.file, file, sameDisk, why)) return Fail("restore refused: " + why);
  if (!sameDisk) {
    std::cerr << "tarnwell: the backup was made on \"" << Utf8(CKString::FromAnsi(file.header.identity))
              << "\"; this disk reports \"" << Utf8(target.device->IdentityText(0)) << "\"" << std::endl;
    if (!options.otherDisk && !(isatty(STDIN_FILENO) && ConfirmWrites(false, "Restore it onto this disk anyway?"))) {
      std::cerr << "tarnwell: nothing written: give --other-disk to restore it onto this disk" << std::endl;
      return kExitDeclined;
    }
  }
  if (!dry.RestoreBackup(file, why)) return Fail("restore failed: " + why);
  if (!file.checksummed)
    std::cerr << "tarnwell: this backup file carries no checksum, so damage to it cannot be ruled out: "
                 "check every sector below before you confirm"
              << std::endl;
  std::cerr << DescribeWrites(*target.device, dry.Writes());
  if (!ConfirmWrites(options.yes, "Write these sectors?")) return kExitDeclined;

  CKTableEditor editor(*target.device);
  const bool ok = editor.RestoreBackup(file, why);
  if (globals.json) PrintJson({{"file", options.file}, {"written", ok}, {"records", file.records.size()}});
  if (!ok && editor.RestoreStatus() == kEditNotReread) {
    std::cerr << "tarnwell: restore: " << EditStatusMeaning(kEditNotReread) << std::endl;
    return kExitNotReread;
  }
  if (!ok) return Fail("restore failed: " + why);
  if (!globals.json) std::cout << "restore: " << file.records.size() << " sectors written\n";
  return kExitDone;
}

CliCommandRegistrar registrar(64, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("restore", "Write the sectors of a backup file back to the disk");
  command.sub->add_option("DEV", options.dev, "The disk")->required();
  command.sub->add_option("FILE", options.file, "The backup file")->required();
  command.sub->add_flag("--yes", options.yes, "Write without asking");
  command.sub->add_flag("--other-disk", options.otherDisk, "Restore even when the disk reports another identity");
  command.run = RunRestore;
  return command;
});

}  // namespace
