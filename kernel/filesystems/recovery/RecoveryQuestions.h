// The questions and notices of copying out, each asked once per situation and
// answered for the rest of the batch when the user says Ignore All.
#pragma once
#include <functional>
#include <string>

#include "kernel/core/CKString.h"
#include "kernel/core/RecoveryState.h"
#include "kernel/core/sDateTime.h"
#include "kernel/filesystems/recovery/CopyTarget.h"
#include "kernel/filesystems/recovery/SafeName.h"

// Ordered from best to worst, so that the outcome of a file with several streams is
// the worst of theirs. Retry is only ever an answer, never an outcome.
enum class eCopyOutcome : u8 { Done, Incomplete, Failed, Aborted, Retry };

// The name a new file gets in folder: the name itself or, when something is there
// already, the first free "(0000n)" form (announced with message 39). Empty when even
// the last number is taken.
std::string FreeTargetName(const CKTargetFolder &folder, const sHostName &name);

// A target file could not be created (error rc): Retry, Failed or Aborted.
eCopyOutcome CreateFailed(const std::string &targetPath, u16 rc, sRecoveryState &state);
// Runs read; on an error asks: Done (go on with what was read, zeros where nothing
// could be), Retry or Aborted. incomplete is set when an error was let pass.
eCopyOutcome ReadPiece(const std::function<u16()> &read, const CKString &source, sRecoveryState &state,
                       bool &incomplete);
// Runs write until it succeeds or the user gives up: Done, Failed or Aborted.
eCopyOutcome WritePiece(const std::function<u16()> &write, const std::string &targetPath, sRecoveryState &state);
// Counts the bytes and shows the progress text; false when a stop was asked for.
bool CountProgress(u64 bytes, sRecoveryState &state);
// Gives the temporary file its final name (another free one when that was taken),
// which finalName receives when given.
eCopyOutcome CommitFile(CKTargetFile &file, const CKTargetFolder &folder, const sHostName &name, std::string target,
                        const sTargetStamp &stamp, sRecoveryState &state, std::string *finalName = nullptr);
// Enters (or makes) the folder for a copied folder: an existing folder of that name is
// entered, anything else there moves the copy to a numbered name.
bool OpenTargetSubfolder(const CKTargetFolder &parent, const sHostName &name, std::unique_ptr<CKTargetFolder> &out,
                         sRecoveryState &state);

void ReportNotHeld(const CKString &source, u64 held, u64 size, sRecoveryState &state);
void ReportUnreadableFolder(const CKString &source, sRecoveryState &state);
void ReportFolderLoop(const CKString &source, sRecoveryState &state);
void ReportUnusableTarget(const CKString &target, sRecoveryState &state);
// The target lies on the volume being copied from.
void ReportTargetOnSource(const CKString &target, sRecoveryState &state);
// Anything unforeseen while copying source: Failed, or Aborted when the user says so.
eCopyOutcome UnknownFault(const CKString &source, sRecoveryState &state);
