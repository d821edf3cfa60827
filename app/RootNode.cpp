/*
 * Owns the kernel root and its device list and shows each device as a child node of the tree.
 * CreateKernel() or Reinitialise() supplies the list, and Populate() builds the nodes from it.
 */
#include "app/EnablingTable.h"
#include "app/KernelNodes.h"
#include "app/LogView.h"
#include "app/Operations.h"
#include "app/TreeView.h"
#include "kernel/core/Interfaces.h"

CRootNode::CRootNode(CAppContext &ctx) : CFolderNode(nkRoot, ctx) {}

CRootNode::~CRootNode() {
  // Children hold wrappers of kernel objects: they go before the kernel root.
  DeleteChildren();
  // The list came from the root, so it is released first.
  delete devices_;
  delete root_;
}

bool CRootNode::CreateKernel() {
  // A second call keeps the existing root and reports success; without a factory it fails.
  if (root_ || !ctx_.makeRoot) return root_ != nullptr;
  Root *root = ctx_.makeRoot();
  if (!root) return false;
  if (!root->Create(&ctx_.events, true, false, true)) {
    delete root;
    return false;
  }
  root_ = root;
  devices_ = root_->GetDevices();
  return devices_ != nullptr;
}

// The nodes and the old list go before the same root is created anew. On failure the tree stays
// empty and not populated.
bool CRootNode::Reinitialise() {
  DeleteChildren();
  defaultDevice_ = nullptr;
  delete devices_;
  devices_ = nullptr;
  SetPopulated(false);
  if (!root_ || !root_->Create(&ctx_.events, true, false, true)) return false;
  devices_ = root_->GetDevices();
  ctx_.log.LogInformation(u"Kernel has re-scanned and re-initialized device information");
  return devices_ != nullptr;
}

void CRootNode::Populate() {
  CWaitCursor wait(ctx_.port);
  DeleteChildren();
  defaultDevice_ = nullptr;
  u32 count = devices_ ? devices_->GetCount() : 0;
  for (u32 i = 0; i < count; ++i) {
    Device *device = devices_->GetDevice(i);
    if (!device) continue;
    bool hardDisk = device->GetType() == dtHardDisk;
    auto *node = new CDeviceNode(ctx_, device);
    AddChildToTree(node);
    // The first hard disk in list order becomes the default.
    if (hardDisk && !defaultDevice_) defaultDevice_ = node;
  }
  SetPopulated(true);
}

void CRootNode::ApplyEnabling() { ApplyEnablingRow(EnablingRowOf(eEnablingRow::root), ctx_.ui); }

void CRootNode::AddContextItems(std::vector<sMenuItem> &menu) {
  InsertSeparator(menu);
  InsertItem(menu, cmdRefresh, u"Refresh");
}

void CRootNode::QuickScan() {
  CBusy busy(ctx_.ops);
  if (!IsPopulated()) Populate();
  for (CNode *child : Children()) {
    child->QuickScan();
    // Checked after each child, so a stop skips the remaining devices.
    if (ctx_.ops.IsStopSet()) break;
  }
}
