// The Recover operations of the folder and file wrappers: the copy-out of any drive's
// entries, whatever file system holds them.
#include "kernel/interfaces/CIDrive.h"
#include "kernel/filesystems/recovery/EntryRecovery.h"

bool CIFolder::Recover(const CKString &targetFolder, bool option1, bool option2) {
  sRecoveryState state;
  state.includeDeleted = option1;
  state.streams = option2 ? eStreamTarget::ExtendedAttributes : eStreamTarget::SeparateFiles;
  return Recover(targetFolder, state);
}

bool CIFolder::Recover(const CKString &targetFolder, sRecoveryState &state) {
  return RecoverEntryTo(*entry_, targetFolder, state);
}

bool CIFile::Recover(const CKString &targetFolder) {
  sRecoveryState state;
  state.includeDeleted = true;
  return Recover(targetFolder, state);
}

bool CIFile::Recover(const CKString &targetFolder, sRecoveryState &state) {
  return RecoverEntryTo(*entry_, targetFolder, state);
}
