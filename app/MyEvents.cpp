/*
 * Turns the kernel's callbacks into status-bar updates, log lines and dialogs, and hands the
 * answers back as return values or out parameters. While an operation runs, the kernel reports
 * progress here and polls for a stop, which COperations decides. Questions and I/O errors are
 * settled by fixed rules where possible and reach the prompter only otherwise. The last error,
 * prompt and file name are kept under one mutex, which is released before a dialog opens.
 */
#include "app/MyEvents.h"

#include "kernel/core/KNames.h"

CMyEvents::CMyEvents(COperations &ops, CLogView &log, UiPort &port, Prompter &prompter, FileChooser &chooser)
    : ops_(ops), log_(log), port_(port), prompter_(prompter), chooser_(chooser) {}

void CMyEvents::OperationStarted(u8 kind) {
  // The stop flag is left alone: only the start of a command clears it, so that a Stop
  // pressed between two kernel operations of one command is not forgotten.
  kind_ = kind;
}

u32 CMyEvents::OperationEnded() {
  port_.SetProgress(-1);
  port_.SetStatusText(0, u"Ready");
  port_.SetStatusText(1, Text());
  port_.SetStatusIcon(0);
  return 1;
}

void CMyEvents::SetTitle(const CKString &text) { log_.LogInformation(FromK(text)); }
void CMyEvents::SetDetail(const CKString &text) { log_.LogInformation(FromK(text)); }

// The first number counts thousandths and is capped at 1000, so the percentage stays within 0 to
// 100. The icon cycles through 1 to 5: 437 gives 43 percent and icon 4.
void CMyEvents::SetProgress(u32 first, u32) {
  int percent = int(std::min<u32>(first, 1000) / 10);
  port_.SetProgress(percent);
  port_.SetStatusIcon(percent % 5 + 1);
}

void CMyEvents::SetTimes(i64 elapsed, i64 remaining, const CKString &text) {
  port_.SetStatusText(1, FromK(text));
  port_.SetTimes(elapsed, remaining);
}

// The stop flag is also set while no command runs, so ShouldStop counts it only during a busy
// command or a multi-item operation.
int CMyEvents::IsStopRequested() {
  if (!ops_.ShouldStop()) return 0;
  log_.LogWarning(u"Stopped.");
  return 1;
}

u32 CMyEvents::Ask(u8 kind, const CKString &question, u32 answers) {
  if (kind == 1) return kAnswerYes;
  auto askYesNo = [&]() {
    sMessageBox box{FromK(question), u"Tarnwell", eButtons::yesNo, eIcon::information, false};
    return prompter_.MessageBox(box) == baYes;
  };
  // Without No among the answers there is nothing to ask. Yes wins over Retry when all three are
  // offered, but Retry wins when No is missing.
  bool one = answers & kAnswerYes, two = answers & kAnswerRetry, four = answers & kAnswerNo;
  if (one && four) return askYesNo() ? kAnswerYes : kAnswerNo;
  if (two && four) return askYesNo() ? kAnswerRetry : kAnswerNo;
  if (two) return kAnswerRetry;
  if (one) return kAnswerYes;
  return kAnswerNo;
}

void CMyEvents::Message(u8, const CKString &text) { log_.LogWarning(FromK(text)); }

u32 CMyEvents::AskOnError(u8 kind, const CKString &text, u32 answers) {
  // Returns before anything is logged or stored, so LastErrorText keeps the earlier error.
  if (kind == 6) return kAnswerIgnore;
  Text message = FromK(text);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    lastError_ = message;
  }
  log_.LogError(message);
  if (kind == 0) {
    log_.LogWarning(u"Your drive is seriously damaged. Bad (unreadable) sectors are detected and will be ignored.");
    return kAnswerIgnoreAll;
  }
  u32 permitted = answers & (kAnswerAbort | kAnswerRetry | kAnswerIgnore | kAnswerIgnoreAll);
  // A dialog without a button could never be closed.
  if (permitted == 0) return kAnswerIgnore;
  // Only a single offered bit is accepted: x & (x - 1) clears the lowest set bit, so 6 leaves 4
  // and is refused.
  u32 pressed = prompter_.ErrorDialog(message, permitted);
  // A dialog that could not be shown, or an answer that was not offered, ignores.
  if (pressed == 0 || (pressed & permitted) != pressed || (pressed & (pressed - 1)) != 0) return kAnswerIgnore;
  return pressed;
}

// An empty result means that no file was chosen; lastFileName_ then keeps the suggested name, cut
// to 260 characters.
void CMyEvents::AskFileName(CKString &out, u8, const CKString &prompt, const CKString &current) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    lastPrompt_ = FromK(prompt);
    lastFileName_ = FromK(current).substr(0, 260);
  }
  sFileDialog dialog;
  dialog.title = FromK(prompt);
  dialog.initialName = FromK(current).substr(0, 260);
  dialog.filterDescription = u"Disk Image (*.*)";
  dialog.filterPattern = u"*.*";
  dialog.readOnlyBox = true;
  std::string chosen = chooser_.OpenFile(dialog);
  if (chosen.empty()) {
    out = CKString();
    return;
  }
  Text name = T(chosen);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    lastFileName_ = name;
  }
  out = ToK(name);
}

void CMyEvents::AskText(CKString &out, const CKString &, const CKString &) { out = CKString(); }

void CMyEvents::PartitionFound(u32 index, u8 event, u64 start, u64 sectors, u8 fileSystem, const CKString &name,
                               u8 quality) {
  // The byte size is capped rather than wrapped for absurd sector counts.
  u64 bytes = sectors > (u64(INT64_MAX) >> 9) ? u64(INT64_MAX) : sectors << 9;
  // Shifting by 9 multiplies by 512, so 2048 sectors are 1048576 bytes; the cap keeps the cast to
  // i64 from going negative.
  Text size = FromK(SizeText(i64(bytes)));
  Text fs = FromK(FileSystemName(fileSystem));
  Text q = FromK(QualityName(quality));
  if (event == 0) {
    log_.LogInformation(Format(u"Detected Partition [%d:%s]  Starts at %I64d sector Sectors: %I64d Size: %s File "
                               u"System: %s Status: [%s]",
                               {DecU(index), FromK(name), DecU(start), DecU(sectors), size, fs, q}));
  } else {
    log_.LogInformation(Format(u"Status upgraded to [%s] for partition [%d:%s]  (Start sector: %I64d Sectors: "
                               u"%I64d Size: %s File System: %s)",
                               {q, DecU(index), FromK(name), DecU(start), DecU(sectors), size, fs}));
  }
}

// A kind other than 0 returns 1 at once and leaves result untouched.
int CMyEvents::ChooseBootSector(u8 kind, const tBYTES &primary, const tBYTES &copy, tBYTES &result) {
  if (kind != 0) return 1;
  return ChooseBootSectors(prompter_, automatic_, primary, copy, result,
                           [this](const std::string &text) { log_.LogWarning(T(text)); });
}

Text CMyEvents::LastErrorText() const {
  // The copy is made under the lock because the worker may replace the text meanwhile.
  std::lock_guard<std::mutex> guard(mutex_);
  return lastError_;
}
