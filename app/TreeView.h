// CTreeView: the tree's root node and the tree operations the nodes use.
#pragma once
#include "app/AppContext.h"

class CRootNode;
class CFolderNode;

class CTreeView {
public:
  explicit CTreeView(UiPort &port) : port_(port) {}
  ~CTreeView();
  CTreeView(const CTreeView &) = delete;
  CTreeView &operator=(const CTreeView &) = delete;

  // Deletes any old root, creates the root node with its kernel root, inserts it and
  // populates it. False when the kernel could not be started.
  bool Initialise(CAppContext &ctx);
  CRootNode *RootNode() const { return root_; }
  void Clear();  // deletes the root node (and with it the kernel root)

  void Insert(CNode *parent, CNode *node) { port_.TreeInsert(parent, node); }
  void Update(CNode *node) { port_.TreeUpdate(node); }
  void Remove(CNode *node) { port_.TreeRemove(node); }
  void SortChildren(CFolderNode *node);
  void Expand(CNode *node) { port_.TreeExpand(node); }
  void Select(CNode *node) { port_.TreeSelect(node); }

private:
  UiPort &port_;
  CRootNode *root_ = nullptr;
};
