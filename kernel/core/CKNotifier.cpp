/*
 * Stands between kernel code and one registered Events object; with none registered, notifications
 * vanish and questions return 0 or empty text. An operation runs from Begin through repeated
 * Progress or PollStop calls to End. Progress passes on changed figures and times, at a limited
 * rate, and returns the stop request. Dialogues are enclosed in Pause and Resume, which move
 * start_ but not shownStart_: estimates leave out the time spent waiting, the displayed elapsed
 * time includes it.
 */
#include "kernel/core/CKNotifier.h"

#include <chrono>

#include "kernel/core/KNames.h"

CKNotifier &CKNotifier::Get() {
  static CKNotifier notifier;
  return notifier;
}

// Change the clock before Begin, because the stored start times are readings of the former clock.
void CKNotifier::SetClock(Clock clock) { clock_ = std::move(clock); }

// Elapsed time and estimates come from a monotonic clock: a clock step or a change of
// daylight saving time must never make an elapsed time negative.
i64 CKNotifier::Now() const {
  if (clock_) return clock_();
  using namespace std::chrono;
  // Whole seconds: a difference of 1 can mean anything from just above 0 to just under 2 seconds.
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// The clocks are set even without Events, so Elapsed works in any case. An empty title or detail
// leaves the one shown before.
void CKNotifier::Begin(u8 kind, const CKString &title, const CKString &detail) {
  if (events_) {
    events_->OperationStarted(kind);
    if (!title.IsEmpty()) events_->SetTitle(title);
    if (!detail.IsEmpty()) events_->SetDetail(detail);
    events_->SetProgress(0, 0);
  }
  i64 now = Now();
  start_ = shownStart_ = lastTimeReport_ = lastStopPoll_ = now;
  pauseStart_ = 0;
  paused_ = false;
  lastFirst_ = lastSecond_ = 0;
}

namespace {
// Computes in 128 bits because done * 1000 can exceed 64. 1 of 3 gives 333, a zero total gives 0,
// and done above total is held at 1000.
u32 PerMille(u64 done, u64 total) {
  if (total == 0) return 0;
  unsigned __int128 p = (unsigned __int128)done * 1000 / total;
  return p > 1000 ? 1000 : u32(p);
}
}  // namespace

// The arguments are first total, first done, second total, second done. A second total of 0 leaves
// nothing to measure, so only the stop request is polled.
int CKNotifier::Progress(u64 a, u64 b, u64 c, u64 d, const CKString &text) {
  if (!events_) return 0;
  if (c == 0) return PollStop();
  if (c != d) {
    u32 p2 = PerMille(d, c), p1 = PerMille(b, a);
    if (p1 != lastFirst_ || p2 != lastSecond_) {
      lastFirst_ = p1;
      lastSecond_ = p2;
      events_->SetProgress(p1, p2);
    }
  }
  i64 now = Now();
  // d is the divisor below and must not be 0.
  if (d != 0 && now - lastTimeReport_ >= 1) {
    lastTimeReport_ = now;
    // Estimates start only after more than 5 seconds without pauses.
    if (now - start_ > 5) {
      u64 rest = d >= c ? 0 : c - d;
      // Scales the time used by the work left: 10 seconds for 25 of 100 gives 10 * 75 / 25 = 30
      // seconds.
      unsigned __int128 remaining = (unsigned __int128)u64(now - start_) * rest / d;
      events_->SetTimes(now - shownStart_, i64(remaining > (unsigned __int128)INT64_MAX ? INT64_MAX : remaining), text);
    }
  }
  return PollStop();
}

// Asks Events at most once per clock second. A 0 may just mean that it was too early to ask, so
// callers must keep polling.
int CKNotifier::PollStop() {
  if (!events_) return 0;
  i64 now = Now();
  if (now - lastStopPoll_ < 1) return 0;
  lastStopPoll_ = now;
  return events_->IsStopRequested();
}

u32 CKNotifier::End(const CKString &finalText) {
  if (!events_) return 0;
  // Progress sends no figures once the second count reaches its total; the last step of the
  // display comes from here.
  events_->SetProgress(999, 999);
  events_->SetTimes(Now() - shownStart_, 0, CKString());
  if (!finalText.IsEmpty()) events_->SetTitle(finalText);
  return events_->OperationEnded();
}

// Puts the word for stopped or completed in place of the first '~'; a message without one is
// returned as it is.
CKString CKNotifier::CompletionText(int messageIndex, bool stopped) {
  CKString text = KernelMessage(messageIndex);
  u16 at = text.Find(u'~');
  if (at == CKString::kNotFound) return text;
  CKString result(text.View().substr(0, at));
  result.Append(KernelMessage(stopped ? kMsgWordStopped : kMsgWordCompleted));
  result.Append(CKString(text.View().substr(at + 1)));
  return result;
}

void CKNotifier::Message(u8 kind, const CKString &text) {
  if (!events_) return;
  Pause();
  events_->Message(kind, text);
  Resume();
}

// 0 also stands for no registered Events, so callers must not read it as consent.
u32 CKNotifier::Ask(u8 kind, const CKString &text, u32 answers) {
  if (!events_) return 0;
  Pause();
  u32 r = events_->Ask(kind, text, answers);
  Resume();
  return r;
}

u32 CKNotifier::AskOnError(u8 kind, const CKString &text, u32 answers) {
  if (!events_) return 0;
  Pause();
  u32 r = events_->AskOnError(kind, text, answers);
  Resume();
  return r;
}

CKString CKNotifier::AskFileName(u8 kind, const CKString &prompt, const CKString &current) {
  CKString out;
  if (!events_) return out;
  Pause();
  events_->AskFileName(out, kind, prompt, current);
  Resume();
  return out;
}

CKString CKNotifier::AskText(const CKString &prompt, const CKString &current) {
  CKString out;
  if (!events_) return out;
  Pause();
  events_->AskText(out, prompt, current);
  Resume();
  return out;
}

void CKNotifier::ShowStatus(const CKString &text) {
  if (events_) events_->ShowStatus(text);
}
void CKNotifier::SetDetail(const CKString &text) {
  if (events_) events_->SetDetail(text);
}
void CKNotifier::SetTitle(const CKString &text) {
  if (events_) events_->SetTitle(text);
}
void CKNotifier::EnterFolder(const CKString &path) {
  if (events_) events_->EnterFolder(path);
}
void CKNotifier::LeaveFolder() {
  if (events_) events_->LeaveFolder();
}
void CKNotifier::PartitionFound(u32 index, u8 event, u64 start, u64 sectors, u8 fs, const CKString &name, u8 quality) {
  if (events_) events_->PartitionFound(index, event, start, sectors, fs, name, quality);
}
void CKNotifier::FileFound(u64 typeKey, u64 start, u64 size, const CKString &name) {
  if (events_) events_->FileFound(typeKey, start, size, name);
}
// Without Events result stays untouched and 0 is returned.
int CKNotifier::ChooseBootSector(u8 kind, const tBYTES &primary, const tBYTES &copy, tBYTES &result) {
  if (!events_) return 0;
  Pause();
  int r = events_->ChooseBootSector(kind, primary, copy, result);
  Resume();
  return r;
}
void CKNotifier::OpeningFile(const CKString &name) {
  if (events_) events_->OpeningFile(name);
}

i64 CKNotifier::Elapsed() const { return Now() - start_; }

// Makes the operation look as if it had begun that many seconds ago: at clock 1000, Shift(120)
// sets both starts to 880.
void CKNotifier::Shift(i64 seconds) {
  i64 now = Now();
  start_ = now - seconds;
  shownStart_ = now - seconds;
  lastTimeReport_ = lastStopPoll_ = now;
  pauseStart_ = 0;
  paused_ = false;
  lastFirst_ = lastSecond_ = 0;
}

// Pauses do not nest: a second Pause is ignored and the first Resume ends them all, including the
// one inside Message or Ask.
void CKNotifier::Pause() {
  if (paused_) return;
  paused_ = true;
  pauseStart_ = Now();
}

void CKNotifier::Resume() {
  if (!paused_) return;
  // Moves the start by the length of the pause: start 100, paused from 160 to 400, gives 340, and
  // Elapsed is still 60.
  start_ += Now() - pauseStart_;
  paused_ = false;
  pauseStart_ = 0;
  // Zero lets the next Progress and PollStop act without waiting for a second to pass.
  lastTimeReport_ = lastStopPoll_ = 0;
  lastFirst_ = lastSecond_ = 0;
}

int CKNotifier::SectorError(u16 &result, u16 error, bool read, bool sector, u64 number, const CKString &deviceName) {
  result = error;
  if (error == 0) return 0;
  const eKernelMessage index = sector ? (read ? kMsgErrorReadingSector : kMsgErrorWritingSector)
                                     : (read ? kMsgErrorReadingCluster : kMsgErrorWritingCluster);
  CKString text = KernelMessage(index);
  // Each FillS takes the first %s still present, so the error text must go in before the device
  // name.
  text.FillS(ErrorText(error));
  text.FillD(number);
  text.FillS(deviceName);
  u8 kind = read ? mkReadError : mkReadReport;
  if (error == kErrInsufficientBuffer) {
    AskOnError(kind, text, kAnswerOk);
    return 0;
  }
  // Only an explicit retry returns 1; without Events the answer is 0, so a retry loop ends.
  return AskOnError(kind, text, kAnswerRetry | kAnswerIgnore) == kAnswerRetry ? 1 : 0;
}

void CKNotifier::BadSectors(bool write, u64 first, u64 &runLength, const CKString &deviceName) {
  if (runLength == 0) return;
  CKString text = KernelMessage(runLength == 1 ? kMsgBadSector : kMsgBadSectorRun);
  text.FillD(first);
  // The last sector is inclusive: first 100 with a run of 8 ends at 107.
  if (runLength != 1) text.FillD(first + runLength - 1);
  text.FillS(KernelMessage(write ? kMsgWordUnwritable : kMsgWordUnreadable));
  text.FillS(deviceName);
  runLength = 0;
  Message(write ? mkUnwritable : mkUnreadable, text);
}
