/*
 * Builds the main window and stands between the user and the command logic. User actions go from
 * Qt signals and events to the application's Explorer; the logic, often on a worker thread, calls
 * back through the Tree, Set and Changed methods, which move the work to the window's thread. Tree
 * changes make the caller wait, status and enabling changes do not, and the list and log are
 * pulled from their models by a posted refresh. Tree items and nodes are linked both ways: items_
 * maps a node to its item, and the item stores the node's address and serial.
 */
#include "app/qt/MainWindow.h"

#include "app/qt/DiskMapWidget.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSplashScreen>
#include <QSplitter>
#include <QVBoxLayout>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include "app/Application.h"
#include "app/Layout.h"
#include "app/qt/CommandTable.h"
#include "app/qt/GuiIcons.h"
#include "app/qt/GuiText.h"
#include "app/qt/StatusPanes.h"
#include "app/qt/UiThread.h"

namespace {

// Together these two data roles of column 0 identify an item's node: its address and its serial.
constexpr int kNodeRole = Qt::UserRole;
constexpr int kSerialRole = Qt::UserRole + 1;
constexpr int kInitialLogHeight = 100;

// Tree children sort by their labels without regard to case.
class CTreeItem : public QTreeWidgetItem {
public:
  // Used by sortChildren(). Digits compare as characters, so "Disk 10" comes before "disk 2".
  bool operator<(const QTreeWidgetItem &other) const override {
    return text(0).compare(other.text(0), Qt::CaseInsensitive) < 0;
  }
};

// The item does not own the node and may outlive it. An address can be used again by a later node,
// so the serial is stored beside it for NodeOf to check.
void StoreNode(QTreeWidgetItem *item, CNode *node, u64 serial) {
  item->setData(0, kNodeRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(node)));
  item->setData(0, kSerialRole, QVariant::fromValue<qulonglong>(serial));
}

QIcon ItemIcon(int image, int selectedImage) {
  QIcon icon = NodeIcon(image);
  if (selectedImage == image) return icon;
  // Different images are merged into one icon, whose Selected mode Qt picks by itself when the
  // item is selected; no code has to swap icons on a selection change.
  QIcon both;
  QIcon selected = NodeIcon(selectedImage);
  for (int size : {16, 32}) {
    both.addPixmap(icon.pixmap(size, size), QIcon::Normal);
    both.addPixmap(selected.pixmap(size, size), QIcon::Selected);
  }
  return both;
}

// Identifies a log entry by its contents, as "kind, tab, time, tab, text". RefreshLog compares
// these keys to find out whether the log has only grown.
QString EntryKey(const sLogEntry &entry) {
  return QString::number(int(entry.kind)) + QLatin1Char('\t') + Q(entry.time) + QLatin1Char('\t') + Q(entry.text);
}

}  // namespace

CMainWindow::CMainWindow(QWidget *parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Tarnwell"));
  setWindowIcon(ProgramIcon());
  BuildCommands();
  BuildPanes();
  // Installed on the application, the filter sees the events of all widgets, dialogs included;
  // eventFilter therefore checks whom an event is for.
  qApp->installEventFilter(this);
  resize(1000, 680);
}

CMainWindow::~CMainWindow() {
  qApp->removeEventFilter(this);
  // The splash has no parent that would delete it. Deleting null is harmless when it was already
  // closed.
  delete splash_;
}

// The window does not own the application. Null detaches it, after which the handlers do nothing;
// this must happen before the application is destroyed.
void CMainWindow::Attach(CApplication *app) { app_ = app; }

// ---- building the window

void CMainWindow::BuildCommands() {
  // Indexed by the entry's menu number. Slot 0 is empty, so an entry with a menu caption has to
  // name one of the menus 1 to 4.
  QMenu *menus[] = {nullptr, menuBar()->addMenu(QStringLiteral("&File")), menuBar()->addMenu(QStringLiteral("&View")),
                    menuBar()->addMenu(QStringLiteral("&Tools")), menuBar()->addMenu(QStringLiteral("&Help"))};
  auto *modes = new QActionGroup(this);
  modes->setExclusive(true);
  for (const sCommandEntry &entry : CommandEntries()) {
    if (!entry.menuCaption) continue;
    QMenu *menu = menus[int(entry.menu)];
    // Menu items show their tooltips (Repair GPT tells why it is off).
    menu->setToolTipsVisible(true);
    // A separator asked for at the top of a still empty menu is left out.
    if (entry.separatorBefore && !menu->isEmpty()) menu->addSeparator();
    QAction *action = menu->addAction(QString::fromUtf8(entry.menuCaption));
    if (entry.radio) {
      action->setCheckable(true);
      modes->addAction(action);
    }
    // Copied so that the lambda keeps the number itself and does not depend on the loop's entry.
    u32 id = entry.id;
    connect(action, &QAction::triggered, this, [this, id] { Command(id); });
    menuActions_[id] = action;
  }
  toolbar_ = addToolBar(QStringLiteral("Commands"));
  toolbar_->setObjectName(QStringLiteral("commands"));
  toolbar_->setMovable(false);
  toolbar_->setIconSize(QSize(32, 32));
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  for (u32 id : ToolbarOrder()) {
    if (id == 0) {
      toolbar_->addSeparator();
      continue;
    }
    // The result is used unchecked: a nonzero id in ToolbarOrder needs an entry in the command
    // table, with picture, text and tooltip.
    const sCommandEntry *entry = FindCommand(id);
    QAction *action = toolbar_->addAction(ToolIcon(entry->toolPicture), QString::fromUtf8(entry->toolText));
    action->setToolTip(QString::fromUtf8(entry->tooltip));
    connect(action, &QAction::triggered, this, [this, id] { Command(id); });
    // A command can have two separate actions, one in a menu and one here, so a state change has
    // to reach both maps.
    toolActions_[id] = action;
  }
}

void CMainWindow::BuildPanes() {
  // The panes are created without a parent; the splitter or layout they are added to becomes their
  // owner.
  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("tree"));
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setRootIsDecorated(true);
  // Several found drives can be selected, to be recovered in one plan.
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);

  list_ = new QTreeWidget;
  list_->setObjectName(QStringLiteral("list"));
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSortingEnabled(false);  // the logic sorts with the nodes' own comparisons
  list_->header()->setSectionsClickable(true);
  list_->header()->setSortIndicatorShown(false);
  list_->header()->setStretchLastSection(false);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);

  log_ = new QTreeWidget;
  log_->setObjectName(QStringLiteral("log"));
  log_->setRootIsDecorated(false);
  log_->setUniformRowHeights(true);
  log_->setSelectionMode(QAbstractItemView::SingleSelection);
  log_->setColumnCount(3);
  log_->setHeaderLabels({QStringLiteral("Event"), QStringLiteral("Date/Time"), QStringLiteral("Text")});
  log_->header()->setStretchLastSection(false);
  log_->setContextMenuPolicy(Qt::CustomContextMenu);

  panes_ = new QSplitter(Qt::Horizontal);
  panes_->setObjectName(QStringLiteral("panes"));
  panes_->addWidget(tree_);
  map_ = new CDiskMapWidget;
  map_->setVisible(false);
  auto *contents = new QWidget;
  auto *contentsLayout = new QVBoxLayout(contents);
  contentsLayout->setContentsMargins(0, 0, 0, 0);
  contentsLayout->setSpacing(0);
  contentsLayout->addWidget(map_);
  contentsLayout->addWidget(list_);
  panes_->addWidget(contents);
  // When the window grows, the extra width goes to the contents and the tree keeps its width. The
  // log likewise keeps its height below.
  panes_->setStretchFactor(0, 0);
  panes_->setStretchFactor(1, 1);
  panes_->setChildrenCollapsible(false);
  // A bar follows the mouse; the new width takes effect when the button is released.
  panes_->setOpaqueResize(false);

  logSplit_ = new QSplitter(Qt::Vertical);
  logSplit_->setObjectName(QStringLiteral("logsplit"));
  logSplit_->addWidget(panes_);
  logSplit_->addWidget(log_);
  logSplit_->setStretchFactor(0, 1);
  logSplit_->setStretchFactor(1, 0);
  logSplit_->setChildrenCollapsible(false);
  logSplit_->setOpaqueResize(false);
  setCentralWidget(logSplit_);

  progress_ = new CProgressPane;
  progress_->SetText(QStringLiteral("Ready"));
  activity_ = new CActivityPane;
  statusBar()->addWidget(progress_, 0);
  statusBar()->addWidget(activity_, 1);

  // The item is null when the current item is cleared, which is not reported as a selection.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
    if (app_ && item) app_->Explorer().OnTreeSelectionChanged(NodeOf(item));
  });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) {
    if (app_) app_->Explorer().OnTreeItemExpanding(NodeOf(item));
  });
  // Selection changes count only while the list has the focus. What is selected when the focus
  // arrives is reported by eventFilter.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (app_ && list_->hasFocus()) app_->Explorer().OnListSelectionChanged(SelectedListNode());
  });
  connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
    if (app_) app_->Explorer().OnListItemActivated(NodeOf(item));
  });
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (app_) app_->Explorer().OnListColumnClick(column);
  });
  connect(tree_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &at) { ShowContextMenu(false, tree_->viewport()->mapToGlobal(at)); });
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &at) { ShowContextMenu(false, list_->viewport()->mapToGlobal(at)); });
  connect(log_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &at) { ShowContextMenu(true, log_->viewport()->mapToGlobal(at)); });
  connect(panes_, &QSplitter::splitterMoved, this, [this] { ApplyPaneLimits(); });
  // Selecting the node's tree item shows its contents as a click in the tree would.
  connect(map_, &CDiskMapWidget::nodeClicked, this, [this](CNode *node) { TreeSelect(node); });
  connect(logSplit_, &QSplitter::splitterMoved, this, [this] { ApplyPaneLimits(); });
}

// Null for a command without a menu item. The setters below rely on this to skip such ids.
QAction *CMainWindow::MenuAction(u32 id) const {
  auto it = menuActions_.find(id);
  return it == menuActions_.end() ? nullptr : it->second;
}

QAction *CMainWindow::ToolAction(u32 id) const {
  auto it = toolActions_.find(id);
  return it == toolActions_.end() ? nullptr : it->second;
}

// The common end of menu, toolbar and context menu actions. Without an application a command is
// dropped.
void CMainWindow::Command(u32 id) {
  if (app_) app_->Explorer().OnCommand(id);
}

// ---- nodes and items

CMainWindow::sItemLook CMainWindow::LookOf(CNode *node) {
  sItemLook look;
  look.label = Q(node->TreeLabel());
  look.image = node->ImageIndex();
  look.selectedImage = node->SelectedImageIndex();
  look.hasChildren = node->HasChildren();
  return look;
}

void CMainWindow::Apply(QTreeWidgetItem *item, const sItemLook &look) {
  item->setText(0, look.label);
  item->setIcon(0, ItemIcon(look.image, look.selectedImage));
  // ShowIndicator draws the expander even while the item has no children yet, so the user can open
  // it and the logic gets a chance to add them.
  item->setChildIndicatorPolicy(look.hasChildren ? QTreeWidgetItem::ShowIndicator
                                                 : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

CNode *CMainWindow::NodeOf(const QTreeWidgetItem *item) {
  if (!item) return nullptr;
  auto *node = reinterpret_cast<CNode *>(item->data(0, kNodeRole).value<quintptr>());
  // The stored address is not dereferenced here; it goes to Resolve together with the serial.
  // Callers must expect null.
  return CNode::Resolve(node, item->data(0, kSerialRole).value<qulonglong>());
}

// items_ has no lock: it is read and changed only on the window's thread, so call this only from
// there.
QTreeWidgetItem *CMainWindow::ItemOf(CNode *node) const {
  auto it = items_.find(node);
  return it == items_.end() ? nullptr : it->second;
}

CNode *CMainWindow::SelectedListNode() const {
  QList<QTreeWidgetItem *> selected = list_->selectedItems();
  return selected.isEmpty() ? nullptr : NodeOf(selected.first());
}

CNode *CMainWindow::SelectedTreeNode() const { return NodeOf(tree_->currentItem()); }

std::vector<CNode *> CMainWindow::TreeSelection() {
  std::vector<CNode *> nodes;
  for (QTreeWidgetItem *item : tree_->selectedItems())
    if (CNode *node = NodeOf(item)) nodes.push_back(node);
  return nodes;
}

// The looks are read on the calling thread, which holds the command lock; the items
// are changed on the window's thread while it waits.
void CMainWindow::TreeInsert(CNode *parent, CNode *node) {
  if (!node) return;
  sItemLook look = LookOf(node);
  u64 serial = node->Serial();
  RunOnUi(this, [&] {
    QTreeWidgetItem *above = parent ? ItemOf(parent) : nullptr;
    // A parent that is not shown hides its children too; without this return the node would appear
    // at the top level.
    if (parent && !above) return;
    auto *item = new CTreeItem;
    Apply(item, look);
    StoreNode(item, node, serial);
    if (above) above->addChild(item);
    else tree_->addTopLevelItem(item);
    // From here on ItemOf finds the node. If the node already had an entry, the newer item takes
    // its place.
    items_[node] = item;
  }, true);
}

void CMainWindow::TreeUpdate(CNode *node) {
  if (!node) return;
  sItemLook look = LookOf(node);
  RunOnUi(this, [&] {
    if (QTreeWidgetItem *item = ItemOf(node)) Apply(item, look);
  }, true);
}

// Clears the map for a whole subtree, children first. The node's address serves only as a key, so
// this works even if the node is gone. The entry is erased only if it still points to this item,
// as the node may have been given a newer one.
void CMainWindow::ForgetItems(QTreeWidgetItem *item) {
  for (int i = 0; i < item->childCount(); ++i) ForgetItems(item->child(i));
  auto *node = reinterpret_cast<CNode *>(item->data(0, kNodeRole).value<quintptr>());
  auto it = items_.find(node);
  if (it != items_.end() && it->second == item) items_.erase(it);
}

void CMainWindow::TreeRemove(CNode *node) {
  RunOnUi(this, [&] {
    QTreeWidgetItem *item = ItemOf(node);
    if (!item) return;
    // Removing items is no selection by the user: the logic is not told.
    QSignalBlocker block(tree_);
    // Climbs from the current item to see whether it lies in the subtree to be removed. If so, the
    // current item is cleared first; otherwise Qt would move it to a neighbour during the
    // deletion.
    for (QTreeWidgetItem *at = tree_->currentItem(); at; at = at->parent()) {
      if (at == item) {
        tree_->setCurrentItem(nullptr);
        break;
      }
    }
    // Must precede the delete, which destroys the child items as well and would leave dead
    // pointers in items_.
    ForgetItems(item);
    delete item;
  }, true);
}

void CMainWindow::TreeSortChildren(CNode *node) {
  RunOnUi(this, [&] {
    if (QTreeWidgetItem *item = ItemOf(node)) item->sortChildren(0, Qt::AscendingOrder);
  }, true);
}

void CMainWindow::TreeExpand(CNode *node) {
  RunOnUi(this, [&] {
    if (QTreeWidgetItem *item = ItemOf(node)) item->setExpanded(true);
  }, true);
}

void CMainWindow::TreeSelect(CNode *node) {
  RunOnUi(this, [&] {
    if (QTreeWidgetItem *item = ItemOf(node)) {
      // Signals are not blocked here, unlike in TreeRemove: currentItemChanged has to reach the
      // logic so that the contents follow the selection.
      tree_->setCurrentItem(item);
      tree_->scrollToItem(item);
    }
  }, true);
}

void CMainWindow::TreeReset() {
  RunOnUi(this, [&] {
    QSignalBlocker block(tree_);
    // The map is emptied together with the items it points to. Blocked signals keep the logic from
    // taking the clearing for a selection.
    items_.clear();
    tree_->clear();
  }, true);
}

void CMainWindow::SetSplashVisible(bool visible) {
  RunOnUi(this, [&] {
    if (visible) {
      if (!splash_) splash_ = new QSplashScreen(SplashPicture());
      splash_->show();
      splash_->repaint();
      ++splashShows_;
      // Lets the splash appear before this thread gets busy again, but holds back mouse and
      // keyboard input so that no command starts in between.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    } else if (splash_) {
      splash_->close();
      delete splash_;
      splash_ = nullptr;
    }
  }, true);
}

// ---- content list and log: a change only schedules one refresh, which reads the
// logic's model as it then stands.

void CMainWindow::ListChanged(const CListView &) {
  // exchange() returns the old value, so only the first of several callers posts. A hundred
  // changes before the window's thread gets to run cost one refresh.
  if (listPending_.exchange(true)) return;
  // Queued even when called on the window's own thread, so the model is never read from within the
  // change that reports it.
  QMetaObject::invokeMethod(this, [this] { RefreshList(); }, Qt::QueuedConnection);
}

void CMainWindow::LogChanged(const CLogView &) {
  if (logPending_.exchange(true)) return;
  QMetaObject::invokeMethod(this, [this] { RefreshLog(); }, Qt::QueuedConnection);
}

void CMainWindow::RefreshList() {
  // Cleared before the model is read: a change that comes during the reading then posts another
  // refresh. Cleared afterwards, that change could be lost.
  listPending_ = false;
  if (!app_) return;
  const CListView &model = app_->List();
  map_->SetMap(model.DiskMap());
  ColumnTable columns = model.Columns();
  std::vector<sListRow> rows = model.Rows();
  QSignalBlocker block(list_);
  // Columns are compared by the table's address and length, not by captions. A different table
  // needs new headers and widths, and emptying shownRows_ makes all rows count as new below.
  if (columns.data() != shownColumns_.data() || columns.size() != shownColumns_.size()) {
    list_->clear();
    shownRows_.clear();
    list_->setColumnCount(int(columns.size()));
    QStringList captions;
    for (const sColumn &c : columns) captions << Q(c.caption);
    list_->setHeaderLabels(captions);
    for (size_t i = 0; i < columns.size(); ++i) {
      list_->setColumnWidth(int(i), Scaled(columns[i].width));
      list_->headerItem()->setTextAlignment(int(i), (columns[i].rightAligned ? Qt::AlignRight : Qt::AlignLeft) |
                                                        Qt::AlignVCenter);
    }
    shownColumns_ = columns;
  }
  // Checks whether the shown rows are still the beginning of the model's rows. With A, B shown and
  // A, B, C in the model only C is added, which keeps selection and scroll position; with B, A the
  // list is rebuilt.
  bool extends = rows.size() >= shownRows_.size();
  for (size_t i = 0; extends && i < shownRows_.size(); ++i)
    extends = rows[i].node == shownRows_[i].node && rows[i].serial == shownRows_[i].serial;
  if (!extends) {
    list_->clear();
    shownRows_.clear();
  }
  QList<QTreeWidgetItem *> added;
  for (size_t r = shownRows_.size(); r < rows.size(); ++r) {
    auto *item = new QTreeWidgetItem;
    // Bounded by both counts: a row may have fewer texts than there are columns, and surplus texts
    // are ignored.
    for (size_t c = 0; c < rows[r].texts.size() && c < columns.size(); ++c) {
      item->setText(int(c), Q(rows[r].texts[c]));
      if (columns[c].rightAligned) item->setTextAlignment(int(c), Qt::AlignRight | Qt::AlignVCenter);
    }
    item->setIcon(0, NodeIcon(rows[r].image));
    StoreNode(item, rows[r].node, rows[r].serial);
    added << item;
    // Keeps shownRows_ in step with the list's items, which the next refresh depends on.
    shownRows_.push_back({rows[r].node, rows[r].serial});
  }
  list_->addTopLevelItems(added);
  int sortColumn = model.SortColumn();
  // A negative column means no sorting. The arrow is only display, as the widget's own sorting is
  // switched off.
  list_->header()->setSortIndicatorShown(sortColumn >= 0);
  if (sortColumn >= 0)
    list_->header()->setSortIndicator(sortColumn, model.SortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CMainWindow::RefreshLog() {
  logPending_ = false;
  if (!app_) return;
  std::vector<sLogEntry> entries = app_->Log().Entries();  // newest first
  size_t n = entries.size();
  // The log has only grown if the old oldest and newest entries are where growth would put them.
  // With 3 shown and 5 now, entries[4] must be the old oldest and entries[2] the old newest; then
  // entries 0 and 1 are new. The size test comes first to keep n - logShown_ from wrapping around.
  bool grows = logShown_ > 0 && n >= logShown_ && EntryKey(entries[n - 1]) == logOldest_ &&
               EntryKey(entries[n - logShown_]) == logNewest_;
  if (!grows) {
    log_->clear();
    logShown_ = 0;
  }
  // After a clear logShown_ is 0, so all entries count as fresh.
  size_t fresh = n - logShown_;
  QList<QTreeWidgetItem *> added;
  for (size_t i = 0; i < fresh; ++i) {
    auto *item = new QTreeWidgetItem;
    item->setIcon(0, LogIcon(entries[i].kind));
    item->setText(0, Q(CLogView::KindCaption(entries[i].kind)));
    item->setText(1, Q(entries[i].time));
    item->setText(2, Q(entries[i].text));
    item->setToolTip(2, Q(entries[i].text));
    added << item;
  }
  // Inserted at the top in the model's order, so the newest entry stays first.
  log_->insertTopLevelItems(0, added);
  logShown_ = n;
  // An empty log leaves the keys as they were; with logShown_ at 0 they are not consulted.
  if (n > 0) {
    logNewest_ = EntryKey(entries[0]);
    logOldest_ = EntryKey(entries[n - 1]);
  }
}

// ---- status bar, enabling, views

void CMainWindow::SetStatusText(int part, const Text &text) {
  // Converted before the hop: the call does not wait, so the caller's text may be gone when the
  // lambda runs.
  QString shown = Q(text);
  RunOnUi(this, [this, part, shown] {
    if (part == 0) progress_->SetText(shown);
    else activity_->SetText(shown);
  }, false);
}

void CMainWindow::SetProgress(int percent) {
  RunOnUi(this, [this, percent] {
    progress_->SetPercent(percent);
    // A negative percentage also clears the elapsed and remaining times.
    if (percent < 0) activity_->ClearTimes();
  }, false);
}

void CMainWindow::SetStatusIcon(int frame) {
  RunOnUi(this, [this, frame] { activity_->SetFrame(frame); }, false);
}

void CMainWindow::SetTimes(i64 elapsed, i64 remaining) {
  RunOnUi(this, [this, elapsed, remaining] { activity_->SetTimes(elapsed, remaining); }, false);
}

void CMainWindow::SetCommandState(u32 id, eCommandState state) {
  RunOnUi(this, [this, id, state] {
    bool on = state == eCommandState::enabled;
    if (QAction *a = MenuAction(id)) a->setEnabled(on);
    if (QAction *a = ToolAction(id)) a->setEnabled(on);
  }, false);
}

void CMainWindow::SetCommandTip(u32 id, const Text &tip) {
  RunOnUi(this, [this, id, tip] {
    // Only the menu item changes; the toolbar button keeps the tooltip from the command table.
    if (QAction *a = MenuAction(id)) a->setToolTip(Q(tip));
  }, false);
}

void CMainWindow::CheckRadio(u32 first, u32 last, u32 id) {
  RunOnUi(this, [this, first, last, id] {
    // The range includes both ends, and ids without a menu item are skipped. For 10 to 12 with id
    // 11, only 11 ends up checked. setChecked() does not emit triggered, so the command is not run
    // again.
    for (u32 at = first; at <= last; ++at)
      if (QAction *a = MenuAction(at)) a->setChecked(at == id);
  }, false);
}

void CMainWindow::SetViewsEnabled(bool enabled) {
  RunOnUi(this, [this, enabled] {
    // The log is left enabled and can still be read while a command runs.
    tree_->setEnabled(enabled);
    list_->setEnabled(enabled);
  }, false);
}

void CMainWindow::SetWaitCursor(bool on) {
  RunOnUi(this, [this, on] {
    if (on) {
      // Qt stacks override cursors, so calls are counted and only the outermost pair touches the
      // cursor: on, on, off, off sets it once and restores it once. A surplus off is ignored.
      if (waitCursors_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (waitCursors_ > 0 && --waitCursors_ == 0) {
      QApplication::restoreOverrideCursor();
    }
  }, false);
}

void CMainWindow::RequestClose() {
  // Posted, so that close() runs from the event loop and not inside the logic that asked for it.
  // It still passes through closeEvent.
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void CMainWindow::ProcessEventsUntil(const std::function<bool()> &done) {
  // A timer wakes the loop, since the last worker ends without posting anything.
  QTimer tick;
  tick.start(10);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// ---- context menus

QMenu *CMainWindow::BuildContextMenu(bool fromLog) {
  // The window is the parent, but the menu should go sooner; ShowContextMenu sees to that. Without
  // an application the menu is empty.
  auto *menu = new QMenu(this);
  if (!app_) return menu;
  for (const sMenuItem &item : app_->Explorer().ContextMenu(fromLog)) {
    if (item.id == 0) {
      menu->addSeparator();
      continue;
    }
    u32 id = item.id;
    QAction *action = menu->addAction(Q(item.caption));
    connect(action, &QAction::triggered, this, [this, id] { Command(id); });
  }
  return menu;
}

void CMainWindow::ShowContextMenu(bool fromLog, const QPoint &global) {
  QMenu *menu = BuildContextMenu(fromLog);
  // popup() returns at once, so the menu has to delete itself when it closes; otherwise every
  // request would leave one behind until the window ends.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(global);
}

// A pane that a running command has disabled passes its context-menu requests on to
// the window: the busy node's menu (with Stop) is still offered there.
void CMainWindow::contextMenuEvent(QContextMenuEvent *event) {
  // childAt() gives the innermost widget under the pointer, such as a pane's viewport, so the
  // search climbs to the pane itself.
  for (QWidget *at = childAt(mapFromGlobal(event->globalPos())); at; at = at->parentWidget()) {
    if (at == log_ || at == tree_ || at == list_) {
      ShowContextMenu(at == log_, event->globalPos());
      event->accept();
      return;
    }
  }
  QMainWindow::contextMenuEvent(event);
}

// ---- layout

void CMainWindow::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // The first split is made once, when the panes have their real sizes; showing the window again
  // keeps what the user has set.
  if (laidOut_) return;
  laidOut_ = true;
  int width = panes_->width() > 0 ? panes_->width() : this->width();
  // A width of 1000 gives the tree 250 and the contents 750.
  panes_->setSizes({width / 4, width - width / 4});
  int height = logSplit_->height() > 0 ? logSplit_->height() : this->height();
  logSplit_->setSizes({qMax(0, height - kInitialLogHeight), kInitialLogHeight});
  ApplyPaneLimits();
}

void CMainWindow::resizeEvent(QResizeEvent *event) {
  QMainWindow::resizeEvent(event);
  ApplyPaneLimits();
}

// The tree keeps between a tenth and a half of the width, the log between a tenth and
// a half of the height between toolbar and status bar; a size already outside widens
// the range rather than jumping.
void CMainWindow::ApplyPaneLimits() {
  QList<int> across = panes_->sizes();
  int width = panes_->width();
  // Before the first layout the sizes mean nothing yet and limits taken from them would pin the
  // panes wrongly.
  if (laidOut_ && width > 0 && across.size() == 2) {
    sRange tree = TreeWidthLimits(width, across[0]);
    tree_->setMinimumWidth(qMax(1, tree.low));
    tree_->setMaximumWidth(qMax(1, tree.high));
  }
  QList<int> down = logSplit_->sizes();
  int height = logSplit_->height();
  if (laidOut_ && height > 0 && down.size() == 2) {
    // The log's top edge, measured in the log splitter, decides the log's height.
    sRange top = LogTopLimits(0, height);
    // The edge is measured from above, so its highest value gives the smallest log. If it may lie
    // from 300 to 540 in a height of 600, the log may be 60 to 300 high; a log already 350 high
    // raises the maximum to 350.
    int log = down[1];
    log_->setMinimumHeight(qMax(1, qMin(height - top.high, log)));
    log_->setMaximumHeight(qMax(height - top.low, log));
  }
  // Makes the first status pane end roughly where the tree does, but no narrower than 60.
  progress_->setFixedWidth(qMax(60, tree_->width()));
  FitLogColumns();
}

// Column widths are given for a small font in which " Information" and its picture
// fill the log's first column of 90 pixels; larger fonts widen every column alike.
int CMainWindow::Scaled(int width) const {
  // If the caption measures 103 pixels, 103 + 32 = 135 gives a scale of 1.5, and a column of 100
  // becomes 150. The scale never falls below 1, and adding 0.5 rounds to the nearest pixel.
  double scale = qMax(1.0, (fontMetrics().horizontalAdvance(QStringLiteral(" Information")) + 32) / 90.0);
  return int(width * scale + 0.5);
}

void CMainWindow::FitLogColumns() {
  // The leading :: calls the free function of the layout code; without it this method would be
  // meant.
  sLogColumns columns = ::FitLogColumns(log_->viewport()->width(), tree_->width() + 4);
  // A wider first column takes its room from the second, which still ends with the tree.
  int widened = Scaled(columns.event) - columns.event;
  columns.event += widened;
  // With event 90 scaled to 135, 45 pixels move over: a time column of 160 becomes 115 and both
  // still add up to 250. Below 60 the time column no longer gives way.
  columns.time = qMax(60, columns.time - widened);
  log_->setColumnWidth(0, columns.event);
  log_->setColumnWidth(1, columns.time);
  log_->setColumnWidth(2, qMax(100, columns.text));
}

// ---- focus, Tab and closing

void CMainWindow::MoveTabFocus() {
  // The direction is not passed on, so Shift+Tab does the same as Tab.
  if (tabs_.Press() == CTabCycle::list) list_->setFocus(Qt::TabFocusReason);
  else tree_->setFocus(Qt::TabFocusReason);
}

bool CMainWindow::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    // Key events can also be addressed to objects that are no widgets; the cast then gives null
    // and the event passes on.
    auto *widget = qobject_cast<QWidget *>(watched);
    // Tab in the main window switches between list and tree; dialogs keep their Tab.
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && widget && widget->window() == this &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      MoveTabFocus();
      // Consumes the key, so that Qt does not move the focus a second time.
      return true;
    }
  } else if (event->type() == QEvent::FocusIn && app_) {
    // Tells the logic which pane is active and what is selected in it. The event itself is not
    // consumed and the pane handles it as usual.
    if (watched == tree_) app_->Explorer().OnTreeFocus(SelectedTreeNode());
    else if (watched == list_) app_->Explorer().OnListFocus(SelectedListNode());
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainWindow::closeEvent(QCloseEvent *event) {
  // A second request while the first waits for the running command is not stacked.
  if (closing_) {
    event->ignore();
    return;
  }
  if (app_) {
    // Set around OnClose because events are still handled while it waits, and another close
    // request can arrive then. It is reset even when closing is refused, so the user can try
    // again.
    closing_ = true;
    bool mayClose = app_->Explorer().OnClose();
    closing_ = false;
    if (!mayClose) {
      event->ignore();
      return;
    }
  }
  event->accept();
}
