// The seams between the command logic and the world around it. The window layer
// implements them over its widgets; tests implement them with scripted fakes. Every
// seam may be called from a worker thread: the window layer runs the call on its own
// thread and returns when it is done (a prompt blocks the worker until answered).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/AppText.h"
#include "kernel/core/sDateTime.h"

class CNode;
class CListView;
class CLogView;

enum class eCommandState : u8 { enabled, disabled };

// The window: tree, list, log, status bar, progress and the enabling of commands.
// Every call must be carried out before it returns (a worker's call waits for the
// user-interface thread): a node is deleted right after TreeRemove, and the content
// list forgets a row's node right before that node goes, so the window must not keep
// a node pointer past those calls.
class UiPort {
public:
  virtual ~UiPort() = default;
  // Tree. Nodes are inserted below their parent after its last child; removing a node
  // removes the items of everything below it too.
  virtual void TreeInsert(CNode *parent, CNode *node) = 0;
  virtual void TreeUpdate(CNode *node) = 0;
  virtual void TreeRemove(CNode *node) = 0;
  virtual void TreeSortChildren(CNode *node) = 0;
  virtual void TreeExpand(CNode *node) = 0;
  virtual void TreeSelect(CNode *node) = 0;
  virtual void TreeReset() = 0;  // every item removed
  // Every node selected in the tree (several where the tree allows it), the current one
  // among them; empty where the front end selects only the current node.
  virtual std::vector<CNode *> TreeSelection() { return {}; }
  // The start-up picture, shown while the kernel enumerates the devices.
  virtual void SetSplashVisible(bool visible) = 0;
  // The content list and the log changed; the window re-reads their models.
  virtual void ListChanged(const CListView &list) = 0;
  virtual void LogChanged(const CLogView &log) = 0;
  // Status bar: part 0 text or progress (percent, -1 for none), part 1 text and the
  // busy animation frame (0 none, 1 to 5).
  virtual void SetStatusText(int part, const Text &text) = 0;
  virtual void SetProgress(int percent) = 0;
  virtual void SetStatusIcon(int frame) = 0;
  // The elapsed and estimated remaining seconds the kernel passes with its progress.
  virtual void SetTimes(i64 /*elapsed*/, i64 /*remaining*/) {}
  // Commands: toolbar buttons and main-menu items with that identifier.
  virtual void SetCommandState(u32 id, eCommandState state) = 0;
  // The tooltip of the command's main-menu item (what it does, or why it is off).
  virtual void SetCommandTip(u32 /*id*/, const Text & /*tip*/) {}
  virtual void CheckRadio(u32 first, u32 last, u32 id) = 0;
  virtual void SetViewsEnabled(bool enabled) = 0;
  virtual void SetWaitCursor(bool on) = 0;
  // Sends the close request to the main window (the Exit command).
  virtual void RequestClose() = 0;
  // Keeps the event loop running until done() answers true (used while closing).
  virtual void ProcessEventsUntil(const std::function<bool()> &done) = 0;
};

enum class eButtons : u8 { ok, yesNo, yesNoCancel };
enum class eIcon : u8 { information, warning, question, error };
enum eBoxAnswer : int { baFailed = 0, baOk = 1, baCancel = 2, baYes = 6, baNo = 7 };

// What a Yes/No question asks, for a front end that answers without asking (the command
// line without a terminal): whether to go on with what the user asked for (its --yes
// answers Yes), or whether to go on in a lesser way after a failure (answered No).
enum class eQuestion : u8 { none, proceed, fallback };

struct sMessageBox {
  Text text;
  Text caption;
  eButtons buttons = eButtons::ok;
  eIcon icon = eIcon::information;
  bool owned = true;  // owned by the main window; questions of the kernel have no owner
  int defaultAnswer = baFailed;  // the button that Enter presses; baFailed: the window's choice
  eQuestion question = eQuestion::none;
};

struct sPropertyField {
  Text label;
  Text value;
  bool visible = true;
};
struct sPropertyCheck {
  Text label;
  bool checked = false;
};
// A further read-only page of labelled fields behind the "General" one.
struct sPropertyTab {
  Text title;
  std::vector<sPropertyField> fields;
};
// The read-only property page ("General") of a node, and the further pages it has.
struct sPropertyPage {
  int dialogId = 0;
  std::vector<sPropertyField> fields;
  std::vector<sPropertyCheck> checks;
  std::vector<sPropertyTab> tabs;
};

struct sBootSectorDialog;
class CRecoverDialog;
class CSuperScanOptionsDialog;
class CFilterDialog;

// Message boxes, questions and modal dialogs.
class Prompter {
public:
  virtual ~Prompter() = default;
  virtual int MessageBox(const sMessageBox &box) = 0;
  // The I/O error dialog with only the permitted buttons (1 Abort, 2 Retry, 4 Ignore,
  // 8 Ignore All); answers the pressed button's bit, 0 when it could not be shown.
  virtual u32 ErrorDialog(const Text &text, u32 permitted) = 0;
  // The boot-sector dialog; true when closed with OK (the action is in the state).
  virtual bool BootSectorDialog(sBootSectorDialog &state) = 0;
  // The recovery options dialog; true when closed with OK (the choices are stored).
  virtual bool RecoverDialog(CRecoverDialog &) { return false; }
  // The "SuperScan Options" dialog; true when closed with "&Start" (choices stored).
  virtual bool SuperScanOptionsDialog(CSuperScanOptionsDialog &) { return false; }
  // The "Filter Found Partitions" dialog; true when closed with "&Filter".
  virtual bool FilterDialog(CFilterDialog &) { return false; }
  // The last question before a table edit writes: the sectors it will write, in words;
  // true when the user agrees.
  virtual bool ConfirmWrites(const Text &plan) = 0;
  virtual void PropertySheet(const Text &title, const sPropertyPage &page) = 0;
  virtual void AboutBox() = 0;
};

struct sFileDialog {
  Text title;
  Text initialName;
  Text filterDescription;
  Text filterPattern;
  Text defaultExtension;
  bool owned = true;
  bool readOnlyBox = false;
  bool askOverwrite = false;
};

// File dialogs; an empty result means cancelled. Paths are UTF-8.
class FileChooser {
public:
  virtual ~FileChooser() = default;
  virtual std::string SaveFile(const sFileDialog &dialog) = 0;
  virtual std::string OpenFile(const sFileDialog &dialog) = 0;
  // A folder to write into; empty when cancelled.
  virtual std::string ChooseFolder(const Text &title) = 0;
};

// Runs a procedure on a new thread nobody joins; false when no thread could be made.
class WorkerRunner {
public:
  virtual ~WorkerRunner() = default;
  virtual bool Start(std::function<void()> procedure) = 0;
};

// The default runner: a detached std::thread.
class ThreadWorkerRunner : public WorkerRunner {
public:
  bool Start(std::function<void()> procedure) override;
};

class Clock {
public:
  virtual ~Clock() = default;
  virtual sDateTime LocalNow() = 0;
};

class SystemClock : public Clock {
public:
  sDateTime LocalNow() override;
};

// Opening addresses and files with the desktop's default handler.
class Desktop {
public:
  virtual ~Desktop() = default;
  virtual bool OpenUrl(const std::string &url) = 0;
  virtual bool OpenPath(const std::string &path) = 0;
  virtual void Beep() = 0;
  virtual std::string ProgramFolder() = 0;  // empty when unknown
  // The problem-report address from the settings; empty for the built-in one.
  virtual std::string ProblemReportAddress() { return {}; }
};
