// CNode: one item of the tree. A node wraps one kernel interface object, knows its
// tree label and images, its row in its parent's content list, its children, its
// enabling and context menu, its property page, and the commands that act on it.
// Nodes are created, populated and deleted only by a thread that holds the command lock.
#pragma once
#include <vector>

#include "app/AppContext.h"
#include "app/AppIds.h"
#include "app/Columns.h"
#include "app/ContextMenu.h"
#include "kernel/core/sDateTime.h"

class CFolderNode;
class Folder;
class File;

class CNode {
public:
  CNode(int kind, CAppContext &ctx);
  virtual ~CNode();
  CNode(const CNode &) = delete;
  CNode &operator=(const CNode &) = delete;

  int Kind() const { return kind_; }
  bool IsPopulated() const { return populated_; }
  void SetPopulated(bool on) { populated_ = on; }
  CFolderNode *Parent() const { return parent_; }
  void SetParent(CFolderNode *parent) { parent_ = parent; }
  u64 Serial() const { return serial_; }
  CAppContext &Context() const { return ctx_; }

  // Children (folder-like nodes).
  virtual void AddChild(CNode *) {}
  virtual void DeleteChild(CNode *) {}
  virtual void RemoveChild(CNode *) {}
  virtual std::vector<CNode *> Children() const { return {}; }
  virtual size_t ChildCount() const { return 0; }
  virtual bool HasChildren() { return false; }

  virtual sPropertyPage PropertyPage() { return {}; }
  virtual bool IsDeleted() { return false; }
  virtual u32 Attributes() { return 0; }
  virtual u64 SizeInBytes() { return 0; }
  virtual sDateTime ModifiedTime() { return {}; }
  virtual Text Name() = 0;
  // What the tree shows for the node: its name, and for some nodes what tells it apart.
  virtual Text TreeLabel() { return Name(); }
  virtual Text Location() { return Text(); }
  virtual Text ColumnText(int column) = 0;
  virtual int ImageIndex() = 0;
  virtual int SelectedImageIndex() { return ImageIndex(); }
  // The columns of this node's contents.
  virtual ColumnTable Columns() { return NoColumns(); }

  virtual void ShowContents() {}
  virtual void OpenInTree(bool) {}
  virtual void ApplyEnabling();
  virtual void DisableCommands() {}
  virtual void RestoreCommands() {}
  virtual bool Recover(const Text &destination);
  virtual void AddContextItems(std::vector<sMenuItem> &) {}
  virtual void QuickScan() {}
  virtual void Rescan() {}
  virtual void Filter() {}
  virtual bool CreateImage(const std::string &fileName);
  // The default base name of a raw image of this node.
  virtual Text ImageName() { return Text(); }
  // Ordering of two rows of the same list for one column: <0, 0, >0.
  virtual int Compare(CNode &other, int column);
  virtual File *FileObject() { return nullptr; }
  virtual Folder *FolderObject() { return nullptr; }
  virtual Text WarningText() { return Text(); }
  virtual void Populate() {}

  // Whether a QuickScan of this node can run (partitions: the enabling note).
  virtual bool AllowsQuickScan() { return false; }
  // The numeric value behind a number column, for sorting.
  virtual u64 ColumnNumber(int) { return 0; }
  // The display mode of folder contents (drives, found drives, folders).
  virtual u32 DisplayMode() const { return 0; }
  virtual void SetDisplayMode(u32) {}
  virtual bool IsFolderLike() const { return false; }

  // Whether a node with this serial number still exists (and is this node). Workers
  // that received a node check this after taking the command lock.
  static CNode *Resolve(CNode *node, u64 serial);

protected:
  // For nodes whose own commands are all switched off while a command runs on them:
  // everything off, back to the current node's enabling, and a menu of Stop alone
  // while busy (true when that menu was given).
  void DisableEveryCommand();
  void RestoreCurrentEnabling();
  bool OfferOnlyStopWhileBusy(std::vector<sMenuItem> &menu);

  CAppContext &ctx_;

private:
  int kind_;
  bool populated_ = false;
  CFolderNode *parent_ = nullptr;
  u64 serial_;
};

// A node pointer together with the serial number that tells whether it still lives.
struct CNodeRef {
  CNode *node = nullptr;
  u64 serial = 0;
  CNodeRef() = default;
  explicit CNodeRef(CNode *n) : node(n), serial(n ? n->Serial() : 0) {}
  CNode *Resolve() const { return CNode::Resolve(node, serial); }
};

// A folder of a drive (when it holds a Folder object), and the base of every node
// that has children.
class CFolderNode : public CNode {
public:
  // Takes ownership of folder (may be null).
  CFolderNode(int kind, CAppContext &ctx, Folder *folder = nullptr, u32 displayMode = cmdShowAll);
  ~CFolderNode() override;

  void AddChild(CNode *child) override;
  void DeleteChild(CNode *child) override;
  void RemoveChild(CNode *child) override;
  std::vector<CNode *> Children() const override { return children_; }
  size_t ChildCount() const override { return children_.size(); }
  // A folder of a drive shows an expansion button when it has subfolders (or has not
  // been read yet); every other folder-like node always does.
  bool HasChildren() override;
  bool IsFolderLike() const override { return true; }

  // Removes every child from the tree and deletes it.
  void DeleteChildren();
  // Adds a child under this node in the tree.
  void AddChildToTree(CNode *child);
  // Orders the children by their labels, without regard to case, as the tree shows them.
  void SortChildrenByLabel();
  void ShowContents() override;
  void OpenInTree(bool select) override;
  // Status-bar part 1 while the contents are shown.
  virtual Text ContentsTitle();

  u32 DisplayMode() const override { return displayMode_; }
  void SetDisplayMode(u32 mode) override;

  // As a folder of a drive.
  Folder *FolderObject() override { return folder_; }
  Text Name() override;
  Text Location() override;
  Text ColumnText(int column) override;
  int ImageIndex() override;
  int SelectedImageIndex() override;
  ColumnTable Columns() override { return EntryColumns(); }
  bool IsDeleted() override;
  u32 Attributes() override;
  sDateTime ModifiedTime() override;
  Text WarningText() override;
  sPropertyPage PropertyPage() override;
  int Compare(CNode &other, int column) override;
  u64 ColumnNumber(int column) override;
  void ApplyEnabling() override;
  void AddContextItems(std::vector<sMenuItem> &menu) override;
  void Populate() override;
  Text TypeText();

protected:
  // Replaces the children by the subfolders and files of the folder object that pass
  // the display filter, at most kMaxChildren of them (a warning tells when more passed).
  void PopulateEntries();
  void SetFolderObject(Folder *folder);

  std::vector<CNode *> children_;
  u32 displayMode_ = cmdShowAll;
  Folder *folder_ = nullptr;
};

// A file of a drive.
class CFileNode : public CNode {
public:
  CFileNode(CAppContext &ctx, File *file);  // takes ownership
  ~CFileNode() override;
  File *FileObject() override { return file_; }
  Text Name() override;
  Text Location() override;
  Text ColumnText(int column) override;
  int ImageIndex() override;
  bool IsDeleted() override;
  u32 Attributes() override;
  u64 SizeInBytes() override;
  sDateTime ModifiedTime() override;
  Text WarningText() override;
  sPropertyPage PropertyPage() override;
  int Compare(CNode &other, int column) override;
  u64 ColumnNumber(int column) override;
  void ApplyEnabling() override;
  void AddContextItems(std::vector<sMenuItem> &menu) override;
  u32 DisplayMode() const override;
  Text TypeText();

private:
  File *file_;
};

inline constexpr size_t kMaxChildren = 10000;
