// Scripted stand-ins for the window layer: a UI port that records what the logic
// shows, a prompter and file chooser that answer from a script, a fixed clock.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "app/Application.h"
#include "app/Node.h"
#include "app/FilterDialog.h"
#include "app/RecoverOptions.h"
#include "app/SuperScanOptions.h"

namespace apptest {

// Records what the logic shows instead of drawing it. The node map and status texts are guarded by
// m and the counters are atomic, since commands may run on worker threads while the test reads
// them. The selection and the hooks have no guard, so set them while no worker is running.
class FakeUi : public UiPort {
public:
  std::vector<CNode *> selection;  // what the tree has selected besides the current node
  std::vector<CNode *> TreeSelection() override { return selection; }
  void TreeInsert(CNode *parent, CNode *node) override {
    std::lock_guard<std::mutex> g(m);
    // Keyed by the node, so inserting a node again moves it to the new parent instead of adding a
    // second entry.
    parents[node] = parent;
  }
  void TreeUpdate(CNode *) override { ++updates; }
  void TreeRemove(CNode *node) override {
    std::lock_guard<std::mutex> g(m);
    RemoveBelow(node);
  }
  void TreeSortChildren(CNode *) override {}
  void TreeExpand(CNode *) override { ++expands; }
  void TreeSelect(CNode *node) override { selected = node; }
  void TreeReset() override {
    std::lock_guard<std::mutex> g(m);
    parents.clear();
  }
  void SetSplashVisible(bool visible) override { splashShown += visible ? 1 : 0; }
  void ListChanged(const CListView &) override {}
  void LogChanged(const CLogView &) override {}
  void SetStatusText(int part, const Text &text) override {
    std::lock_guard<std::mutex> g(m);
    status[part] = text;
  }
  void SetProgress(int percent) override { progress = percent; }
  void SetStatusIcon(int frame) override { icon = frame; }
  void SetCommandState(u32, eCommandState) override {}
  void CheckRadio(u32, u32, u32) override {}
  void SetViewsEnabled(bool enabled) override {
    viewsEnabled = enabled;
    if (!enabled) ++viewDisables;
    // Runs on the calling thread after the flag and counter are updated and without m held, so the
    // hook may call InTree or Status.
    if (onViews) onViews(enabled);
  }
  void SetWaitCursor(bool) override {}
  void RequestClose() override { ++closeRequests; }
  // Polls about once a millisecond. The condition is tested first, so if it already holds, neither
  // the hook nor the sleep runs. After 20 seconds it records a test failure and returns with the
  // condition still unmet, so that a stuck command cannot hang the test.
  void ProcessEventsUntil(const std::function<bool()> &done) override {
    ++eventLoops;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "waited too long for the commands to end";
        return;
      }
      if (whileWaiting) whileWaiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool InTree(CNode *node) {
    std::lock_guard<std::mutex> g(m);
    return parents.count(node) != 0;
  }
  Text Status(int part) {
    std::lock_guard<std::mutex> g(m);
    return status[part];
  }

  std::mutex m;
  std::map<CNode *, CNode *> parents;
  std::map<int, Text> status;
  std::atomic<int> updates{0}, expands{0}, splashShown{0}, progress{-1}, icon{0}, viewDisables{0}, closeRequests{0},
      eventLoops{0};
  std::atomic<bool> viewsEnabled{true};
  std::atomic<CNode *> selected{nullptr};
  std::function<void()> whileWaiting;
  std::function<void(bool)> onViews;

private:
  // The caller must hold m; locking it here would block, because the mutex is not recursive. With
  // B under A and C under B, removing A erases B, then C through the recursion, and A itself last.
  void RemoveBelow(CNode *node) {
    for (auto it = parents.begin(); it != parents.end();) {
      if (it->second == node) {
        CNode *child = it->first;
        it = parents.erase(it);
        RemoveBelow(child);
        // The recursive call may have erased the entry the iterator stood on, so the search starts
        // over.
        it = parents.begin();
      } else {
        ++it;
      }
    }
    parents.erase(node);
  }
};

class ScriptedPrompter : public Prompter {
public:
  int MessageBox(const sMessageBox &box) override {
    if (during) during(box);
    std::lock_guard<std::mutex> g(m);
    boxes.push_back(box);
    // The box is recorded even when the script has run out, so a test can find an unexpected
    // question in boxes.
    if (answers.empty()) return baFailed;
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  bool ConfirmWrites(const Text &plan) override {
    std::lock_guard<std::mutex> g(m);
    plans.push_back(plan);
    return confirmWrites;
  }
  u32 ErrorDialog(const Text &text, u32 permitted) override {
    std::lock_guard<std::mutex> g(m);
    errorTexts.push_back(text);
    // The permitted answers are only recorded. The scripted answer is returned without being
    // compared with them, and an empty script answers 0.
    errorPermitted.push_back(permitted);
    if (errorAnswers.empty()) return 0;
    u32 a = errorAnswers.front();
    errorAnswers.pop_front();
    return a;
  }
  bool BootSectorDialog(sBootSectorDialog &state) override {
    ++bootDialogs;
    // Copied before the hook edits the state, so it shows what the logic offered. The action is
    // set after the hook, so a test chooses it through bootAction; a value the hook puts there is
    // overwritten.
    lastBootState = state;
    if (bootEdit) bootEdit(state);
    state.action = bootAction;
    return bootOk;
  }
  bool RecoverDialog(CRecoverDialog &dialog) override {
    ++recoverDialogs;
    return recoverDialog ? recoverDialog(dialog) : false;
  }
  bool SuperScanOptionsDialog(CSuperScanOptionsDialog &dialog) override {
    ++superScanDialogs;
    return superScanDialog ? superScanDialog(dialog) : false;
  }
  bool FilterDialog(CFilterDialog &dialog) override {
    ++filterDialogs;
    return filterDialog ? filterDialog(dialog) : false;
  }
  void PropertySheet(const Text &title, const sPropertyPage &page) override {
    std::lock_guard<std::mutex> g(m);
    sheets.push_back({title, page});
  }
  void AboutBox() override { ++abouts; }

  std::mutex m;
  std::deque<int> answers;
  std::vector<sMessageBox> boxes;
  std::vector<Text> plans;  // every write plan shown before the last question
  bool confirmWrites = true;
  std::function<void(const sMessageBox &)> during;  // runs before the answer, unlocked
  std::deque<u32> errorAnswers;
  std::vector<Text> errorTexts;
  std::vector<u32> errorPermitted;
  int bootDialogs = 0;
  bool bootOk = true;
  eBootAction bootAction = baDoNotFix;
  std::function<void(sBootSectorDialog &)> bootEdit;
  sBootSectorDialog lastBootState;
  int recoverDialogs = 0;
  std::function<bool(CRecoverDialog &)> recoverDialog;  // none: the dialog is cancelled
  int superScanDialogs = 0, filterDialogs = 0;
  // None: the dialog is cancelled. A hook that starts or filters presses the button
  // itself (PressStart, PressFilter), as the window's dialog does.
  std::function<bool(CSuperScanOptionsDialog &)> superScanDialog;
  std::function<bool(CFilterDialog &)> filterDialog;
  std::vector<std::pair<Text, sPropertyPage>> sheets;
  int abouts = 0;
};

class FakeChooser : public FileChooser {
public:
  std::string SaveFile(const sFileDialog &d) override { return Next(d); }
  std::string OpenFile(const sFileDialog &d) override { return Next(d); }
  std::string ChooseFolder(const Text &title) override {
    sFileDialog d;
    d.title = title;
    return Next(d);
  }
  // Save, open and folder dialogs draw on the same queue, so paths must be scripted in the order
  // the dialogs appear. Each request is recorded, and an empty path is returned once the queue is
  // used up.
  std::string Next(const sFileDialog &d) {
    dialogs.push_back(d);
    if (paths.empty()) return {};
    std::string p = paths.front();
    paths.pop_front();
    return p;
  }
  std::deque<std::string> paths;
  std::vector<sFileDialog> dialogs;
};

class FixedClock : public Clock {
public:
  // Each call gives the same moment, so the time between two readings is zero.
  sDateTime LocalNow() override {
    sDateTime t;
    t.Set(2026, 12, 20, 7, 5, 9);
    return t;
  }
};

class FakeDesktop : public Desktop {
public:
  bool OpenUrl(const std::string &url) override {
    // Recorded before the result is decided, so a refused address can still be checked.
    urls.push_back(url);
    return urlsWork;
  }
  bool OpenPath(const std::string &path) override {
    paths.push_back(path);
    return true;
  }
  void Beep() override { ++beeps; }
  std::string ProgramFolder() override { return folder; }
  std::vector<std::string> urls, paths;
  bool urlsWork = true;
  int beeps = 0;
  std::string folder = "/opt/tarnwell";
};

// Runs each worker on the calling thread, for tests that want no concurrency.
class InlineRunner : public WorkerRunner {
public:
  // The procedure has finished when this returns true. It must not wait for something the caller
  // does after Start, since both share one thread. With refuse set, it is not run at all.
  bool Start(std::function<void()> procedure) override {
    if (refuse) return false;
    procedure();
    return true;
  }
  bool refuse = false;
};

// An application over the fakes and a given kernel root factory.
struct Harness {
  FakeUi ui;
  ScriptedPrompter prompter;
  FakeChooser chooser;
  FixedClock clock;
  FakeDesktop desktop;
  InlineRunner inlineRunner;
  ThreadWorkerRunner threadRunner;
  // Works through the fakes above, so they must outlive it.
  std::unique_ptr<CApplication> app;

  explicit Harness(RootFactory makeRoot, bool threads = false) {
    // The cast gives both arms of the conditional a common type; the two runner classes are
    // otherwise unrelated and it would not compile.
    sAppSeams seams{ui, prompter, chooser, threads ? static_cast<WorkerRunner &>(threadRunner) : inlineRunner,
                    clock, desktop, std::move(makeRoot), std::string()};
    app = std::make_unique<CApplication>(seams);
  }
  ~Harness() {
    // Gives workers time to end before the application they use is destroyed.
    WaitIdle();
    app.reset();
  }
  CAppContext &ctx() { return app->Context(); }
  // Gives up silently after 20 seconds, so returning does not prove that the operations are idle.
  void WaitIdle() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!app->Operations().IsIdle() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<Text> LogTexts() {
    std::vector<Text> t;
    for (auto &e : app->Log().Entries()) t.push_back(e.text);
    return t;
  }
  // Matches the whole text of an entry, not a part of it.
  bool Logged(const Text &text) {
    for (auto &t : LogTexts())
      if (t == text) return true;
    return false;
  }
};

inline std::string U8(const Text &t) { return ToUtf8(t); }

// Looks at direct children only and returns the first match, or null when there is none.
inline CNode *ChildNamed(CNode *parent, const std::string &label) {
  for (CNode *c : parent->Children())
    if (ToUtf8(c->Name()) == label) return c;
  return nullptr;
}

inline CNode *FirstOfKind(CNode *parent, int kind) {
  for (CNode *c : parent->Children())
    if (c->Kind() == kind) return c;
  return nullptr;
}

// A one-shot gate a worker waits at until the test opens it.
class Gate {
public:
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    // Stays set, so a worker that arrives after the opening passes straight through. A second use
    // needs a new Gate.
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> g(m_);
    // Set and announced before the wait begins, so AwaitArrival can return while the worker is
    // still held. Both directions share one condition variable, which is why each side notifies
    // all waiters and tests its own flag.
    arrived_ = true;
    cv_.notify_all();
    // The limit lets a worker go on after 20 seconds even if the gate was never opened, so a
    // failed test can still end.
    cv_.wait_for(g, std::chrono::seconds(20), [&] { return open_; });
  }
  // Waits until a worker stands at the gate.
  bool AwaitArrival() {
    std::unique_lock<std::mutex> g(m_);
    // False when nobody arrived in time. The flag is not cleared, so true means a worker has
    // reached the gate, not that it is still there.
    return cv_.wait_for(g, std::chrono::seconds(20), [&] { return arrived_; });
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false, arrived_ = false;
};

}  // namespace apptest
