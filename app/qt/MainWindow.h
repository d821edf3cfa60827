// CMainWindow: the main window over the command logic. It is the logic's UI port:
// every call may come from a worker and is carried out on the user-interface thread
// (tree changes and prompts while the worker waits; status, enabling, list and log
// refreshes queued). The panes report back to CExplorer.
#pragma once
#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "app/Columns.h"
#include "app/Layout.h"
#include "app/Seams.h"

class CApplication;
class CActivityPane;
class CProgressPane;
class QAction;
class QMenu;
class QSplashScreen;
class QSplitter;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

class CMainWindow : public QMainWindow, public UiPort {
  Q_OBJECT
public:
  explicit CMainWindow(QWidget *parent = nullptr);
  ~CMainWindow() override;

  // The logic the panes report to; null detaches (before the logic is deleted).
  void Attach(CApplication *app);

  // UiPort
  void TreeInsert(CNode *parent, CNode *node) override;
  void TreeUpdate(CNode *node) override;
  void TreeRemove(CNode *node) override;
  void TreeSortChildren(CNode *node) override;
  void TreeExpand(CNode *node) override;
  void TreeSelect(CNode *node) override;
  void TreeReset() override;
  std::vector<CNode *> TreeSelection() override;
  void SetSplashVisible(bool visible) override;
  void ListChanged(const CListView &list) override;
  void LogChanged(const CLogView &log) override;
  void SetStatusText(int part, const Text &text) override;
  void SetProgress(int percent) override;
  void SetStatusIcon(int frame) override;
  void SetTimes(i64 elapsed, i64 remaining) override;
  void SetCommandState(u32 id, eCommandState state) override;
  void SetCommandTip(u32 id, const Text &tip) override;
  void CheckRadio(u32 first, u32 last, u32 id) override;
  void SetViewsEnabled(bool enabled) override;
  void SetWaitCursor(bool on) override;
  void RequestClose() override;
  void ProcessEventsUntil(const std::function<bool()> &done) override;

  // The panes and commands, for the session and for tests.
  QTreeWidget *Tree() const { return tree_; }
  QTreeWidget *List() const { return list_; }
  QTreeWidget *LogPane() const { return log_; }
  QToolBar *ToolBar() const { return toolbar_; }
  CProgressPane *ProgressPane() const { return progress_; }
  CActivityPane *ActivityPane() const { return activity_; }
  QSplitter *PaneSplitter() const { return panes_; }
  QSplitter *LogSplitter() const { return logSplit_; }
  QAction *MenuAction(u32 id) const;
  QAction *ToolAction(u32 id) const;
  QTreeWidgetItem *ItemOf(CNode *node) const;
  // The live node behind a tree or list item; null when it is gone.
  static CNode *NodeOf(const QTreeWidgetItem *item);
  CNode *SelectedListNode() const;
  CNode *SelectedTreeNode() const;
  // The context menu a request on the log (or else on the current node) shows. Its
  // items are always enabled; the caller owns the menu.
  QMenu *BuildContextMenu(bool fromLog);
  bool SplashShown() const { return splashShows_ > 0; }

protected:
  void closeEvent(QCloseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  struct sItemLook {
    QString label;
    int image = 0;
    int selectedImage = 0;
    bool hasChildren = false;
  };
  static sItemLook LookOf(CNode *node);
  static void Apply(QTreeWidgetItem *item, const sItemLook &look);
  void BuildCommands();
  void BuildPanes();
  void Command(u32 id);
  void ShowContextMenu(bool fromLog, const QPoint &global);
  void RefreshList();
  void RefreshLog();
  void FitLogColumns();
  int Scaled(int width) const;
  void ApplyPaneLimits();
  void ForgetItems(QTreeWidgetItem *item);
  void MoveTabFocus();

  CApplication *app_ = nullptr;
  QTreeWidget *tree_ = nullptr;
  QTreeWidget *list_ = nullptr;
  class CDiskMapWidget *map_ = nullptr;
  QTreeWidget *log_ = nullptr;
  QSplitter *panes_ = nullptr;
  QSplitter *logSplit_ = nullptr;
  QToolBar *toolbar_ = nullptr;
  CProgressPane *progress_ = nullptr;
  CActivityPane *activity_ = nullptr;
  QSplashScreen *splash_ = nullptr;
  std::map<u32, QAction *> menuActions_;
  std::map<u32, QAction *> toolActions_;
  std::unordered_map<CNode *, QTreeWidgetItem *> items_;

  // What the list and the log show, to add only what is new.
  ColumnTable shownColumns_;
  struct sShownRow {
    CNode *node;
    u64 serial;
  };
  std::vector<sShownRow> shownRows_;
  size_t logShown_ = 0;
  QString logNewest_, logOldest_;
  std::atomic<bool> listPending_{false};
  std::atomic<bool> logPending_{false};

  int waitCursors_ = 0;
  CTabCycle tabs_;
  int splashShows_ = 0;
  bool laidOut_ = false;
  bool closing_ = false;
};
