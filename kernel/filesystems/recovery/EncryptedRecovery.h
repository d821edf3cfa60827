// An encrypted NTFS file copied out as its raw encrypted form: the file's "name.ext(
// XXXXXXXX).EFS" holds the $EFS metadata and every data stream's ciphertext in the
// layout the EFS backup functions restore from.
#pragma once
#include "kernel/filesystems/recovery/RecoveryQuestions.h"

class CKEntry;

eCopyOutcome CopyEncryptedRaw(CKEntry &entry, const CKTargetFolder &folder, const sHostName &name,
                              sRecoveryState &state);
