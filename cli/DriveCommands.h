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
  bool scan = false;  // the full drive scan first (FAT: unlinked folders under "! Lost & Found !")
};

// Lists entries of the drive (opened again: live entries, or with deleted ones).
int ListDrive(Drive &drive, const ListOptions &options);
// An entry named on the command line: by PATH, or by the id `ls --json` prints.
struct EntryChoice {
  std::string path;
  u64 id = 0;
  bool idGiven = false;
  bool HasId() const { return idGiven; }
};

// Opens the drive for looking entries up (deleted ones too when asked); false with the
// reason when nothing of the volume can be read.
bool OpenForEntries(Drive &drive, bool deleted, std::string &error, bool scan = false);

struct sEntryMatch;
enum class eWant;
// The entry the choice names; false with the reason (none, or an ambiguous name).
bool FindNamedEntry(Drive &drive, const EntryChoice &choice, eWant want, bool deleted, sEntryMatch &out,
                    std::string &error);

// Writes the file's data to standard output, as far as its allocation holds it; a
// deleted file is taken when no live one has that path.
// With scan, the drive's full scan runs first so that folders it finds can be named.
int CatDriveFile(Drive &drive, const EntryChoice &choice, bool scan = false);

// The drive of partition record `part` (its index in `devices`) of DEV; null with the
// reason when there is none.
std::unique_ptr<Drive> ResolveRecordDrive(KernelSession &session, const std::string &dev, unsigned part,
                                          std::string &error);

struct FoundOption;
// Runs action on the drive that `DEV PART` names, or `DEV --found K [--results FILE]`
// when found is given; the exit status (1 with the reason when there is no drive).
int WithNamedDrive(KernelSession &session, const std::string &dev, const std::string &part, const FoundOption &found,
                   const std::function<int(Drive &)> &action);
