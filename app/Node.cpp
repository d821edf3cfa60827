/*
 * Keeps the registry of living nodes and the child handling that folder-like nodes share. A node
 * registers under a fresh serial number when built and leaves the registry when destroyed, so a
 * worker can check with Resolve that a node it was handed still exists. A folder node owns its
 * children and deletes them with itself, or earlier after taking them out of the tree. Showing or
 * opening a folder populates it first if needed.
 */
#include "app/Node.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "app/ContextMenu.h"
#include "app/EnablingTable.h"
#include "app/ListView.h"
#include "app/LogView.h"
#include "app/Operations.h"
#include "app/TreeView.h"
#include "app/UpdateUI.h"

namespace {
std::mutex g_registryMutex;
std::unordered_map<u64, CNode *> &Registry() {
  static std::unordered_map<u64, CNode *> registry;
  return registry;
}
// Numbering starts at 1, so the serial 0 of an empty CNodeRef matches no node.
std::atomic<u64> g_nextSerial{1};
}  // namespace

CNode::CNode(int kind, CAppContext &ctx) : ctx_(ctx), kind_(kind), serial_(g_nextSerial++) {
  std::lock_guard<std::mutex> guard(g_registryMutex);
  Registry()[serial_] = this;
}

CNode::~CNode() {
  {
    std::lock_guard<std::mutex> guard(g_registryMutex);
    Registry().erase(serial_);
  }
  ctx_.list.ForgetNode(this);
}

// The pointer is compared but never followed, since it may dangle. A new node can reuse the
// address of a deleted one, but its serial differs, so the lookup fails. The answer holds only
// while the caller keeps the command lock.
CNode *CNode::Resolve(CNode *node, u64 serial) {
  if (!node) return nullptr;
  std::lock_guard<std::mutex> guard(g_registryMutex);
  auto it = Registry().find(serial);
  return it != Registry().end() && it->second == node ? node : nullptr;
}

void CNode::ApplyEnabling() { ApplyEnablingRow(EnablingRowOf(eEnablingRow::none), ctx_.ui); }

bool CNode::Recover(const Text &) { return false; }

// Only disks, partitions and drives are imaged; the command offers no other node.
bool CNode::CreateImage(const std::string &) { return false; }

int CNode::Compare(CNode &other, int column) { return CompareNoCase(ColumnText(column), other.ColumnText(column)); }

CFolderNode::CFolderNode(int kind, CAppContext &ctx, Folder *folder, u32 displayMode)
    : CNode(kind, ctx), folder_(folder) {
  SetDisplayMode(displayMode);
}

CFolderNode::~CFolderNode() {
  for (CNode *child : children_) delete child;
  children_.clear();
  SetFolderObject(nullptr);
}

void CFolderNode::AddChild(CNode *child) {
  child->SetParent(this);
  children_.push_back(child);
}

// Only detaches: the child stays alive, and the caller must delete it or attach it elsewhere. A
// node that is not a child is left alone.
void CFolderNode::RemoveChild(CNode *child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (*it == child) {
      children_.erase(it);
      child->SetParent(nullptr);
      return;
    }
  }
}

void CFolderNode::DeleteChild(CNode *child) {
  RemoveChild(child);
  ctx_.tree.Remove(child);
  delete child;
}

void CFolderNode::DeleteChildren() {
  std::vector<CNode *> old;
  // children_ is emptied first, and all the nodes leave the tree before the first is deleted, so
  // no deleted node is still listed here.
  old.swap(children_);
  for (CNode *child : old) ctx_.tree.Remove(child);
  for (CNode *child : old) delete child;
}

void CFolderNode::AddChildToTree(CNode *child) {
  AddChild(child);
  ctx_.tree.Insert(this, child);
}

Text CFolderNode::ContentsTitle() {
  return Format(u"Contents of %s", {Kind() == nkFolder ? Location() : ColumnText(0)});
}

void CFolderNode::SortChildrenByLabel() {
  std::vector<std::pair<Text, CNode *>> keyed;
  keyed.reserve(children_.size());
  // Each label is built once rather than at every comparison. The stable sort keeps the order of
  // labels that differ only in case, such as Data and DATA.
  for (CNode *child : children_) keyed.emplace_back(child->TreeLabel(), child);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto &a, const auto &b) { return CompareNoCase(a.first, b.first) < 0; });
  for (size_t i = 0; i < keyed.size(); ++i) children_[i] = keyed[i].second;
}

void CFolderNode::ShowContents() {
  if (!IsPopulated() && Parent()) Populate();
  ctx_.list.SetColumns(this);
  ctx_.port.SetStatusText(0, Format(u"%d %s", {DecU(children_.size()), u"object(s)"}));
  ctx_.port.SetStatusText(1, ContentsTitle());
  for (CNode *child : children_) ctx_.list.AddRow(child, false);
  ctx_.list.Sort(0);  // also tells the window
}

void CFolderNode::OpenInTree(bool select) {
  if (!IsPopulated() && Parent()) {
    Populate();
    ctx_.tree.Expand(this);
  }
  if (select) ctx_.tree.Select(this);
}

void CFolderNode::SetDisplayMode(u32 mode) {
  // A mode out of range leaves the present one, which starts as cmdShowAll.
  if (mode >= kFirstDisplayMode && mode <= kLastDisplayMode) displayMode_ = mode;
}

void CNode::DisableEveryCommand() { DisableAllCommands(ctx_.ui); }

void CNode::RestoreCurrentEnabling() {
  // Calling an empty std::function would throw.
  if (ctx_.applyCurrentEnabling) ctx_.applyCurrentEnabling();
}

bool CNode::OfferOnlyStopWhileBusy(std::vector<sMenuItem> &menu) {
  if (!ctx_.ops.IsBusy()) return false;
  InsertSeparator(menu);
  InsertItem(menu, cmdStop, u"Stop");
  return true;
}
