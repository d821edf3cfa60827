#include "app/TreeView.h"

#include "app/KernelNodes.h"

CTreeView::~CTreeView() { Clear(); }

void CTreeView::SortChildren(CFolderNode *node) {
  node->SortChildrenByLabel();
  port_.TreeSortChildren(node);
}

void CTreeView::Clear() {
  if (!root_) return;
  port_.TreeReset();
  delete root_;
  root_ = nullptr;
}

bool CTreeView::Initialise(CAppContext &ctx) {
  Clear();
  auto *root = new CRootNode(ctx);
  port_.SetSplashVisible(true);
  bool started = root->CreateKernel();
  port_.SetSplashVisible(false);
  if (!started) {
    delete root;
    return false;
  }
  root_ = root;
  port_.TreeInsert(nullptr, root_);
  root_->Populate();
  return true;
}
