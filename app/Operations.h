// The command machinery: the command lock, the busy, stop and list-operation flags,
// and the workers that run long commands.
#pragma once
#include <atomic>
#include <functional>

#include "app/CommandLock.h"
#include "app/Seams.h"
#include "app/UpdateUI.h"

class COperations {
public:
  COperations(CCSection &lock, UiPort &port, CUpdateUI &ui, WorkerRunner &runner);

  // Starts the procedure on a worker; false when no worker could be started (or the
  // window is closing). Running workers are counted so that closing can wait for them.
  bool StartWorker(std::function<void()> procedure);

  // Takes the command lock (tryOnly: without waiting); enables Stop, clears the stop
  // flag and shows the first animation frame. False when the lock is taken, or when the
  // window is closing.
  bool BeginOperation(bool tryOnly);
  // Sets the stop flag, disables Stop, removes the animation and releases the lock.
  void EndOperation();

  // The busy state nests: a command that scans several partitions stays busy until its
  // last scan has ended. DisableViews also disables the tree and the list.
  void DisableViews();
  void EnableViews();
  void EnterBusy();
  void LeaveBusy();

  void RequestStop() { stop_ = true; }
  void SetListOperation(bool on) { listOperation_ = on; }

  bool IsBusy() const { return busy_.load() > 0; }
  bool IsStopSet() const { return stop_.load(); }
  bool IsListOperation() const { return listOperation_.load(); }
  bool IsCommandRunning() const { return commandRunning_.load(); }
  int RunningWorkers() const { return workers_.load(); }
  // The kernel's stop poll: stop only while a command has made itself busy or runs the
  // multi-item operation.
  bool ShouldStop() const { return stop_ && (IsBusy() || listOperation_); }

  // Closing: no new command starts; true once nothing runs any more.
  void BeginClosing() { closing_ = true; }
  bool IsIdle() const { return !commandRunning_ && workers_ == 0; }

private:
  CCSection &lock_;
  UiPort &port_;
  CUpdateUI &ui_;
  WorkerRunner &runner_;
  std::atomic<int> busy_{0};
  std::atomic<int> viewsDisabled_{0};
  std::atomic<bool> stop_{true};
  std::atomic<bool> listOperation_{false};
  std::atomic<bool> commandRunning_{false};
  std::atomic<bool> closing_{false};
  std::atomic<int> workers_{0};
};

// Holds the command lock for a scope: BeginOperation on entry, EndOperation on exit.
class COperationScope {
public:
  COperationScope(COperations &ops, bool tryOnly) : ops_(ops), taken_(ops.BeginOperation(tryOnly)) {}
  ~COperationScope() {
    if (taken_) ops_.EndOperation();
  }
  COperationScope(const COperationScope &) = delete;
  COperationScope &operator=(const COperationScope &) = delete;
  bool Taken() const { return taken_; }

private:
  COperations &ops_;
  bool taken_;
};

// DisableViews for a scope.
class CViewsDisabled {
public:
  explicit CViewsDisabled(COperations &ops) : ops_(ops) { ops_.DisableViews(); }
  ~CViewsDisabled() { ops_.EnableViews(); }
  CViewsDisabled(const CViewsDisabled &) = delete;
  CViewsDisabled &operator=(const CViewsDisabled &) = delete;

private:
  COperations &ops_;
};

// The busy flag for a scope, without disabling the views.
class CBusy {
public:
  explicit CBusy(COperations &ops) : ops_(ops) { ops_.EnterBusy(); }
  ~CBusy() { ops_.LeaveBusy(); }
  CBusy(const CBusy &) = delete;
  CBusy &operator=(const CBusy &) = delete;

private:
  COperations &ops_;
};

// The wait cursor for a scope.
class CWaitCursor {
public:
  explicit CWaitCursor(UiPort &port) : port_(port) { port_.SetWaitCursor(true); }
  ~CWaitCursor() { port_.SetWaitCursor(false); }
  CWaitCursor(const CWaitCursor &) = delete;
  CWaitCursor &operator=(const CWaitCursor &) = delete;

private:
  UiPort &port_;
};
