// Folder and file nodes: the entries of a drive.
#include <algorithm>

#include "app/EnablingTable.h"
#include "app/EntryText.h"
#include "app/LogView.h"
#include "app/Node.h"
#include "app/Operations.h"
#include "app/SizeFormat.h"
#include "app/TreeView.h"
#include "kernel/filesystems/DriveInterfaces.h"

namespace {

// Entries looked at by the deleted-entries filter before it gives up on one folder.
constexpr size_t kMaxFilterVisits = 1000000;

// Whether a folder holds a deleted entry anywhere below it (files of a folder before
// its subfolders, depth first).
bool HoldsDeleted(Folder &folder) {
  // An explicit stack takes the place of recursion, so deep nesting does not use up the call
  // stack. Each subfolder fetched goes into owned and is freed at the end whether or not it was
  // searched; the folder passed in belongs to the caller and is not put there.
  std::vector<Folder *> stack{&folder};
  std::vector<Folder *> owned;
  size_t visits = 0;
  bool found = false;
  // The visit limit is tested between folders, so a folder already started is listed to its end or
  // to the first find. When the limit ends the search, found is still false and the folder counts
  // as holding nothing deleted.
  while (!stack.empty() && !found && visits < kMaxFilterVisits) {
    Folder *f = stack.back();
    stack.pop_back();
    u32 files = f->GetFileCount(true);
    for (u32 i = 0; i < files && !found; ++i, ++visits) {
      File *file = f->GetFile(i);
      if (file && file->IsDeleted()) found = true;
      delete file;
    }
    u32 folders = f->GetFolderCount(true);
    std::vector<Folder *> subfolders;
    for (u32 i = 0; i < folders && !found; ++i, ++visits) {
      Folder *sub = f->GetFolder(i);
      if (!sub) continue;
      owned.push_back(sub);
      // A deleted subfolder settles the answer by itself, so it is not queued for searching.
      if (sub->IsDeleted()) found = true;
      else subfolders.push_back(sub);
    }
    // Depth first in folder order: the first subfolder is searched next.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.push_back(*it);
  }
  for (Folder *f : owned) delete f;
  return found;
}

// An existing folder passes the deleted filter when something deleted lies below it, since
// otherwise no row would lead there. IsDeleted() is asked first, so the search runs only for
// folders that are not deleted themselves.
bool PassesFolder(Folder &folder, u32 mode) {
  if (mode == cmdShowExisting) return !folder.IsDeleted();
  if (mode == cmdShowDeleted) return folder.IsDeleted() || HoldsDeleted(folder);
  return true;
}

bool PassesFile(File &file, u32 mode) {
  if (mode == cmdShowExisting) return !file.IsDeleted();
  if (mode == cmdShowDeleted) return file.IsDeleted();
  return true;
}

// Only the name column puts folders ahead of files; the other columns mix them. A folder node's
// ColumnNumber() gives 0 for the size, so by size folders compare equal to empty files.
int EntryCompare(CNode &a, CNode &b, int column) {
  switch (column) {
    case ecName: {
      bool fa = a.IsFolderLike(), fb = b.IsFolderLike();
      if (fa != fb) return fa ? -1 : 1;
      return CompareNoCase(a.ColumnText(ecName), b.ColumnText(ecName));
    }
    case ecSize:
    case ecId:
    case ecParentId: return CompareValues(a.ColumnNumber(column), b.ColumnNumber(column));
    case ecCreated:
    case ecModified: {
      Folder *fa = a.FolderObject(), *fb = b.FolderObject();
      File *xa = a.FileObject(), *xb = b.FileObject();
      // Takes the time from the folder if the node has one, else from the file; a node with
      // neither compares with a default sDateTime.
      auto time = [&](Folder *f, File *x) {
        if (column == ecCreated) return f ? f->GetCreated() : (x ? x->GetCreated() : sDateTime());
        return f ? f->GetModified() : (x ? x->GetModified() : sDateTime());
      };
      return CompareTimes(time(fa, xa), time(fb, xb));
    }
    case ecAttributes: return CompareNoCase(AttributeSortKey(a.Attributes()), AttributeSortKey(b.Attributes()));
    default: return 0;
  }
}

// A null size leaves out the Size row, which is how folders call it. The check boxes test the same
// bits as AttributeLetters(): attributes 0x21 tick Read-only (0x1) and Archive (0x20).
sPropertyPage EntryPage(int dialog, const Text &type, const Text &name, const Text &location, const u64 *size,
                        const sDateTime &created, const sDateTime &modified, u32 attributes) {
  sPropertyPage page;
  page.dialogId = dialog;
  page.fields.push_back({u"Type:", type});
  page.fields.push_back({u"Name:", name});
  page.fields.push_back({u"Location:", location});
  if (size) page.fields.push_back({u"Size:", Format(u"%s bytes (%s)", {DecU(*size), ShortSizeText(*size)})});
  page.fields.push_back({u"Created:", DateCell(created)});
  page.fields.push_back({u"Modified:", DateCell(modified)});
  page.checks = {{u"Read-only", (attributes & 0x1) != 0},    {u"Hidden", (attributes & 0x2) != 0},
                 {u"Archive", (attributes & 0x20) != 0},     {u"System", (attributes & 0x4) != 0},
                 {u"Compressed", (attributes & 0x800) != 0}, {u"Encrypted", (attributes & 0x4000) != 0}};
  return page;
}

}  // namespace

// ---- folders

void CFolderNode::SetFolderObject(Folder *folder) {
  // The node owns its folder, so a replaced one is deleted here. The comparison keeps a repeated
  // call with the same pointer from deleting the object that is about to be stored.
  if (folder_ != folder) delete folder_;
  folder_ = folder;
}

// Kinds other than nkFolder, and nodes without a folder object, answer true without looking. For a
// plain folder only subfolders count, before any display filter: one that holds nothing but files
// answers false.
bool CFolderNode::HasChildren() {
  if (Kind() != nkFolder || !folder_) return true;
  return folder_->GetFolderCount(true) > 0;
}

// The suffix tells which filter the node's children were chosen by. It is part of the name column
// too, so code that needs the bare name, such as PropertyPage(), asks the folder object instead.
Text CFolderNode::Name() {
  Text name = folder_ ? FromK(folder_->GetName()) : Text();
  if (displayMode_ == cmdShowExisting) name += u" [E]";
  else if (displayMode_ == cmdShowDeleted) name += u" [D]";
  return name;
}

Text CFolderNode::Location() { return folder_ ? FromK(folder_->GetPath()) : Text(); }

Text CFolderNode::TypeText() {
  if (folder_ && IsOrphanFolderId(folder_->GetId())) return u"Virtual Folder (contains orphaned items with no parents)";
  return IsDeleted() ? u"Deleted Folder" : u"Folder";
}

Text CFolderNode::ColumnText(int column) {
  if (!folder_) return column == ecName ? Name() : Text();
  switch (column) {
    case ecName: return Name();
    case ecCreated: return DateCell(folder_->GetCreated());
    case ecModified: return DateCell(folder_->GetModified());
    case ecAccessed: return DateCell(folder_->GetAccessed());
    case ecAttributes: return AttributeLetters(folder_->GetAttributes());
    case ecId: return IdCell(folder_->GetId());
    case ecParentId: return IdCell(folder_->GetParentId());
    default: return Text();
  }
}

u64 CFolderNode::ColumnNumber(int column) {
  if (!folder_) return 0;
  // Sign-extends the low 32 bits, the same reading IdCell() prints: id 0xFFFFFFFF becomes
  // 0xFFFFFFFFFFFFFFFF, the bit pattern of the -1 shown in the cell.
  if (column == ecId) return u64(i64(i32(u32(folder_->GetId()))));
  if (column == ecParentId) return u64(i64(i32(u32(folder_->GetParentId()))));
  return 0;
}

// Folder images come in pairs, closed form first by SelectedImageIndex(), which adds 1: 6/7
// existing, 8/9 deleted, 10/11 deleted with a validity problem, 20/21 orphans. The orphan test
// comes first and so wins over the deleted state. A validity problem changes the image of deleted
// folders only.
int CFolderNode::ImageIndex() {
  if (folder_ && IsOrphanFolderId(folder_->GetId())) return 20;
  if (!IsDeleted()) return 6;
  return (folder_->GetValidity() & kValidityProblemBits) ? 10 : 8;
}

int CFolderNode::SelectedImageIndex() { return ImageIndex() + 1; }

// False without a folder object; ImageIndex() relies on this when it reads the validity after the
// test.
bool CFolderNode::IsDeleted() { return folder_ && folder_->IsDeleted(); }
u32 CFolderNode::Attributes() { return folder_ ? folder_->GetAttributes() : 0; }
sDateTime CFolderNode::ModifiedTime() { return folder_ ? folder_->GetModified() : sDateTime(); }

Text CFolderNode::WarningText() {
  return folder_ ? ValidityWarning(folder_->GetValidity(), FromK(folder_->GetSharingPath())) : Text();
}

int CFolderNode::Compare(CNode &other, int column) { return EntryCompare(*this, other, column); }

sPropertyPage CFolderNode::PropertyPage() {
  if (!folder_) return {};
  return EntryPage(310, TypeText(), FromK(folder_->GetName()), Location(), nullptr, folder_->GetCreated(),
                   folder_->GetModified(), folder_->GetAttributes());
}

void CFolderNode::ApplyEnabling() {
  ApplyEnablingRow(EnablingRowOf(eEnablingRow::folder), ctx_.ui);
  ctx_.ui.CheckRadio(kFirstDisplayMode, kLastDisplayMode, displayMode_);
  // While a list operation runs, a folder not yet populated gets its commands enabled but leaves
  // the status line as it is, and its entries are not counted.
  if (!folder_ || (!IsPopulated() && ctx_.ops.IsListOperation())) return;
  u8 validity = folder_->GetValidity();
  if (validity & kValidityProblemBits) {
    ctx_.port.SetStatusText(1, Format(u"RECOVERY WARNING: %s", {WarningText()}));
    return;
  }
  // The counts are asked for with false, where PopulateEntries() passes true, and they take no
  // account of the display mode, so they need not equal the number of rows.
  ctx_.port.SetStatusText(1, Format(u"%s: %s   Contains: %d subfolder(s), %d file(s)",
                                    {TypeText(), FromK(folder_->GetName()), DecU(folder_->GetFolderCount(false)),
                                     DecU(folder_->GetFileCount(false))}));
}

void CFolderNode::AddContextItems(std::vector<sMenuItem> &menu) {
  InsertSeparator(menu);
  InsertItem(menu, cmdCopyTo, u"Copy To...");
  InsertItem(menu, cmdProperties, u"Properties");
}

void CFolderNode::Populate() {
  CWaitCursor wait(ctx_.port);
  CBusy busy(ctx_.ops);
  PopulateEntries();
}

// Rebuilds the children from the folder object under the current display mode; pointers to the
// former children are dead afterwards. Each entry fetched is owned here until it is deleted or
// handed to a new node. A node without a folder is still marked populated, so that it is not tried
// again on the next expansion.
void CFolderNode::PopulateEntries() {
  DeleteChildren();
  if (!folder_) {
    SetPopulated(true);
    return;
  }
  bool leftOut = false;
  u32 folders = folder_->GetFolderCount(true);
  for (u32 i = 0; i < folders; ++i) {
    Folder *sub = folder_->GetFolder(i);
    if (!sub) continue;
    // The filter runs before the limit is checked, so rejected entries do not use up places. That
    // is why the warning below can advise filtering.
    if (!PassesFolder(*sub, displayMode_)) {
      delete sub;
      continue;
    }
    // Reached only with one more passing entry in hand: exactly kMaxChildren entries give no
    // warning, the next one does.
    if (children_.size() >= kMaxChildren) {
      leftOut = true;
      delete sub;
      break;
    }
    // The child takes over sub and inherits the display mode, so a filter chosen on one folder
    // also applies to the folders opened below it.
    AddChildToTree(new CFolderNode(nkFolder, ctx_, sub, displayMode_));
  }
  u32 files = folder_->GetFileCount(true);
  // Folders and files share one limit. If the folders already overflowed it, leftOut is set and no
  // file is fetched.
  for (u32 i = 0; i < files && !leftOut; ++i) {
    File *file = folder_->GetFile(i);
    if (!file) continue;
    if (!PassesFile(*file, displayMode_)) {
      delete file;
      continue;
    }
    if (children_.size() >= kMaxChildren) {
      leftOut = true;
      delete file;
      break;
    }
    AddChildToTree(new CFileNode(ctx_, file));
  }
  if (leftOut)
    ctx_.log.LogWarning(
        u"Too many records detected for the display. Only first 10000 are displayed. Please use filtering to see all.");
  // Sorting waits until all children are in place, because they were added in the folder's own
  // order, folders before files.
  ctx_.tree.SortChildren(this);
  SetPopulated(true);
}

// ---- files

CFileNode::CFileNode(CAppContext &ctx, File *file) : CNode(nkFile, ctx), file_(file) { SetPopulated(true); }

// The node owns the file object given to its constructor, so whoever creates a node must not
// delete the file.
CFileNode::~CFileNode() { delete file_; }

Text CFileNode::Name() { return file_ ? FromK(file_->GetName()) : Text(); }
Text CFileNode::Location() { return file_ ? FromK(file_->GetPath()) : Text(); }
Text CFileNode::TypeText() { return IsDeleted() ? u"Deleted File" : u"File"; }
bool CFileNode::IsDeleted() { return file_ && file_->IsDeleted(); }
u32 CFileNode::Attributes() { return file_ ? file_->GetAttributes() : 0; }
u64 CFileNode::SizeInBytes() { return file_ ? file_->GetSize() : 0; }
sDateTime CFileNode::ModifiedTime() { return file_ ? file_->GetModified() : sDateTime(); }

Text CFileNode::ColumnText(int column) {
  if (!file_) return Text();
  switch (column) {
    case ecName: return Name();
    case ecSize: return SizeCell(file_->GetSize());
    case ecCreated: return DateCell(file_->GetCreated());
    case ecModified: return DateCell(file_->GetModified());
    case ecAccessed: return DateCell(file_->GetAccessed());
    case ecAttributes: return AttributeLetters(file_->GetAttributes());
    case ecId: return IdCell(file_->GetId());
    case ecParentId: return IdCell(file_->GetParentId());
    default: return Text();
  }
}

u64 CFileNode::ColumnNumber(int column) {
  if (!file_) return 0;
  if (column == ecSize) return file_->GetSize();
  if (column == ecId) return u64(i64(i32(u32(file_->GetId()))));
  if (column == ecParentId) return u64(i64(i32(u32(file_->GetParentId()))));
  return 0;
}

// IsDeleted() is false without a file, so file_ is set when the validity is read. A file that is
// not deleted keeps image 12 whatever its validity bits say.
int CFileNode::ImageIndex() {
  if (!IsDeleted()) return 12;
  return (file_->GetValidity() & kValidityProblemBits) ? 14 : 13;
}

Text CFileNode::WarningText() {
  return file_ ? ValidityWarning(file_->GetValidity(), FromK(file_->GetSharingPath())) : Text();
}

int CFileNode::Compare(CNode &other, int column) { return EntryCompare(*this, other, column); }

// A file has no mode of its own: it reports its parent's, so the menu's radio mark stays right
// when a file is the current node.
u32 CFileNode::DisplayMode() const { return Parent() ? Parent()->DisplayMode() : u32(cmdShowAll); }

sPropertyPage CFileNode::PropertyPage() {
  if (!file_) return {};
  u64 size = file_->GetSize();
  return EntryPage(309, TypeText(), Name(), Location(), &size, file_->GetCreated(), file_->GetModified(),
                   file_->GetAttributes());
}

// The problem bits replace the usual status text by the warning for existing files too, unlike the
// image, which looks at them for deleted files only.
void CFileNode::ApplyEnabling() {
  ApplyEnablingRow(EnablingRowOf(eEnablingRow::file), ctx_.ui);
  ctx_.ui.CheckRadio(kFirstDisplayMode, kLastDisplayMode, DisplayMode());
  if (!file_) return;
  if (file_->GetValidity() & kValidityProblemBits) {
    ctx_.port.SetStatusText(1, Format(u"RECOVERY WARNING: %s", {WarningText()}));
    return;
  }
  ctx_.port.SetStatusText(1, Format(u"%s: %s   Size: %s", {TypeText(), Name(), ShortSizeText(file_->GetSize())}));
}

void CFileNode::AddContextItems(std::vector<sMenuItem> &menu) {
  InsertSeparator(menu);
  InsertItem(menu, cmdCopyTo, u"Copy To...");
  InsertItem(menu, cmdProperties, u"Properties");
}
