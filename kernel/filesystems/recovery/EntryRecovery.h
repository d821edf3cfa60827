// Copying entries out of a drive into a host folder: one file with its named streams
// (or an encrypted file's raw form), or a folder with everything below it. Every
// question and notice goes through the kernel's notifier; the batch state decides what
// is asked again and collects the outcome.
#pragma once
#include "kernel/core/CKString.h"
#include "kernel/core/RecoveryState.h"

class CKEntry;
class CKTargetFolder;

// Which data of a file is copied: all streams, the unnamed one, or named stream n.
inline constexpr i32 kAllStreams = -1;

// Copies the file entry into the folder under its own (made safe) name.
void RecoverFileEntry(CKEntry &entry, i32 stream, const CKTargetFolder &folder, sRecoveryState &state);

// Copies what the folder entry holds into folder (its children, recursively).
void RecoverFolderContents(CKEntry &entry, const CKTargetFolder &folder, sRecoveryState &state, u32 depth = 0);

// Copies the entry into the host folder at targetFolder: a file as a file, a folder as
// a folder of its name, the root of a drive as its contents. False when anything failed
// or was left out.
bool RecoverEntryTo(CKEntry &entry, const CKString &targetFolder, sRecoveryState &state);
