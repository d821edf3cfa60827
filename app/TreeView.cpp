/*
 * Owns the root node and keeps the port's tree in step with it when the root is created, sorted or
 * deleted.
 */
#include "app/TreeView.h"

#include <memory>

#include "app/KernelNodes.h"

CTreeView::~CTreeView() { Clear(); }

void CTreeView::SortChildren(CFolderNode *node) {
  node->SortChildrenByLabel();
  port_.TreeSortChildren(node);
}

void CTreeView::Clear() {
  if (!root_) return;
  // The port must drop its items first, while the nodes they refer to still exist.
  port_.TreeReset();
  delete root_;
  root_ = nullptr;
}

bool CTreeView::Initialise(CAppContext &ctx) {
  Clear();
  auto root = std::make_unique<CRootNode>(ctx);
  bool started = false;
  {
    // The splash shows exactly while the kernel enumerates, even when that throws.
    struct Splash {
      UiPort &port;
      explicit Splash(UiPort &p) : port(p) { port.SetSplashVisible(true); }
      ~Splash() { port.SetSplashVisible(false); }
    } splash(port_);
    started = root->CreateKernel();
  }
  if (!started) return false;
  // Ownership passes over only after a successful start; on failure the unique_ptr deletes the
  // node.
  root_ = root.release();
  port_.TreeInsert(nullptr, root_);
  root_->Populate();
  return true;
}
