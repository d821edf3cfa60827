// tarnwell backup DEV [FILE]: saves every partitioning sector of the disk (master boot
// record, extended boot records, boot sectors and their copies) to a backup file; without
// FILE, to a new numbered file in the backup folder the window uses too.
#include <sys/stat.h>

#include <iostream>

#include "app/BackupFolder.h"
#include "cli/EditConfirm.h"

namespace {

struct Options {
  std::string dev;
  std::string file;
};
Options options;

bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int RunBackup(CliGlobals &globals) {
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  std::unique_ptr<Device> device = session.ResolveDevice(options.dev, error);
  if (!device) return Fail(error);
  CKString systemName, displayName;
  device->GetSystemName(systemName);
  device->GetDisplayName(displayName);
  if (options.file.empty()) options.file = NumberedBackupPath(BackupFolder(), BackupModelText(*device));
  // A backup must never land on a disk of the run.
  for (const std::string &disk : globals.disks)
    if (SameFile(disk, options.file)) return Fail("the backup file is a disk of this run: " + options.file);
  if (SameFile(Utf8(systemName), options.file)) return Fail("the backup file is the disk itself");

  std::vector<u64> sectors;
  CKString why;
  if (!device->BackupPartitionSectors(CKString::FromUtf8(options.file), sectors, why))
    return Fail("backup failed: " + Utf8(why));
  if (globals.json) {
    PrintJson({{"file", options.file}, {"sectors", sectors}});
  } else {
    std::cout << "backup: " << sectors.size() << " sectors of " << Utf8(displayName) << " saved to " << options.file
              << "\n";
  }
  return kExitDone;
}

CliCommandRegistrar registrar(63, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("backup", "Save the partitioning sectors of a disk to a backup file");
  command.sub->add_option("DEV", options.dev, "The disk")->required();
  command.sub->add_option("FILE", options.file,
                          "The backup file (replaced only when the backup succeeds); default: a new numbered file in "
                          "$XDG_STATE_HOME/tarnwell/backups");
  command.run = RunBackup;
  return command;
});

}  // namespace
