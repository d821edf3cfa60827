/*
 * Maps status bytes to English text in two vocabularies: full messages worded for a recovery, and
 * short phrases that exist for any code. EditCommandStatusText picks between the two by command,
 * after a few wordings of its own, and EditRecoverStatusText swaps one message for GUID disks. No
 * state is kept, so each result depends on the arguments alone.
 */
#include "kernel/editing/EditStatus.h"

std::string EditStatusText(u8 status) {
  switch (status) {
    case kEditNoMedium:
      return "Device is not ready (turned off or may be damaged)!";
    case kEditNotSupported:
      return "Device Type is not supported!\n\nDisk has no MBR, or Sector Size is invalid, or Media Type\n"
             "is not supported (CD-ROM, Floppy, Remote, etc).\nSupported only Fixed and Removable disk media types.";
    case kEditReadFailed:
      return "Unable to read sectors on the device!";
    case kEditWriteFailed:
      return "Unable to write sectors to the device!";
    case kEditNotAligned:
      return "Unable to recover partition because detected file system is invalid!";
    case kEditNoEntry:
      return "Unable to recover partition because there is no space in the partition table!\n"
             "Only four records may exist in the partition table accordingly to the standard.\n\n"
             "Please check the partition table and delete invalid or not needed partitions first.";
    // This code reports a table that was written, so the text asks for a reboot instead of
    // speaking of a failed recovery.
    case kEditNotReread:
      return "Partition has been recovered however it is not possible to verify and refresh volumes.\n\n"
             "Please reboot the machine and verify the results.";
    case kEditOutOfDisk:
      return "Unable to recover the partition because it is located out of disk boundaries!\n"
             "Most likely you've chosen not a proper partition to recover, or partition is severely damaged.\n\n"
             "Please check partition parameters and make sure that you recover a proper parition.";
    case kEditOverlaps:
      return "Unable to recover the partition because it overlaps with other partition(s)!\n\n"
             "Please define and delete the existing invalid partition(s) on the disk.\n"
             "See the Troubleshooting section in Help for more details.";
    case kEditExtendedExists:
      return "Unable to create the extended partition (container) because another one already exists!\n"
             "Only one extended partition is allowed in the partition table.\n";
    case kEditTableChanged:
      return "The partition table on the disk has changed since it was read (another program wrote it).\n"
             "Nothing was written: refresh the disk and try again.";
    // kEditDone, kEditCancelled, kEditBadExtended, kEditLetterFailed and unknown numbers end here.
    // EditCommandStatusText takes the empty string as its cue to use the short phrase, so a new
    // code without a case above still gets some text there.
    default:
      return "";
  }
}

// Never returns an empty string, which is what lets EditCommandStatusText promise a text for every
// failure.
std::string EditStatusMeaning(u8 status) {
  switch (status) {
    case kEditDone: return "done";
    case kEditCancelled: return "cancelled";
    case kEditNoMedium: return "the device has no medium";
    case kEditNotSupported: return "operation not supported on this device";
    case kEditReadFailed: return "a table sector could not be read";
    case kEditWriteFailed: return "a table sector could not be written";
    case kEditBadExtended:
      return "the extended partition overlaps a primary partition, does not hold all logical partitions, or is missing";
    case kEditNotAligned: return "the range is not aligned to the geometry, or the file system gives no partition type";
    // One code serves two situations, a full table and a start sector that matches nothing, so the
    // phrase has to name both.
    case kEditNoEntry: return "no free entry in the master boot record, or the partition was not found";
    case kEditNotReread: return "written, but the system could not be made to re-read the partition table";
    case kEditOutOfDisk: return "the range ends beyond the end of the disk or does not fit the table fields";
    case kEditOverlaps:
      return "the range is not inside one unallocated area, or its sector is taken, or the extended partition still "
             "holds file systems";
    case kEditExtendedExists: return "an extended partition exists already";
    case kEditLetterFailed: return "written, but a drive letter could not be released or assigned";
    case kEditTableChanged: return "the partition table changed on the disk since it was read; nothing was written";
    default: return "unknown status";
  }
}

// The tests run from special to general. For deletePartition, kEditNoEntry and kEditOverlaps get
// their own sentences, kEditReadFailed gets the shared long message, and kEditOutOfDisk falls to
// the short phrase.
std::string EditCommandStatusText(eEditCommand command, u8 status) {
  if (command == eEditCommand::recover || command == eEditCommand::fixMbr || command == eEditCommand::convert ||
      command == eEditCommand::repairGpt) {
    const std::string text = EditStatusText(status);
    // A recover that ends in kEditLetterFailed, for example, has no long message and gets the
    // short phrase.
    return text.empty() ? EditStatusMeaning(status) : text;
  }
  // For this command the code means that nothing matched the sector, so the long text about a full
  // partition table would mislead.
  if (command == eEditCommand::setActive && status == kEditNoEntry)
    return "No primary partition starts at that sector: only a primary partition can be made active.";
  if (command == eEditCommand::deletePartition && status == kEditNoEntry) return "No partition starts at that sector.";
  if (command == eEditCommand::deletePartition && status == kEditOverlaps)
    return "The extended partition overlaps logical partitions that hold file systems: delete them first.";
  switch (status) {
    // These say nothing of a recovery and hold for every command.
    case kEditNoMedium:
    case kEditNotSupported:
    case kEditReadFailed:
    case kEditWriteFailed:
    case kEditTableChanged: return EditStatusText(status);
    // The long texts for the remaining codes speak of a recovery: after a delete, kEditNotReread
    // would claim that a partition "has been recovered".
    default: return EditStatusMeaning(status);
  }
}

// Only kEditNoEntry differs on a GUID disk. Other codes pass through, so the result can be empty,
// unlike that of EditCommandStatusText.
std::string EditRecoverStatusText(u8 status, bool guidTable) {
  if (guidTable && status == kEditNoEntry)
    return "Unable to recover partition because every entry of the GUID partition table is in use!\n"
           "The table holds as many entries as its header allows (at most 128), and none of them is empty.\n\n"
           "Please check the partition table and delete invalid or not needed partitions first.";
  return EditStatusText(status);
}

std::string WithWriteFailureReason(const std::string &text, u8 status, const std::string &reason) {
  // Other codes keep their text even when a reason is passed, so callers need not test the status
  // first. The reason should come without a final period, as one is added.
  if (status != kEditWriteFailed || reason.empty()) return text;
  return text + " The system says: " + reason + ".";
}
