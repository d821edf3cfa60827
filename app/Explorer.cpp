/*
 * Receives pane notifications and menu commands and turns them into work on the current node. A
 * handler checks the busy flag, asks its questions, then starts a worker; the worker takes the
 * command lock through COperationScope, looks its node up again from a CNodeRef and runs the work
 * inside Guarded(). current_ and lastExpanded_ are shared between the calling thread and the
 * workers, so mutex_ covers each access. Work that changes the disks or the device list rebuilds
 * the tree before its worker gives up the lock.
 */
#include "app/Explorer.h"

#include "app/KeptScans.h"

#include "app/CopyToCommand.h"

#include <algorithm>
#include <filesystem>
#include <new>

#include "app/EnablingTable.h"
#include "app/FoundDriveTree.h"
#include "app/GptCommands.h"
#include "app/ImageCommands.h"
#include "app/KernelNodes.h"
#include "app/ListView.h"
#include "app/MaintenanceCommands.h"
#include "app/LogView.h"
#include "app/Operations.h"
#include "app/RecoverSeveral.h"
#include "app/ScanResultsCommands.h"
#include "app/SuperScanCommand.h"
#include "app/TreeView.h"

CExplorer::CExplorer(CAppContext &ctx, Desktop &desktop) : ctx_(ctx), desktop_(desktop) {}

// Null when no node is set or the one remembered has since been deleted. The mutex covers the
// lookup, not later use of the pointer: work handed to a worker must carry a CNodeRef and resolve
// it under the command lock.
CNode *CExplorer::CurrentNode() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return current_.Resolve();
}

void CExplorer::SetCurrentNode(CNode *node) {
  std::lock_guard<std::mutex> guard(mutex_);
  current_ = CNodeRef(node);
}

void CExplorer::ApplyCurrentEnabling() {
  if (CNode *node = CurrentNode()) node->ApplyEnabling();
  else ApplyEnablingRow(EnablingRowOf(eEnablingRow::none), ctx_.ui);
}

// Logs whatever body throws and does not pass it on, so the statements after the call still run:
// in Recover() one failing item still lets the list operation be switched off. The text given
// completes the sentence, as in "Not enough memory while sorting".
void CExplorer::Guarded(const char16_t *what, const std::function<void()> &body) {
  try {
    body();
  } catch (const std::bad_alloc &) {
    ctx_.log.LogError(Format(u"Not enough memory while %s", {what}));
  } catch (...) {
    ctx_.log.LogError(Format(u"Unknown exception from Kernel while %s", {what}));
  }
}

// The contents and, above them, the map of the disk the node stands on. Both read the
// kernel, so both run under the command lock.
void CExplorer::ShowWithMap(CNode &node) {
  node.ShowContents();
  ctx_.list.SetDiskMap(DiskMapFor(&node));
}

// With tryOnly the work is dropped when another command holds the lock; without it the worker
// waits its turn. True means only that a worker was started, not that body ran. The body must use
// the node passed to it, not the caller's pointer, which may be dead by then.
bool CExplorer::RunOnNode(CNode *node, bool tryOnly, std::function<void(CNode &)> body) {
  if (!node) return false;
  CNodeRef ref(node);
  return ctx_.ops.StartWorker([this, ref, tryOnly, body = std::move(body)]() {
    COperationScope scope(ctx_.ops, tryOnly);
    if (!scope.Taken()) return;
    // The node may have been deleted while this worker waited for the lock.
    CNode *live = ref.Resolve();
    if (!live) return;
    Guarded(u"running a command", [&] { body(*live); });
  });
}

// ---- pane notifications

void CExplorer::OnTreeSelectionChanged(CNode *node) {
  // The current node is set before the worker starts, so a command chosen right after the click
  // already applies to the new selection.
  if (ctx_.ops.IsBusy()) return;
  SetCurrentNode(node);
  RunOnNode(node, false, [this](CNode &n) {
    n.ApplyEnabling();
    ShowWithMap(n);
  });
}

// A second notification for the node expanded last is ignored. A deleted node resolves to null and
// cannot match, because node is known not to be null here.
void CExplorer::OnTreeItemExpanding(CNode *node) {
  if (ctx_.ops.IsBusy() || !node) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (lastExpanded_.Resolve() == node) return;
  }
  RunOnNode(node, true, [this](CNode &n) {
    // Remembered only once the expansion runs: one that found another command running
    // must not keep the node from expanding next time.
    {
      std::lock_guard<std::mutex> guard(mutex_);
      lastExpanded_ = CNodeRef(&n);
    }
    n.DisableCommands();
    // Children are read on the first expansion only; later ones show what is already there.
    if (!n.IsPopulated()) n.Populate();
    n.RestoreCommands();
  });
}

// Without a selection no worker is needed: the current node is null by now and
// ApplyCurrentEnabling() sets the no-node state at once. It also serves as the fallback when no
// worker could be started.
void CExplorer::OnTreeFocus(CNode *selected) {
  if (ctx_.ops.IsBusy()) return;
  SetCurrentNode(selected);
  // Enabling reads the kernel: it waits for a running command like the selection does.
  if (!selected || !RunOnNode(selected, false, [](CNode &n) { n.ApplyEnabling(); })) ApplyCurrentEnabling();
}

void CExplorer::OnListSelectionChanged(CNode *selected) { OnTreeFocus(selected); }
void CExplorer::OnListFocus(CNode *selected) { OnTreeFocus(selected); }

// Unlike a selection, an activation is dropped rather than delayed when another command holds the
// lock.
void CExplorer::OnListItemActivated(CNode *node) {
  if (ctx_.ops.IsBusy()) return;
  RunOnNode(node, true, [](CNode &n) { n.OpenInTree(true); });
}

void CExplorer::OnListColumnClick(int column) {
  if (ctx_.ops.IsBusy()) return;
  // The rows' comparisons read the kernel: sorting waits for a running command.
  ctx_.ops.StartWorker([this, column] {
    COperationScope scope(ctx_.ops, false);
    if (scope.Taken()) Guarded(u"sorting", [&] { ctx_.list.Sort(column); });
  });
}

// ---- context menus

std::vector<sMenuItem> CExplorer::ContextMenu(bool fromLog) {
  // Both menus start from the same template; with no current node the template is returned as it
  // is.
  std::vector<sMenuItem> menu = ContextMenuTemplate();
  if (fromLog) {
    ctx_.log.AddContextItems(menu);
  } else if (CNode *node = CurrentNode()) {
    node->AddContextItems(menu);
  }
  return menu;
}

// ---- commands

void CExplorer::OnCommand(u32 id) {
  // These commands are handled before the busy test, since Stop would be useless if a running
  // command could block it.
  switch (id) {
    case cmdStop: ctx_.ops.RequestStop(); return;
    case cmdAbout: ctx_.prompter.AboutBox(); return;
    case cmdHelp: Help(); return;
    case cmdReportBug: ReportBug(); return;
    case cmdExit: ctx_.port.RequestClose(); return;
    // The log stays usable while a scan runs.
    case cmdClearLog: ctx_.log.ResetColumns(); return;
    case cmdSaveLog: ctx_.log.SaveLogCommand(ctx_.chooser); return;
    default: break;
  }
  if (ctx_.ops.IsBusy()) return;
  switch (id) {
    case cmdRefresh: Refresh(); return;
    case cmdProperties: Properties(); return;
    case cmdDelete: Delete(); return;
    case cmdFilter: Filter(); return;
    case cmdRecover: Recover(); return;
    case cmdCopyTo: CopyTo(); return;
    case cmdCreateImage: CreateImage(); return;
    case cmdQuickScan: QuickScan(); return;
    // The command id doubles as the display mode stored in the nodes.
    case cmdShowExisting:
    case cmdShowDeleted:
    case cmdShowAll: DisplayMode(id); return;
    case cmdSaveScanResults: SaveScanResultsCommand(ctx_, CurrentNode()); return;
    case cmdOpenScanResults: OpenScanResultsCommand(ctx_, CurrentNode()); return;
    case cmdSaveHardwareInfo: SaveHardwareInfoCommand(ctx_); return;
    case cmdBackupPartitioning:
    case cmdRestorePartitioning:
    case cmdFixMbr:
    case cmdRepairGpt:
    case cmdFixBootSector:
    case cmdDeleteInvalidPartition: Maintenance(id); return;
    case cmdSuperScan:
    case cmdResume: SuperScanCommand(ctx_, CurrentNode()); return;
    case cmdOpenImage: OpenImage(); return;
    default: return;
  }
}

void CExplorer::Maintenance(u32 id) {
  CNode *node = CurrentNode();
  if (!node) return;
  RunOnNode(node, true, [this, id](CNode &n) {
    // The commands run inside a worker that already holds the lock, so they must be given
    // RefreshLocked(). Refresh() would ask the user again and start a second worker, which would
    // find the lock taken and give up.
    auto refresh = [this] { RefreshLocked(); };
    switch (id) {
      case cmdDeleteInvalidPartition: DeleteInvalidPartitionCommand(ctx_, &n, refresh); break;
      case cmdFixMbr: FixMbrCommand(ctx_, &n, refresh); break;
      case cmdRepairGpt: RepairGptCommand(ctx_, &n, refresh); break;
      case cmdFixBootSector: FixBootSectorCommand(ctx_, &n, refresh); break;
      case cmdBackupPartitioning: BackupPartitioningCommand(ctx_, &n); break;
      case cmdRestorePartitioning: RestorePartitioningCommand(ctx_, &n, refresh); break;
      default: break;
    }
  });
}

void CExplorer::Refresh() {
  CNode *node = CurrentNode();
  // Only the root offers a refresh, because the command re-reads all devices and not a single
  // branch.
  if (!node || node->Kind() != nkRoot) return;
  sMessageBox box{u"Refresh command will re-scans attached devices.\nAll scanned information will be lost. We "
                  u"recommend you to save it first.\nAre you sure you want to continue with refresh?",
                  u"Warning", eButtons::yesNo, eIcon::warning, true};
  if (ctx_.prompter.MessageBox(box) != baYes) return;
  ctx_.ops.StartWorker([this] {
    COperationScope scope(ctx_.ops, true);
    if (scope.Taken()) RefreshLocked();
  });
}

// Must run with the command lock held; it takes none itself. The root node stays and its children
// are rebuilt, even when the re-scan fails, which is only logged.
void CExplorer::RefreshLocked() {
  CRootNode *root = ctx_.tree.RootNode();
  if (!root) return;
  Guarded(u"refreshing devices", [&] {
    {
      // The views are disabled just for the rebuild; this block ends before the contents are shown
      // again.
      CViewsDisabled views(ctx_.ops);
      CWaitCursor wait(ctx_.port);
      if (!root->Reinitialise()) ctx_.log.LogError(u"Kernel could not re-scan the devices");
      root->Populate();
    }
    // The former current node is gone if the rebuild deleted it; its reference then resolves to
    // null and the root takes its place.
    if (!CurrentNode()) SetCurrentNode(root);
    ShowWithMap(*root);
    ApplyCurrentEnabling();
    ctx_.log.LogInformation(u"Disk partitioning has been be refreshed in TreeView.");
  });
}

void CExplorer::Properties() {
  CNode *node = CurrentNode();
  if (!node) return;
  CNodeRef ref(node);
  // RunOnNode() is not used because it holds the lock until its body returns, which would include
  // the time the sheet is open. Here the inner block copies the texts out and then releases the
  // lock.
  ctx_.ops.StartWorker([this, ref] {
    sPropertyPage page;
    Text title;
    {
      COperationScope scope(ctx_.ops, true);
      CNode *live = scope.Taken() ? ref.Resolve() : nullptr;
      if (!live) return;
      Guarded(u"reading properties", [&] {
        page = live->PropertyPage();
        title = Format(u"%s %s", {live->Name(), u"Properties"});
      });
    }
    // The sheet only shows texts: the lock is not held while it is open.
    ctx_.prompter.PropertySheet(title, page);
  });
}

void CExplorer::Delete() {
  CNode *node = CurrentNode();
  // The root has no parent to be removed from, so it cannot be deleted. The worker repeats the
  // test on the node it finds alive.
  if (!node || !node->Parent()) return;
  RunOnNode(node, true, [this](CNode &n) {
    if (!n.Parent()) return;
    // The current node is cleared before the deletion, and n must not be touched after
    // DeleteChild(). The enabling applied next is then the no-node one, or that of another node
    // selected meanwhile.
    if (CurrentNode() == &n) SetCurrentNode(nullptr);
    n.Parent()->DeleteChild(&n);
    ApplyCurrentEnabling();
  });
}

void CExplorer::Filter() {
  CNode *node = CurrentNode();
  if (!node) return;
  // Walks from the node itself up to the root: nothing in a signature files branch can be
  // filtered.
  for (CNode *up = node; up; up = up->Parent())
    if (up->Kind() == nkSignatureFiles) return;
  RunOnNode(node, true, [this](CNode &n) {
    n.Filter();
    ShowWithMap(n);
  });
}

void CExplorer::Recover() {
  CNode *node = CurrentNode();
  if (!node) return;
  struct Item {
    CNodeRef node;
    Text text;
  };
  // The caption is read now, before the worker starts, and travels with the reference to the node.
  std::vector<Item> items{{CNodeRef(node), node->ColumnText(0)}};
  // Found drives selected together with the current one go into one plan.
  std::vector<CNodeRef> together;
  // The tree's selection counts only if the current node is a found drive and part of it. With A,
  // B and C selected and B current, the plan is B, A, C; with B current but outside the selection,
  // B is recovered alone.
  if (dynamic_cast<CFoundDriveNode *>(node)) {
    const std::vector<CNode *> selected = ctx_.port.TreeSelection();
    // The current one first: the options dialog shows it.
    if (std::find(selected.begin(), selected.end(), node) != selected.end()) {
      together.emplace_back(node);
      for (CNode *n : selected)
        if (n != node && dynamic_cast<CFoundDriveNode *>(n)) together.emplace_back(n);
    }
  }
  // A single found drive takes the ordinary path below, as does a selection whose other nodes are
  // not found drives.
  if (together.size() > 1) {
    ctx_.ops.StartWorker([this, together] {
      CWaitCursor wait(ctx_.port);
      COperationScope scope(ctx_.ops, true);
      if (!scope.Taken()) return;
      std::vector<CFoundDriveNode *> nodes;
      // Nodes deleted since the selection resolve to null, fail the cast and drop out of the plan.
      for (const CNodeRef &ref : together)
        if (auto *found = dynamic_cast<CFoundDriveNode *>(ref.Resolve())) nodes.push_back(found);
      bool changed = false;
      Guarded(u"recovering", [&] { changed = RecoverFoundDrives(ctx_, nodes); });
      if (changed) RefreshLocked();
    });
    return;
  }
  ctx_.ops.StartWorker([this, items] {
    CWaitCursor wait(ctx_.port);
    COperationScope scope(ctx_.ops, true);
    if (!scope.Taken()) return;
    // Marks a list operation, during which CFolderNode::ApplyEnabling() leaves the status line
    // alone for folders not yet populated. It is switched off again before the tree is rebuilt.
    ctx_.ops.SetListOperation(true);
    bool anyRecovered = false;
    for (const Item &item : items) {
      CNode *live = item.node.Resolve();
      if (!live) continue;
      Guarded(u"recovering", [&] {
        if (live->Recover(item.text)) {
          anyRecovered = true;
          ctx_.tree.Update(live);
        }
      });
      // A stop request takes effect between items; what was recovered before it still leads to the
      // refresh below.
      if (ctx_.ops.IsStopSet()) break;
    }
    ctx_.ops.SetListOperation(false);
    // The partition table changed: the tree is rebuilt before the lock is released, so
    // no other command can slip in and the refresh is never dropped. The other found
    // partitions stay, under their numbers.
    if (anyRecovered) {
      // Order matters: the scan results are taken from the tree before RefreshLocked() rebuilds it
      // and put back afterwards. Each step has its own Guarded(), so a failure to keep them does
      // not prevent the refresh.
      CKeptScans kept(ctx_);
      if (CRootNode *root = ctx_.tree.RootNode()) Guarded(u"keeping the scan results", [&] { kept.Take(*root); });
      RefreshLocked();
      if (CRootNode *root = ctx_.tree.RootNode()) Guarded(u"showing the scan results", [&] { kept.Restore(*root); });
    }
  });
}

void CExplorer::CopyTo() {
  CNode *node = CurrentNode();
  if (!node || !CanCopyOut(*node)) return;
  const std::string folder = ctx_.chooser.ChooseFolder(u"Copy To");
  if (folder.empty()) return;
  // Waits for the lock instead of giving up, so the folder just chosen is not lost to a command
  // that happens to be running.
  RunOnNode(node, false, [this, folder](CNode &n) { CopyNodeOut(ctx_, n, folder); });
}

void CExplorer::CreateImage() {
  CNode *node = CurrentNode();
  if (!node) return;
  int kind = node->Kind();
  // Only whole devices, partitions and drives can be imaged; folders and files are left to
  // CopyTo().
  if (kind != nkDevice && kind != nkPartition && kind != nkDrive) return;
  Text base = node->ImageName();
  // A node without an image name gets the suggestion "Disk Image (RAW)".
  if (base.empty()) base = u"RAW";
  sFileDialog dialog;
  dialog.title = u"Create Disk Image";
  dialog.initialName = Format(u"Disk Image (%s)", {base});
  dialog.filterDescription = Format(u"%s (*.%s)", {u"Disk Image", u"DIM"});
  dialog.filterPattern = u"*.DIM";
  dialog.defaultExtension = u"DIM";
  std::string file = ctx_.chooser.SaveFile(dialog);
  if (file.empty()) return;
  std::error_code ec;
  // The overload with an error code reports a failed lookup as false instead of throwing, and no
  // question is asked then.
  if (std::filesystem::exists(file, ec)) {
    sMessageBox box{Format(u"File %s already exists.\n\nDo you want to replace it?", {T(file)}), u"Warning",
                    eButtons::yesNo, eIcon::warning, true};
    if (ctx_.prompter.MessageBox(box) != baYes) return;
  }
  RunOnNode(node, true, [this, file](CNode &n) {
    CViewsDisabled views(ctx_.ops);
    n.CreateImage(file);
  });
}

// Chooses a description file and adds its image to the devices; the tree then shows
// the image device with the machine's disks.
void CExplorer::OpenImage() {
  sFileDialog dialog;
  dialog.title = u"Open Disk Image";
  dialog.filterDescription = Format(u"%s (*.%s)", {u"Disk Image", u"DIM"});
  dialog.filterPattern = u"*.DIM";
  dialog.defaultExtension = u"DIM";
  std::string file = ctx_.chooser.OpenFile(dialog);
  if (file.empty()) return;
  ctx_.ops.StartWorker([this, file] {
    COperationScope scope(ctx_.ops, true);
    if (!scope.Taken()) return;
    // The root is looked up only under the lock, because the dialog was open for an unknown time
    // before.
    CRootNode *root = ctx_.tree.RootNode();
    if (!root || !root->KernelRoot()) return;
    Guarded(u"opening an image", [&] {
      // The return inside leaves only the guarded body, so a refused image is logged and the tree
      // stays as it was.
      if (!AddImageDevice(*root->KernelRoot(), file)) {
        ctx_.log.LogError(Format(u"Image %s cannot be opened.", {T(file)}));
        return;
      }
      {
        CViewsDisabled views(ctx_.ops);
        CWaitCursor wait(ctx_.port);
        // The children are rebuilt without Reinitialise(), so the devices are not scanned again as
        // in RefreshLocked().
        root->Populate();
      }
      if (!CurrentNode()) SetCurrentNode(root);
      root->ShowContents();
      ApplyCurrentEnabling();
      ctx_.log.LogInformation(Format(u"Image %s has been added to the devices.", {T(file)}));
    });
  });
}

void CExplorer::QuickScan() {
  CNode *node = CurrentNode();
  if (!node) return;
  // The commands stay disabled until the scan's results and the map are shown. Revealing the finds
  // comes last and may return null, in which case the selection does not move.
  RunOnNode(node, true, [this](CNode &n) {
    n.DisableCommands();
    n.QuickScan();
    ShowWithMap(n);
    n.RestoreCommands();
    // The selection shows the best find's contents once this command has ended.
    if (CNode *best = RevealFoundDrives(ctx_, n)) ctx_.tree.Select(best);
  });
}

void CExplorer::DisplayMode(u32 mode) {
  CNode *node = CurrentNode();
  if (!node) return;
  // A file only reports its parent's mode, so the command is applied to the folder or drive that
  // holds it.
  if (node->Kind() == nkFile) node = node->Parent();
  if (!node || (node->Kind() != nkDrive && node->Kind() != nkFolder)) return;
  RunOnNode(node, true, [this, mode](CNode &n) {
    // Choosing the mode already in force does nothing, which spares a rebuild of the children.
    if (n.DisplayMode() == mode) return;
    n.SetDisplayMode(mode);
    // A node not yet populated just keeps the new mode and applies it when its entries are first
    // read.
    if (n.IsPopulated()) n.Populate();
    // The row is redrawn because a folder's name carries the mode as [E] or [D].
    ctx_.tree.Update(&n);
    n.ShowContents();
    ApplyCurrentEnabling();
  });
}

void CExplorer::Help() {
  // Without a program folder the command does nothing; otherwise the manual's relative path is
  // joined to it.
  std::string folder = desktop_.ProgramFolder();
  if (folder.empty()) return;
  desktop_.OpenPath((std::filesystem::path(folder) / kManualPage).string());
}

void CExplorer::ReportBug() {
  std::string address = desktop_.ProblemReportAddress();
  // The desktop's own address takes precedence and the built-in one is the fallback. A beep is the
  // only sign that the page could not be opened.
  if (address.empty()) address = kProblemReportAddress;
  if (!desktop_.OpenUrl(address)) desktop_.Beep();
}

bool CExplorer::OnClose() {
  // The busy flag refuses the close at once, while a command that merely holds the lock is stopped
  // and awaited below. True is returned only after IsIdle() has held, so no worker should outlive
  // the window.
  if (ctx_.ops.IsBusy()) return false;
  ctx_.ops.BeginClosing();
  ctx_.ops.RequestStop();
  if (!ctx_.ops.IsIdle()) ctx_.port.ProcessEventsUntil([this] { return ctx_.ops.IsIdle(); });
  return true;
}
