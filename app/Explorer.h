// CExplorer: the main window's logic without the window: which node is current, what
// the panes' notifications do, the context menus and the command handlers. Every
// handler runs on the user-interface thread and hands long work to a worker.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "app/ContextMenu.h"
#include "app/Node.h"

class CExplorer {
public:
  CExplorer(CAppContext &ctx, Desktop &desktop);

  // Pane notifications; each does nothing while the busy flag is set.
  void OnTreeSelectionChanged(CNode *node);
  void OnTreeItemExpanding(CNode *node);
  void OnTreeFocus(CNode *selected);
  void OnListSelectionChanged(CNode *selected);  // null: the selected item lost its selection
  void OnListFocus(CNode *selected);
  void OnListItemActivated(CNode *node);
  void OnListColumnClick(int column);

  // The context menu of the log pane or of the current node.
  std::vector<sMenuItem> ContextMenu(bool fromLog);
  void OnCommand(u32 id);
  // A close request; true when the window may be destroyed now. While a command holds
  // the lock with the views enabled it is asked to stop and awaited, the event loop
  // still running so that a question it waits on can be answered.
  bool OnClose();

  CNode *CurrentNode() const;
  void SetCurrentNode(CNode *node);
  // Applies the enabling of the current node (the no-node enabling without one).
  void ApplyCurrentEnabling();

  // Rebuilds the whole tree from the kernel. For commands that wrote to a disk: the
  // caller still holds the command lock, so the refresh can never be dropped.
  void RefreshLocked();

  static constexpr const char *kProblemReportAddress = "https://tarnwell.invalid/report";
  static constexpr const char *kManualPage = "manual/index.html";

private:
  // Starts a worker that takes the command lock and works on the node if it still
  // exists then. False when no worker was started.
  bool RunOnNode(CNode *node, bool tryOnly, std::function<void(CNode &)> body);
  void ShowWithMap(CNode &node);
  void Guarded(const char16_t *what, const std::function<void()> &body);

  void Refresh();
  void Properties();
  void Delete();
  void Filter();
  void Recover();
  void CopyTo();
  void CreateImage();
  void OpenImage();
  void QuickScan();
  void DisplayMode(u32 mode);
  void Help();
  void ReportBug();
  // The maintenance commands of the Tools menu, run while holding the command lock.
  void Maintenance(u32 id);

  CAppContext &ctx_;
  Desktop &desktop_;
  mutable std::mutex mutex_;
  CNodeRef current_;
  CNodeRef lastExpanded_;
};
