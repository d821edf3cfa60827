// Copying files, folders or whole drives out to a host folder: the one flow behind the
// window's Copy To and the command line's `copy`. Runs on the caller's thread (a worker
// in the window); questions and progress go through the kernel's notifier.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kernel/core/CKString.h"
#include "kernel/filesystems/DriveInterfaces.h"

// One thing to copy: a folder (a drive's root copies the drive's contents) or a file.
// The wrappers are lent by the caller.
struct sCopyItem {
  Folder *folder = nullptr;
  File *file = nullptr;
};

struct sCopyOptions {
  bool includeDeleted = false;
  bool streamsAsAttributes = false;
  // The target is a kernel path ("N:\folder") inside a drive the kernel writes, which
  // the user confirmed; otherwise it is always a host folder, whatever it looks like.
  bool kernelTarget = false;
};

struct sCopySummary {
  u64 files = 0;       // arrived (complete or not)
  u64 bytes = 0;       // data written
  u64 unreadable = 0;  // did not arrive, or arrived with parts that could not be read
  u64 folders = 0;
  u8 result = 0;       // the batch's result bits
  bool stopped = false;
  bool targetUnusable = false;
};

// Makes the target folder when it does not exist yet (its parent must); the reason
// when it cannot be used.
bool PrepareCopyTarget(const std::string &folder, std::string &error);

// Copies the items into the target folder, announcing the batch as sourceName.
sCopySummary CopyItems(const std::vector<sCopyItem> &items, const std::string &targetFolder, const sCopyOptions &options,
                       const CKString &sourceName);

// Copies the whole drive (its root's contents). With deleted entries on a volume whose
// deleted entries are listed apart from the live tree (NTFS), the live tree is copied
// first, as its folders hold it (hard links included), then the deleted files.
sCopySummary CopyWholeDrive(Drive &drive, const std::string &targetFolder, const sCopyOptions &options);

// "Copied N files, M bytes; K could not be read"
CKString CopySummaryLine(const sCopySummary &summary);
