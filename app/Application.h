// CApplication: the life of the program: start-up (log, enabling, the kernel and the
// tree), the window's logic while it runs, and the order of shutdown. The window
// layer creates one, calls Start, runs its event loop, and deletes it.
#pragma once
#include <memory>

#include "app/AppContext.h"
#include "app/CommandLock.h"
#include "app/Explorer.h"
#include "app/ListView.h"
#include "app/LogView.h"
#include "app/MyEvents.h"
#include "app/Operations.h"
#include "app/TreeView.h"
#include "app/UpdateUI.h"

struct sAppSeams {
  UiPort &port;
  Prompter &prompter;
  FileChooser &chooser;
  WorkerRunner &runner;
  Clock &clock;
  Desktop &desktop;
  RootFactory makeRoot;
  std::string lockFile;  // empty: commands of other instances are not excluded
};

inline constexpr const char16_t *kProductName = u"Tarnwell";
inline constexpr const char16_t *kProductVersion = u"0.1.0";
inline constexpr const char16_t *kWindowCaption = u"Tarnwell for Windows";

class CApplication {
public:
  explicit CApplication(const sAppSeams &seams);
  ~CApplication();
  CApplication(const CApplication &) = delete;
  CApplication &operator=(const CApplication &) = delete;

  // Sets up the log and the enabling, starts the kernel and builds the tree; returns 0,
  // or a non-zero code when the kernel could not be started.
  int Start();
  // Deletes the tree and with it the kernel root, after any running command has been
  // asked to stop and has ended (normally OnClose has already waited for that).
  void Shutdown();

  CExplorer &Explorer() { return explorer_; }
  COperations &Operations() { return ops_; }
  CLogView &Log() { return log_; }
  CListView &List() { return list_; }
  CTreeView &Tree() { return tree_; }
  CUpdateUI &UpdateUI() { return ui_; }
  CMyEvents &EventSink() { return events_; }
  CAppContext &Context() { return ctx_; }

  static constexpr int kStartFailed = 1;

private:
  UiPort &port_;
  CCSection lock_;
  CUpdateUI ui_;
  COperations ops_;
  CLogView log_;
  CListView list_;
  CTreeView tree_;
  CMyEvents events_;
  CAppContext ctx_;
  CExplorer explorer_;
};
