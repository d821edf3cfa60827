// A copy target inside a volume of a disk the session lists: "DEV:PART:\folder" (or
// "DEV:PART:/folder", or "DEV:PART:" for the root), DEV and PART as `image DEV:PART`
// takes them. The kernel writes such a volume itself (an NTFS or FAT volume the system
// has not mounted), so the copy is a write to that disk: it is checked and confirmed.
#pragma once
#include <memory>
#include <string>

#include "cli/KernelSession.h"

struct sKernelCopyTarget {
  std::string dev;
  unsigned part = 0;
  std::string folder;  // inside the volume, "/" or "\" separated; empty for the root
};

// True when text has that form and DEV names a disk of the session; anything else is
// a host folder.
bool ParseKernelCopyTarget(KernelSession &session, const std::string &text, sKernelCopyTarget &out);

struct sOpenedCopyTarget {
  std::unique_ptr<Device> device;
  std::unique_ptr<Drive> drive;
  CKString path;  // the kernel path of the folder ("N:\folder")
};

// Finds the volume and checks that it may be written: a volume the kernel writes, on a
// disk that is not in use, other than the source volume (on sourceDev, sectors
// [sourceStart, sourceStart + sourceSectors)). Non-zero: the exit status, reported.
int OpenKernelCopyTarget(KernelSession &session, const sKernelCopyTarget &target, const std::string &sourceDev,
                         Drive &source, sOpenedCopyTarget &out);

// Says what will be written where and asks (y/N) unless yes; false when declined.
bool ConfirmCopyInto(const sOpenedCopyTarget &target, const sKernelCopyTarget &where, bool yes);
