// The one kernel-wide object through which every kernel module reaches the registered
// Events: it forwards notifications, measures progress time, pauses the clock while the
// user answers, throttles stop polls and runs the sector-error dialogue.
#pragma once
#include <functional>

#include "kernel/core/Events.h"

class CKNotifier {
public:
  // Elapsed times and estimates use this clock (monotonic seconds); tests inject one.
  using Clock = std::function<i64()>;

  static CKNotifier &Get();

  void Register(Events *events) { events_ = events; }
  Events *Registered() const { return events_; }
  void SetClock(Clock clock);  // an empty function restores the monotonic clock

  void Begin(u8 kind, const CKString &title, const CKString &detail);
  int Progress(u64 firstTotal, u64 firstDone, u64 secondTotal, u64 secondDone, const CKString &text);
  int PollStop();
  u32 End(const CKString &finalText);
  static CKString CompletionText(int messageIndex, bool stopped);

  void Message(u8 kind, const CKString &text);
  u32 Ask(u8 kind, const CKString &text, u32 answers);
  u32 AskOnError(u8 kind, const CKString &text, u32 answers);
  CKString AskFileName(u8 kind, const CKString &prompt, const CKString &current);
  CKString AskText(const CKString &prompt, const CKString &current);

  void ShowStatus(const CKString &text);
  void SetDetail(const CKString &text);
  void SetTitle(const CKString &text);
  void EnterFolder(const CKString &path);
  void LeaveFolder();
  void PartitionFound(u32 index, u8 event, u64 start, u64 sectors, u8 fs, const CKString &name, u8 quality);
  void FileFound(u64 typeKey, u64 start, u64 size, const CKString &name);
  int ChooseBootSector(u8 kind, const tBYTES &primary, const tBYTES &copy, tBYTES &result);
  void OpeningFile(const CKString &name);

  i64 Elapsed() const;
  void Shift(i64 seconds);
  void Pause();
  void Resume();

  // Returns non-zero when the caller must retry; the final error stays in result.
  int SectorError(u16 &result, u16 error, bool read, bool sector, u64 number, const CKString &deviceName);
  // Reports a run of bad sectors once and resets the run length to 0.
  void BadSectors(bool write, u64 first, u64 &runLength, const CKString &deviceName);

private:
  i64 Now() const;
  Events *events_ = nullptr;
  Clock clock_;
  i64 start_ = 0;
  i64 shownStart_ = 0;
  i64 pauseStart_ = 0;
  bool paused_ = false;
  i64 lastTimeReport_ = 0;
  i64 lastStopPoll_ = 0;
  u32 lastFirst_ = 0;
  u32 lastSecond_ = 0;
};
