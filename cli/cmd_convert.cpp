// tarnwell convert DEV --to mbr|gpt [--reserved] [--found K]... [--results FILE]
// [--backup FILE | --no-backup] [--yes]: rewrites the partition table in the other format
// with every volume where it stands, after saving the present partitioning. To MBR: at
// most four data partitions, each below 2^32 sectors, with the found partitions named by
// --found (a GUID table written over an MBR layout by mistake holds none of the volumes
// still on the disk); both GPT headers are then zeroed. A GUID table without partitions
// is converted only when a QuickScan finds none either, or with --found. To GPT: every
// partition becomes a basic data entry (with --reserved, after a reserved partition at
// sector 34).
#include <unistd.h>

#include <iostream>

#include "app/BackupFolder.h"
#include "app/RecoverOptions.h"
#include "cli/EditConfirm.h"
#include "cli/FoundDrive.h"
#include "kernel/core/KNames.h"

namespace {

struct Options {
  std::string dev;
  std::string to;
  bool reserved = false;
  std::string backup;
  bool noBackup = false;
  bool yes = false;
  std::vector<u32> found;
  std::string results;
};
Options options;

bool HoldsTablePartitions(Device &device) {
  for (u32 i = 0; i < device.GetPartitionCount(pfAll); ++i) {
    std::unique_ptr<Part> part(device.GetPartition(i, pfAll));
    if (part && !part->IsFound() && part->GetFileSystem() != fsUnallocated) return true;
  }
  return false;
}

// The found partitions named by --found, of the results file or of a QuickScan run now.
// Without --found, on a GUID table that holds no partition: a QuickScan, and the words
// for a refusal when it finds volumes (an MBR written now would hold none of them).
bool FoundForMbr(KernelSession &session, Device &device, std::unique_ptr<Scanner> &scanner,
                 std::vector<std::unique_ptr<Drive>> &drives, std::string &refusal) {
  if (options.found.empty() && (!options.results.empty() || HoldsTablePartitions(device))) return true;
  scanner = OpenScanner(session, options.dev, refusal);
  if (!scanner) return false;
  if (!options.results.empty()) {
    if (!LoadFoundResults(*scanner, options.results, refusal)) return false;
  } else {
    RunQuickScan(*scanner, FoundScanOptions(), isatty(STDERR_FILENO) != 0);
  }
  const u32 count = scanner->GetPartitionCount();
  if (options.found.empty()) {
    if (count == 0) return true;
    refusal = "the GUID partition table holds no partitions, but a QuickScan finds " + std::to_string(count) +
              " on the disk, which an MBR written now would not hold:\n";
    for (u32 i = 0; i < count; ++i) {
      u64 start = 0, sectors = 0;
      u8 fs = 0;
      CKString label;
      scanner->GetPartitionPlace(i, start, sectors, fs, label);
      refusal += "  #" + std::to_string(i) + " " + Utf8(FileSystemName(fs)) + " at " + std::to_string(start) + ", " +
                 std::to_string(sectors) + " sectors\n";
    }
    refusal += "Name the ones the MBR is to hold with --found K (once each), or enter them into the GUID table "
               "with `tarnwell recover " + options.dev + " --found K`.";
    return false;
  }
  for (size_t i = 0; i < options.found.size(); ++i) {
    const u32 k = options.found[i];
    for (size_t j = 0; j < i; ++j)
      if (options.found[j] == k) {
        refusal = "found partition " + std::to_string(k) + " is named twice";
        return false;
      }
    std::unique_ptr<Drive> drive(k < count ? scanner->GetDrive(k) : nullptr);
    if (!drive) {
      refusal = k < count ? "found partition " + std::to_string(k) + " cannot be opened as a drive"
                          : "there is no found partition " + std::to_string(k) + " (" + std::to_string(count) +
                                " found)";
      return false;
    }
    drives.push_back(std::move(drive));
  }
  return true;
}

int RunConvert(CliGlobals &globals) {
  KernelSession session;
  EditTarget target;
  if (int rc = OpenEditTarget(session, globals, options.dev, target)) return rc;
  const bool toGpt = options.to == "gpt";
  if (toGpt == (target.device->IsGpt() != 0))
    return Fail(std::string("convert: the disk has ") + (toGpt ? "a GUID partition table" : "an MBR") + " already");
  const std::string backup = options.noBackup ? std::string()
                             : options.backup.empty() ? ProposedBackupFile()
                                                      : options.backup;
  if (toGpt && (!options.found.empty() || !options.results.empty()))
    return Fail("convert: --found and --results name partitions for an MBR; to GPT every partition of the table "
                "goes over as it is");
  std::unique_ptr<Scanner> scanner;
  std::vector<std::unique_ptr<Drive>> drives;
  std::string refusal;
  if (!toGpt && !FoundForMbr(session, *target.device, scanner, drives, refusal)) return Fail("convert: " + refusal);
  std::vector<Drive *> found;
  for (const std::unique_ptr<Drive> &d : drives) {
    found.push_back(d.get());
    std::cerr << "Found partition: " << Utf8(FileSystemName(d->GetFileSystem())) << ", start " << d->GetStartSector()
              << ", " << d->GetPartitionSectors() << " sectors, goes in as a primary partition\n";
  }
  const bool newSignature = target.device->GetSignature() == 0;
  return RunTableEdit(
      globals, target, options.yes, "convert", eEditCommand::convert,
      [toGpt, newSignature, &found](Device &d) {
        if (toGpt) return d.ConvertToGpt(options.reserved, false, false, 0);
        return found.empty() ? d.ConvertToMbr(false, newSignature, ~u32(0))
                             : d.ConvertToMbrPlacing(false, newSignature, ~u32(0), found);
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
  command.sub->add_option("--found", options.found,
                          "To MBR: also enter found partition K (of a QuickScan run now, or of --results FILE); "
                          "repeat for each")
      ->type_name("K")
      ->check(CLI::NonNegativeNumber);
  command.sub->add_option("--results", options.results, "Scan-results file that holds the found partitions")
      ->type_name("FILE");
  command.sub->add_flag("--reserved", options.reserved, "To GPT: a reserved partition (32 MiB) at sector 34 first");
  auto *backup = command.sub->add_option("--backup", options.backup, "Save the present partitioning to FILE first (default: a new PARTINFOn.BKP in "
                                         "$XDG_STATE_HOME/tarnwell/backups)");
  auto *noBackup = command.sub->add_flag("--no-backup", options.noBackup, "Write without saving a backup first");
  backup->excludes(noBackup);
  command.sub->add_flag("--yes", options.yes, "Write without asking");
  command.run = RunConvert;
  return command;
});

}  // namespace
