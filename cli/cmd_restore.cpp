// tarnwell restore DEV FILE: writes the sectors of a backup file back to the disk, after
// checking the whole file against the disk. A backup made on a disk that reports
// another identity needs --other-disk (or a "y" on a terminal) besides the confirmation.
#include <unistd.h>

#include <iostream>

#include "cli/EditConfirm.h"

namespace {

// Runs the same restore call twice on one device: first with a write plan attached, to gather the
// sectors to show, then without it, to write them once the user agrees. The parsed options live in
// one file-wide object that the registrar binds to the command line and RunRestore reads later.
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
  Device &device = *target.device;
  const CKString path = CKString::FromUtf8(options.file);
  CKString identity, why;
  int sameDisk = 0, checksummed = 0;
  u32 records = 0;
  if (!device.CheckBackupFile(path, identity, sameDisk, checksummed, records, why)) return Fail("restore refused: " + Utf8(why));
  if (!sameDisk) {
    CKString model, revision, serial;
    device.GetModel(model);
    device.GetRevision(revision);
    device.GetSerial(serial);
    std::cerr << "tarnwell: the backup was made on \"" << Utf8(identity) << "\"; this disk reports \""
              << Utf8(model) << " " << Utf8(revision) << " " << Utf8(serial) << "\"" << std::endl;
    // The first argument is false, so --yes does not answer this question. When standard input is
    // not a terminal the question is never asked, and only --other-disk lets the restore go on.
    if (!options.otherDisk && !(isatty(STDIN_FILENO) && ConfirmWrites(false, "Restore it onto this disk anyway?"))) {
      std::cerr << "tarnwell: nothing written: give --other-disk to restore it onto this disk" << std::endl;
      return kExitDeclined;
    }
  }
  sWritePlan plan;
  device.SetWritePlan(&plan, true);
  const u8 planned = device.RestoreBackupFile(path, why);
  // The plan is a local variable, so the device must let go of its address before any return
  // below, and before the second call, which has to write instead of plan.
  device.SetWritePlan(nullptr, false);
  if (planned != kEditDone) return Fail("restore failed: " + Utf8(why));
  if (!checksummed)
    std::cerr << "tarnwell: this backup file carries no checksum, so damage to it cannot be ruled out: "
                 "check every sector below before you confirm"
              << std::endl;
  std::cerr << DescribeWritePlan(device, plan);
  if (!ConfirmWrites(options.yes, "Write these sectors?")) return kExitDeclined;

  const u8 status = device.RestoreBackupFile(path, why);
  const bool ok = status == kEditDone;
  // Printed before the status is judged, so with --json a failed write still gives an object, with
  // "written" false.
  if (globals.json) PrintJson({{"file", options.file}, {"written", ok}, {"records", records}});
  // Tested ahead of the general failure: this status also differs from kEditDone and would
  // otherwise lose its own message and exit code.
  if (status == kEditNotReread) {
    std::cerr << "tarnwell: restore: " << EditStatusMeaning(kEditNotReread) << std::endl;
    return kExitNotReread;
  }
  if (!ok) return Fail("restore failed: " + Utf8(why));
  if (!globals.json) std::cout << "restore: " << records << " sectors written\n";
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
