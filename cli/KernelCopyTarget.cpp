/*
 * Turns a DEV:PART:folder argument into an opened volume and a kernel path that files can be
 * copied to, in three steps. Parsing checks only the form and that the disk is known; whether the
 * partition exists, can be written and is free is settled when the target is opened. Confirmation
 * comes last, as it reads the device and drive that a successful opening leaves in
 * sOpenedCopyTarget.
 */
#include "cli/KernelCopyTarget.h"

#include <iostream>

#include "cli/DriveCommands.h"
#include "cli/EditConfirm.h"
#include "kernel/core/KNames.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool WritableFileSystem(u8 fs) { return fs == fsNTFS || fs == fsFAT12 || fs == fsFAT16 || fs == fsFAT32; }

}  // namespace

bool ParseKernelCopyTarget(KernelSession &session, const std::string &text, sKernelCopyTarget &out) {
  // Every ":PART:" that is followed by a separator or by nothing may end DEV (a by-id
  // path holds colons of its own); the first DEV the session knows wins.
  for (size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
    if (colon == 0) continue;
    const size_t digits = text.find_first_not_of("0123456789", colon + 1);
    // PART needs at least one digit and a closing colon, so N:\docs is no target.
    if (digits == colon + 1 || digits == std::string::npos || text[digits] != ':') continue;
    // In /dev/disk/by-id/ata-A:0:2:/docs the first colon is passed over, since a 2 and no
    // separator follows ":0:"; the second gives DEV /dev/disk/by-id/ata-A:0, PART 2 and folder
    // /docs.
    if (digits + 1 < text.size() && !IsSeparator(text[digits + 1])) continue;
    const std::string dev = text.substr(0, colon);
    std::string ignored;
    // The reason is dropped because a later colon may still give a DEV that resolves.
    if (!session.ResolveDevice(dev, ignored)) continue;
    out.dev = dev;
    try {
      out.part = unsigned(std::stoul(text.substr(colon + 1, digits - colon - 1)));
    } catch (...) {
      continue;
    }
    out.folder = text.substr(digits + 1);
    return true;
  }
  return false;
}

int OpenKernelCopyTarget(KernelSession &session, const sKernelCopyTarget &target, const std::string &sourceDev,
                         Drive &source, sOpenedCopyTarget &out) {
  std::string error;
  out.device = session.ResolveDevice(target.dev, error);
  if (!out.device) return Fail(error);
  CKString display;
  out.device->GetDisplayName(display);
  CKString reason;
  if (out.device->CheckWriteAllowed(reason) != 0)
    return Fail("refusing to write to " + Utf8(display) + ": " +
                (reason.IsEmpty() ? std::string("the disk is in use") : Utf8(reason)));
  out.drive = ResolveRecordDrive(session, target.dev, target.part, error);
  if (!out.drive) return Fail(error);
  if (!WritableFileSystem(out.drive->GetFileSystem()))
    return Fail("files are written only into NTFS and FAT volumes; partition record " + std::to_string(target.part) +
                " of " + target.dev + " holds " + Utf8(FileSystemName(out.drive->GetFileSystem())));
  if (!out.drive->GetVolumeName().IsEmpty())
    return Fail("the volume on partition record " + std::to_string(target.part) + " is mounted at " +
                Utf8(out.drive->GetVolumeName()) + ": copy into that folder instead");
  // Writing into the volume being read would overwrite what is being recovered; a found
  // volume may lie over a listed one, so any overlap counts.
  std::unique_ptr<Device> from = session.ResolveDevice(sourceDev, error);
  if (from && from->GetNumber() == out.device->GetNumber()) {
    const u64 a = source.GetStartSector(), an = source.GetPartitionSectors();
    const u64 b = out.drive->GetStartSector(), bn = out.drive->GetPartitionSectors();
    // Both ranges are half-open, so neighbours pass: a source at 2048 with 1000 sectors ends
    // before 3048, and a target starting at 3048 is accepted while one at 3000 is refused.
    if (a < b + bn && b < a + an)
      return Fail("the target is the volume being copied from (or overlaps it): choose another volume");
  }
  // Works on a copy, since ConfirmCopyInto shows the folder as typed. /docs/new becomes docs\new,
  // and with leading separators gone the path gets exactly one after the volume's name; an empty
  // folder leaves the root.
  std::string inside = target.folder;
  for (char &c : inside)
    if (c == '/') c = '\\';
  while (!inside.empty() && inside.front() == '\\') inside.erase(inside.begin());
  out.path = out.drive->GetShortName();
  out.path.Append(u"\\");
  out.path.Append(CKString::FromUtf8(inside));
  return kExitDone;
}

bool ConfirmCopyInto(const sOpenedCopyTarget &target, const sKernelCopyTarget &where, bool yes) {
  CKString disk;
  target.device->GetDisplayName(disk);
  std::cerr << "Files will be written into the " << Utf8(FileSystemName(target.drive->GetFileSystem()))
            << " volume " << Utf8(target.drive->GetDisplayName()) << " on " << Utf8(disk) << " (partition record "
            << where.part << "), " << (where.folder.empty() ? std::string("its root folder") : "folder " + where.folder)
            << ".\n";
  return ConfirmWrites(yes, "Write into this volume?");
}
