// The one-byte status codes every partition-table edit returns, and their texts for
// the user (the command line and the window show the same words).
#pragma once
#include <string>

#include "kernel/core/KTypes.h"

enum : u8 {
  kEditDone = 0,
  kEditCancelled = 1,
  kEditNoMedium = 2,
  kEditNotSupported = 3,
  kEditReadFailed = 4,
  kEditWriteFailed = 5,
  kEditBadExtended = 6,
  kEditNotAligned = 7,
  kEditNoEntry = 8,
  kEditNotReread = 9,
  kEditOutOfDisk = 11,
  kEditOverlaps = 12,
  kEditExtendedExists = 13,
  kEditLetterFailed = 14,
  kEditTableChanged = 15,  // another program wrote the table since it was read: nothing written
};

// True for the codes that mean the table was written (whatever the system did next).
inline bool EditWasWritten(u8 status) {
  return status == kEditDone || status == kEditNotReread || status == kEditLetterFailed;
}

// The user's message for a status code; empty for the codes that show none.
std::string EditStatusText(u8 status);
// The same for a recovery, on a disk with a GUID partition table or not: where the
// master boot record's words speak of its four records, the GUID table's own.
std::string EditRecoverStatusText(u8 status, bool guidTable);
// A short account of any code (also of those that show no message), for logs and the
// command line.
std::string EditStatusMeaning(u8 status);

// The commands that edit a table. Recover and Fix MBR show the texts above; the others
// have their own words where a code means something else for them.
enum class eEditCommand : u8 { recover, fixMbr, setActive, deletePartition, restore, convert, repairGpt };

// The user's message for a status code of that command; never empty for a failure.
std::string EditCommandStatusText(eEditCommand command, u8 status);

// The user's message for a failed write with the system's reason after it ("... The
// system says: Read-only file system."); the message as it stands for other codes, or
// when the system gave no reason.
std::string WithWriteFailureReason(const std::string &text, u8 status, const std::string &reason);
