// The drive commands' work on a Drive, whichever way the drive was found (a partition
// record of `devices`, or a partition found by a scan), so that every form of `ls` and
// `cat` shares it.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "cli/KernelSession.h"

struct ListOptions {
  std::string path;  // inside the drive; "/" or "\" separate; empty for the root
  bool deleted = false;
  bool recursive = false;
  bool json = false;
};

// Lists entries of the drive (opened again: live entries, or with deleted ones).
int ListDrive(Drive &drive, const ListOptions &options);
// Writes the file's data to standard output; a deleted file is taken when no live one
// has that path.
int CatDriveFile(Drive &drive, const std::string &path);

// The drive of partition record `part` (its index in `devices`) of DEV; null with the
// reason when there is none.
std::unique_ptr<Drive> ResolveRecordDrive(KernelSession &session, const std::string &dev, unsigned part,
                                          std::string &error);

struct FoundOption;
// Runs action on the drive that `DEV PART` names, or `DEV --found K [--results FILE]`
// when found is given; the exit status (1 with the reason when there is no drive).
int WithNamedDrive(KernelSession &session, const std::string &dev, const std::string &part, const FoundOption &found,
                   const std::function<int(Drive &)> &action);
