/*
 * Turns errors met while copying out into questions or notices, and the answers into an outcome
 * the caller acts on. The sRecoveryState handed through the calls is what a batch shares: result
 * bits are only added, counters only grow, and an ignore flag set by one answer spares later calls
 * that question. Creating, reading and writing each have their own flag. CreateFailed and
 * ReadPiece hand Retry back, so the caller must repeat the step, while WritePiece and
 * OpenTargetSubfolder loop by themselves.
 */
#include "kernel/filesystems/recovery/RecoveryQuestions.h"

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"

namespace {

// The counter in a numbered name has five digits and NumberedHostName takes n modulo 100000, so a
// larger n would start again at "(00000)".
constexpr u32 kMaxDuplicates = 99999;
constexpr u32 kAllAnswers = kAnswerAbort | kAnswerRetry | kAnswerIgnore | kAnswerIgnoreAll;
constexpr u8 kErrorQuestion = 2;

CKString Text(eKernelMessage message, std::initializer_list<CKString> fills) {
  CKString text = KernelMessage(message);
  for (const CKString &f : fills) text.FillS(f);
  return text;
}

CKString Host(const std::string &path) { return CKString::FromUtf8(path); }

CKString Own(const char *format, std::initializer_list<CKString> fills) {
  CKString text = CKString::FromUtf8(format);
  for (const CKString &f : fills) text.FillS(f);
  return text;
}

u32 Ask(const CKString &text, u32 answers) { return CKNotifier::Get().AskOnError(kErrorQuestion, text, answers); }

void Notice(const CKString &text) { CKNotifier::Get().Message(mkRecoveryNotice, text); }

}  // namespace

// Tries the plain name, then counts upwards: with "a.txt" and "a(00001).txt" present the result is
// "a(00002).txt". Every candidate is fitted to the folder's limit, so a long base is cut further
// to make room for the counter. Nothing is reserved here; the name can be taken before it is used,
// which CommitFile handles by calling this again.
std::string FreeTargetName(const CKTargetFolder &folder, const sHostName &name) {
  const sNameLimit max = folder.NameLimit();
  const std::string first = FitHostName(name, "", max);
  std::string candidate = first;
  u32 n = 0;
  while (folder.Exists(candidate)) {
    if (++n > kMaxDuplicates) return {};
    candidate = NumberedHostName(name, n, max);
  }
  if (n > 0) Notice(Text(kMsgAlreadyExistsRecoveringTo, {Host(folder.PathOf(first)), Host(folder.PathOf(candidate))}));
  return candidate;
}

// With ignoreCreateErrors set, the failure is recorded without a question or a notice.
eCopyOutcome CreateFailed(const std::string &targetPath, u16 rc, sRecoveryState &state) {
  if (state.ignoreCreateErrors) {
    state.result |= kRecoveryTargetUnusable;
    return eCopyOutcome::Failed;
  }
  const CKString text = rc == kErrDiskFull ? Text(kMsgNoFreeSpaceFor, {Host(targetPath)})
                                           : Text(kMsgCannotCreateFile, {Host(targetPath)});
  const u32 answer = Ask(text, kAllAnswers);
  // Retry leaves before the result is marked, so a creation that succeeds the second time leaves
  // no trace in the batch's result.
  if (answer == kAnswerRetry) return eCopyOutcome::Retry;
  state.result |= kRecoveryTargetUnusable;
  if (answer == kAnswerAbort) {
    state.result |= kRecoveryAborted;
    return eCopyOutcome::Aborted;
  }
  if (answer == kAnswerIgnoreAll) state.ignoreCreateErrors = true;
  return eCopyOutcome::Failed;
}

// Runs read once. Done covers both a clean read and an error let pass, so a caller that cares must
// look at incomplete. That flag is only ever set here, never cleared, so one variable can gather
// the state of many pieces, and the caller must initialise it.
eCopyOutcome ReadPiece(const std::function<u16()> &read, const CKString &source, sRecoveryState &state,
                       bool &incomplete) {
  const u16 rc = read();
  if (rc == 0) return eCopyOutcome::Done;
  if (!state.ignoreReadErrors) {
    const u32 answer = Ask(Text(kMsgErrorReadingFile, {ErrorText(rc), source}), kAllAnswers);
    if (answer == kAnswerAbort) {
      state.result |= kRecoveryAborted | kRecoveryErrorIgnored;
      return eCopyOutcome::Aborted;
    }
    if (answer == kAnswerRetry) return eCopyOutcome::Retry;
    if (answer == kAnswerIgnoreAll) state.ignoreReadErrors = true;
  }
  // Reached by Ignore, by Ignore All and, without a question, by every later error once
  // ignoreReadErrors is set.
  state.result |= kRecoveryErrorIgnored;
  incomplete = true;
  return eCopyOutcome::Done;
}

// Retry calls write again from the start, so the callback must be repeatable. Unlike a read error,
// a write error that is ignored ends in Failed, not Done.
eCopyOutcome WritePiece(const std::function<u16()> &write, const std::string &targetPath, sRecoveryState &state) {
  for (;;) {
    const u16 rc = write();
    if (rc == 0) return eCopyOutcome::Done;
    // On this system the room runs out while writing: say so as the creation would.
    const CKString text = rc == kErrDiskFull ? Text(kMsgNoFreeSpaceFor, {Host(targetPath)})
                                             : Text(kMsgErrorWritingFile, {ErrorText(rc), Host(targetPath)});
    // Ignore All stops the questions but not the messages: each later write failure is still
    // announced, whereas ignored read and create errors pass silently.
    if (state.ignoreWriteErrors) {
      Notice(text);
      state.result |= kRecoveryWriteErrorIgnored;
      return eCopyOutcome::Failed;
    }
    const u32 answer = Ask(text, kAllAnswers);
    if (answer == kAnswerRetry) continue;
    if (answer == kAnswerAbort) {
      state.result |= kRecoveryAborted;
      return eCopyOutcome::Aborted;
    }
    if (answer == kAnswerIgnoreAll) state.ignoreWriteErrors = true;
    state.result |= kRecoveryWriteErrorIgnored;
    return eCopyOutcome::Failed;
  }
}

// Adds to the running count before showing it, so each byte must be reported once only.
bool CountProgress(u64 bytes, sRecoveryState &state) {
  state.bytesDone += bytes;
  CKString text = KernelMessage(kMsgRecovered);
  text.FillS(SizeText(i64(state.bytesDone)));
  // More can be copied than was planned. The total then follows the count, so with 100 planned and
  // 120 done it becomes 120 and the display never passes the end.
  const u64 total = state.bytesTotal > state.bytesDone ? state.bytesTotal : state.bytesDone;
  if (CKNotifier::Get().Progress(total, state.bytesDone, total, state.bytesDone, text)) {
    state.result |= kRecoveryAborted;
    return false;
  }
  return true;
}

// The target is taken by value because a clash replaces it with another free name; the next round
// commits the same file under that name without writing its data again. finalName is touched only
// on success.
eCopyOutcome CommitFile(CKTargetFile &file, const CKTargetFolder &folder, const sHostName &name, std::string target,
                        const sTargetStamp &stamp, sRecoveryState &state, std::string *finalName) {
  for (;;) {
    const u16 rc = file.Commit(target, stamp);
    if (rc == 0) {
      if (finalName) *finalName = target;
      return eCopyOutcome::Done;
    }
    if (rc == kErrFileExists) {
      // Something took the name while the data was written.
      target = FreeTargetName(folder, name);
      if (!target.empty()) continue;
    }
    const eCopyOutcome outcome = WritePiece([rc] { return rc; }, folder.PathOf(target), state);
    if (outcome != eCopyOutcome::Done) return outcome;
  }
}

// Numbers the name only when OpenChild reports kErrFileExists; other errors go to the user, and
// Retry repeats the same candidate. Trying to open instead of testing first leaves no gap between
// check and use. After number 99999 a clash is treated like any other error.
bool OpenTargetSubfolder(const CKTargetFolder &parent, const sHostName &name, std::unique_ptr<CKTargetFolder> &out,
                         sRecoveryState &state) {
  const sNameLimit max = parent.NameLimit();
  const std::string first = FitHostName(name, "", max);
  std::string candidate = first;
  u32 n = 0;
  for (;;) {
    bool created = false;
    const u16 rc = parent.OpenChild(candidate, true, out, created);
    if (rc == 0) {
      // A folder that was already there is entered but not counted.
      if (created) ++state.foldersCreated;
      if (n > 0)
        Notice(Text(kMsgAlreadyExistsRecoveringTo, {Host(parent.PathOf(first)), Host(parent.PathOf(candidate))}));
      return true;
    }
    if (rc == kErrFileExists && n < kMaxDuplicates) {
      candidate = NumberedHostName(name, ++n, max);
      continue;
    }
    if (!state.ignoreCreateErrors) {
      const u32 answer = Ask(Text(kMsgCannotCreateFolder, {Host(parent.PathOf(candidate))}), kAllAnswers);
      if (answer == kAnswerRetry) continue;
      // The return value is false for Abort and Ignore alike; only the kRecoveryAborted bit tells
      // the caller to stop the batch.
      if (answer == kAnswerAbort) state.result |= kRecoveryAborted;
      if (answer == kAnswerIgnoreAll) state.ignoreCreateErrors = true;
    }
    state.result |= kRecoveryTargetUnusable;
    // The whole folder counts as one failure, however much it holds.
    ++state.filesFailed;
    return false;
  }
}

// The text names the claimed size before the held one, the reverse of the parameter order: held
// 400 and size 1000 read as "claims 1000 but holds 400".
void ReportNotHeld(const CKString &source, u64 held, u64 size, sRecoveryState &state) {
  state.result |= kRecoveryErrorIgnored;
  Notice(Own("%s claims %s but its allocation holds %s: only that much was copied.",
             {source, SizeText(i64(size)), SizeText(i64(held))}));
}

void ReportUnreadableFolder(const CKString &source, sRecoveryState &state) {
  state.result |= kRecoveryErrorIgnored;
  ++state.filesFailed;
  Notice(Own("Folder %s could not be read; its contents were not copied.", {source}));
}

// Leaves filesFailed alone, unlike ReportUnreadableFolder, because the contents were copied once.
void ReportFolderLoop(const CKString &source, sRecoveryState &state) {
  state.result |= kRecoveryErrorIgnored;
  Notice(Own("Folder %s holds a folder already copied (the volume is damaged); it was copied once.", {source}));
}

void ReportUnusableTarget(const CKString &target, sRecoveryState &state) {
  state.result |= kRecoveryTargetUnusable;
  CKNotifier::Get().Message(mkRecoveryNotice, Text(kMsgEnterNewPath, {target}));
}

void ReportTargetOnSource(const CKString &target, sRecoveryState &state) {
  state.result |= kRecoveryTargetUnusable;
  Notice(Own("%s is on the volume being copied from: copying there could overwrite what is being recovered. "
             "Choose a folder on another volume.",
             {target}));
}

// Offers no Retry. It shares ignoreReadErrors with ReadPiece, so Ignore All given to either one
// silences the questions of both, though the notice is still sent here.
eCopyOutcome UnknownFault(const CKString &source, sRecoveryState &state) {
  state.result |= kRecoveryErrorIgnored;
  const CKString text = Own("File %s recovery unknown error", {source});
  if (state.ignoreReadErrors) {
    Notice(text);
    return eCopyOutcome::Failed;
  }
  const u32 answer = Ask(text, kAnswerAbort | kAnswerIgnore | kAnswerIgnoreAll);
  if (answer == kAnswerAbort) {
    state.result |= kRecoveryAborted;
    return eCopyOutcome::Aborted;
  }
  if (answer == kAnswerIgnoreAll) state.ignoreReadErrors = true;
  return eCopyOutcome::Failed;
}
