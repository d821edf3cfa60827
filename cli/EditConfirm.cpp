/*
 * Takes a partition-table edit from the command line to the disk. OpenEditTarget finds the disk
 * and turns away one that may not be written. RunTableEdit then calls the same edit function
 * twice, first to collect its sectors and, once ConfirmWrites agrees, to write them, so the
 * function must be repeatable. AddStartSectorEdit wraps this sequence as a subcommand. Questions
 * and the planned sectors go to standard error, which leaves standard output to the outcome.
 */
#include "cli/EditConfirm.h"

#include "app/ResultMessages.h"

#include <memory>

#include <unistd.h>

#include <iostream>

int OpenEditTarget(KernelSession &session, CliGlobals &globals, const std::string &dev, EditTarget &out) {
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  out.device = session.ResolveDevice(dev, error);
  if (!out.device) return Fail(error);
  CKString reason;
  // Asked before any edit runs, even a dry one. The reason may come back empty, and the message
  // then falls back to the disk being in use.
  if (out.device->CheckWriteAllowed(reason) != 0) {
    CKString display;
    out.device->GetDisplayName(display);
    return Fail("refusing to write to " + Utf8(display) + ": " +
                (reason.IsEmpty() ? std::string("the disk is in use") : Utf8(reason)));
  }
  return kExitDone;
}

nlohmann::json WritesJson(const sWritePlan &plan) {
  nlohmann::json list = nlohmann::json::array();
  for (const sPlannedSector &w : plan.sectors) list.push_back({{"sector", w.sector}, {"what", SectorKindName(w.kind)}});
  return list;
}

bool ConfirmWrites(bool yes, const std::string &question) {
  if (yes) return true;
  // Nobody can answer without a terminal, so a script that leaves out --yes is refused rather than
  // having a line of its piped input read as the answer.
  if (!isatty(STDIN_FILENO)) {
    std::cerr << "tarnwell: nothing written: confirm with --yes when not on a terminal" << std::endl;
    return false;
  }
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  // End of input declines. So does Yes or YES, because the comparison below is exact.
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

std::string RefusalText(const EditTarget &target, eEditCommand command, u8 status) {
  // Without a device 512 is assumed, which leads to the ordinary status text. On 4096-byte sectors
  // only kEditNotSupported gets the sentence about sector size.
  const u32 bps = target.device ? target.device->GetBytesPerSector() : 512;
  if (status == kEditNotSupported && bps != 512)
    return "partition tables are edited only on disks of 512-byte sectors; this disk has " + std::to_string(bps) +
           "-byte sectors (it is read, not written)";
  return EditCommandStatusText(command, status);
}

int RunTableEdit(CliGlobals &globals, const EditTarget &target, bool yes, const std::string &action,
                 eEditCommand command, const std::function<u8(Device &)> &edit, const std::string &backup) {
  Device &device = *target.device;
  sWritePlan planned;
  {
    // The plan is detached straight after the call because the device outlives this function and
    // must not keep a pointer to a local.
    device.SetWritePlan(&planned, true);
    const u8 status = edit(device);
    device.SetWritePlan(nullptr, false);
    if (status != 0)
      return FailWithObject(globals.json,
                            {{"status", status}, {"status_text", EditStatusMeaning(status)}, {"written", false},
                             {"writes", nlohmann::json::array()}},
                            action + ": " + RefusalText(target, command, status), status);
  }
  if (planned.sectors.empty()) {
    if (globals.json) PrintJson({{"status", 0}, {"status_text", "nothing to write"}, {"written", false},
                                 {"writes", nlohmann::json::array()}});
    else std::cout << action << ": nothing to write\n";
    return kExitDone;
  }
  std::cerr << DescribeWritePlan(device, planned);
  if (!ConfirmWrites(yes, "Write these sectors?")) {
    if (globals.json)
      PrintJson({{"status", kEditCancelled}, {"status_text", "declined"}, {"written", false},
                 {"writes", WritesJson(planned)}});
    return kExitDeclined;
  }
  // Saved after the consent, so a declined edit leaves no backup file, and before the second run,
  // so the file holds the table as it was.
  if (!backup.empty()) {
    std::vector<u64> saved;
    CKString why;
    if (!device.BackupPartitionSectors(CKString::FromUtf8(backup), saved, why))
      return Fail(action + " stopped, nothing written: the backup failed: " + Utf8(why));
    std::cerr << "The present partitioning was saved to " << backup << ".\n";
  }
  // A second plan, so that the report counts what the real run recorded and not what the dry run
  // announced.
  sWritePlan done;
  done.signature = planned.signature;
  device.SetWritePlan(&done, false);
  const u8 status = edit(device);
  device.SetWritePlan(nullptr, false);
  const bool written = !done.sectors.empty();
  const nlohmann::json result = {{"status", status}, {"status_text", EditStatusMeaning(status)}, {"written", written},
                                 {"writes", WritesJson(done)}};
  // A non-zero status does not by itself mean that the disk is unchanged. Where EditWasWritten
  // holds, the result is reported as done and the meaning of the status follows on standard error.
  if (status != 0 && !EditWasWritten(status))
    return FailWithObject(globals.json, result,
                          action + ": " + WithDeviceWriteFailure(EditCommandStatusText(command, status), status, device),
                          status);
  if (globals.json) PrintJson(result);
  if (!globals.json) std::cout << action << ": done, " << done.sectors.size() << " sectors written\n";
  if (status != 0) std::cerr << "tarnwell: " << EditStatusMeaning(status) << std::endl;
  return ExitForTableStatus(status);
}

CliCommand AddStartSectorEdit(CLI::App &app, const char *name, const char *description, eEditCommand command,
                              std::function<u8(Device &, u64 start)> edit) {
  struct Options {
    std::string dev;
    u64 start = 0;
    bool yes = false;
  };
  // The option parser keeps references to these fields and fills them after this function has
  // returned; the copy of the pointer held by run keeps them alive until the command has finished.
  auto options = std::make_shared<Options>();
  CliCommand cli;
  cli.sub = app.add_subcommand(name, description);
  cli.sub->add_option("DEV", options->dev, "The disk")->required();
  cli.sub->add_option("--start", options->start, "First sector of the partition")->required();
  cli.sub->add_flag("--yes", options->yes, "Write without asking");
  cli.run = [options, edit, command, name = std::string(name)](CliGlobals &globals) {
    KernelSession session;
    EditTarget target;
    if (int rc = OpenEditTarget(session, globals, options->dev, target)) return rc;
    return RunTableEdit(globals, target, options->yes, name, command,
                        [&](Device &d) { return edit(d, options->start); });
  };
  return cli;
}
