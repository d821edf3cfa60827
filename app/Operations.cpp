#include "app/Operations.h"

#include "app/AppIds.h"

COperations::COperations(CCSection &lock, UiPort &port, CUpdateUI &ui, WorkerRunner &runner)
    : lock_(lock), port_(port), ui_(ui), runner_(runner) {}

bool COperations::StartWorker(std::function<void()> procedure) {
  if (closing_) return false;
  ++workers_;
  bool started = runner_.Start([this, procedure = std::move(procedure)]() mutable {
    try {
      auto run = std::move(procedure);
      run();
    } catch (...) {
      // Handlers report their own failures; an exception must still never end the
      // process from a worker thread.
    }
    // Last touch of this object by the worker: closing waits for the count to drop.
    --workers_;
  });
  if (!started) --workers_;
  return started;
}

bool COperations::BeginOperation(bool tryOnly) {
  if (closing_) return false;
  if (tryOnly) {
    if (!lock_.TryLock(0)) return false;
  } else {
    lock_.Lock();
  }
  if (closing_) {
    lock_.Unlock();
    return false;
  }
  commandRunning_ = true;
  ui_.Enable(cmdStop);
  // The only place the stop flag is cleared: a Stop between two kernel operations of
  // one command stays in force for the rest of the command.
  stop_ = false;
  port_.SetStatusIcon(1);
  return true;
}

void COperations::EndOperation() {
  stop_ = true;
  ui_.Disable(cmdStop);
  port_.SetStatusIcon(0);
  commandRunning_ = false;
  lock_.Unlock();
}

void COperations::DisableViews() {
  EnterBusy();
  if (viewsDisabled_++ == 0) port_.SetViewsEnabled(false);
}

void COperations::EnableViews() {
  if (viewsDisabled_ > 0 && --viewsDisabled_ == 0) port_.SetViewsEnabled(true);
  LeaveBusy();
}

void COperations::EnterBusy() { ++busy_; }

void COperations::LeaveBusy() {
  int value = busy_.load();
  while (value > 0 && !busy_.compare_exchange_weak(value, value - 1)) {
  }
}
