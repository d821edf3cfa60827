// The command line's progress line: an Events that forwards everything to the session's
// events, shows the progress text on standard error (when asked, on a terminal) and
// turns Ctrl-C into the kernel's stop request while a StopOnInterrupt is alive.
#pragma once
#include <cstdio>
#include <iostream>
#include <string>

#include "kernel/core/Events.h"

// Ctrl-C asks the running operation to stop while this lives.
class StopOnInterrupt {
public:
  StopOnInterrupt();
  ~StopOnInterrupt();
  StopOnInterrupt(const StopOnInterrupt &) = delete;
  StopOnInterrupt &operator=(const StopOnInterrupt &) = delete;
  static bool Requested();

private:
  void (*previous_)(int);
};

// Forwards everything to the session's events; adds the progress line on standard error
// and turns Ctrl-C into the kernel's stop request.
class ProgressEvents : public Events {
public:
  ProgressEvents(Events *inner, bool showProgress) : inner_(inner), show_(showProgress) {}
  ~ProgressEvents() override {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
  }
  void ShowStatus(const CKString &t) override { inner_->ShowStatus(t); }
  void EnterFolder(const CKString &p) override { inner_->EnterFolder(p); }
  void LeaveFolder() override { inner_->LeaveFolder(); }
  void OperationStarted(u8 kind) override { inner_->OperationStarted(kind); }
  u32 OperationEnded() override { return inner_->OperationEnded(); }
  void SetTitle(const CKString &t) override { inner_->SetTitle(t); }
  void SetDetail(const CKString &t) override { inner_->SetDetail(t); }
  void SetProgress(u32 a, u32 b) override { inner_->SetProgress(a, b); }
  void SetTimes(i64 elapsed, i64 remaining, const CKString &text) override {
    if (!show_ || text.IsEmpty()) return;
    std::cerr << "\r\033[K" << text.ToUtf8() << "  elapsed " << Clock(elapsed) << ", remaining " << Clock(remaining)
              << std::flush;
    shown_ = true;
  }
  int IsStopRequested() override { return StopOnInterrupt::Requested() ? 1 : inner_->IsStopRequested(); }
  u32 Ask(u8 k, const CKString &q, u32 a) override { return inner_->Ask(k, q, a); }
  void Message(u8 k, const CKString &t) override {
    Clear();
    inner_->Message(k, t);
  }
  u32 AskOnError(u8 k, const CKString &t, u32 a) override { return inner_->AskOnError(k, t, a); }
  void AskFileName(CKString &o, u8 k, const CKString &p, const CKString &c) override { inner_->AskFileName(o, k, p, c); }
  void AskText(CKString &o, const CKString &p, const CKString &c) override { inner_->AskText(o, p, c); }
  void PartitionFound(u32 i, u8 e, u64 s, u64 n, u8 fs, const CKString &name, u8 q) override {
    inner_->PartitionFound(i, e, s, n, fs, name, q);
  }
  void FileFound(u64 k, u64 s, u64 z, const CKString &n) override { inner_->FileFound(k, s, z, n); }
  int ChooseBootSector(u8 k, const tBYTES &p, const tBYTES &c, tBYTES &r) override {
    return inner_->ChooseBootSector(k, p, c, r);
  }
  void OpeningFile(const CKString &n) override { inner_->OpeningFile(n); }

private:
  static std::string Clock(i64 seconds) {
    if (seconds < 0) seconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(seconds / 60), (long long)(seconds % 60));
    return text;
  }
  void Clear() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
  }
  Events *inner_;
  bool show_;
  bool shown_ = false;
};

