// What the writing commands share: find the disk and check that it may be written,
// show the sectors a dry run collected, ask on a terminal (or take --yes), then run.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "cli/KernelSession.h"

struct EditTarget {
  std::unique_ptr<Device> device;
};

// Opens the session and the disk DEV; asks the device whether it may be written (a
// mounted, swapped-on or held partition refuses the write, and so does a read-only
// device). Non-zero: the exit status to return.
int OpenEditTarget(KernelSession &session, CliGlobals &globals, const std::string &dev, EditTarget &out);

nlohmann::json WritesJson(const sWritePlan &plan);

// True when the user agreed: --yes, or "y" typed on a terminal. Without a terminal and
// without --yes, prints why nothing was written.
bool ConfirmWrites(bool yes, const std::string &question);

// Runs an edit twice: once as a dry run to show what it writes, then, after the
// confirmation, for real. `edit` runs one operation on the device and returns its
// status. Prints the outcome (JSON with --json) and returns the exit status.
// With a backup file named, the present partitioning is saved there after the
// confirmation and before the first write; a failed backup writes nothing.
int RunTableEdit(CliGlobals &globals, const EditTarget &target, bool yes, const std::string &action,
                 eEditCommand command, const std::function<u8(Device &)> &edit,
                 const std::string &backup = std::string());

// The words for a refused edit: the command's status text, and on disks of other than
// 512-byte sectors what the refusal is about.
std::string RefusalText(const EditTarget &target, eEditCommand command, u8 status);

// A writing command of the form NAME DEV --start S [--yes] that makes one table edit
// on the partition starting at sector S.
CliCommand AddStartSectorEdit(CLI::App &app, const char *name, const char *description, eEditCommand command,
                              std::function<u8(Device &, u64 start)> edit);
