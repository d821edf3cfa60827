/*
 * Shows a SuperScan's outcome as a result node whose children are the found drives and, when they
 * open, the files found by signature. The result node owns the scanner and its children draw on
 * the scanner's results, so the children must go before the scanner is deleted, scans on or loads
 * other results. The run details it displays come from a copy made by RunOf, which has to be
 * renewed after a scan or load. Populate rebuilds the children from the scanner through the
 * current filter, without scanning again.
 */
#include "app/SuperScanNode.h"

#include <algorithm>
#include <memory>

#include "app/EnablingTable.h"
#include "app/FilterDialog.h"
#include "app/FoundFilter.h"
#include "app/KernelNodes.h"
#include "app/ListView.h"
#include "app/Operations.h"
#include "app/TreeView.h"
#include "kernel/core/Interfaces.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/scan/Scanner.h"

namespace {

// "%d-%02d-%02d %02d:%02d:%02d"
Text TimeText(const sDateTime &t) {
  auto two = [](u8 v) { return v < 10 ? u"0" + DecU(v) : DecU(v); };
  return DecU(t.year) + u"-" + two(t.month) + u"-" + two(t.day) + u" " + two(t.hour) + u":" + two(t.minute) + u":" +
         two(t.second);
}

// A results file may hold found files that the scanner keeps, and saves back, without
// being able to open them as entries: an empty files folder beside their count would
// say they are gone, so the folder is shown only when the files open.
bool ListsFoundFiles(Scanner &scanner) {
  if (scanner.GetFileCount() == 0) return false;
  // GetFile gives an object the caller must free; the first entry stands for the whole list.
  std::unique_ptr<File> first(scanner.GetFile(0));
  return first != nullptr;
}

}  // namespace

// An image reads "display name (model)", any other device "model revision"; the variable other
// holds whichever second text the type needs.
Text SuperScanDeviceText(Device &device) {
  CKString model, other;
  device.GetModel(model);
  if (device.GetType() == dtImage) {
    device.GetDisplayName(other);
    return Format(u"%s (%s)", {FromK(other), FromK(model)});
  }
  device.GetRevision(other);
  return Format(u"%s %s", {FromK(model), FromK(other)});
}

// ---- SuperScan result

CSuperScanNode::CSuperScanNode(CAppContext &ctx, Scanner *scanner, const Text &deviceText, const sSuperScanRun &run)
    : CFolderNode(nkSuperScan, ctx), scanner_(scanner), deviceText_(deviceText), run_(run) {}

// The children are deleted here rather than left to the base class, whose destructor runs only
// after scanner_ is gone.
CSuperScanNode::~CSuperScanNode() {
  // The found drives below belong to the scanner's results.
  DeleteChildren();
  delete scanner_;
}

// Copies the scanner's run state and options into a plain summary, so ColumnText need not ask the
// scanner. Options without a field in the summary are dropped.
sSuperScanRun CSuperScanNode::RunOf(Scanner &scanner) {
  sSuperScanRun run;
  int stopped = 0;
  scanner.GetRunState(run.started, run.ended, stopped);
  run.stopped = stopped != 0;
  run.processed = scanner.GetProcessed();
  u8 kind = 0, fileSystems = 0;
  u32 unallocated = 0, low = 0, high = 0, ignore = 0;
  scanner.GetOptions(kind, unallocated, run.startSector, run.sectorCount, fileSystems, low, high, ignore);
  run.unallocatedOnly = unallocated != 0;
  run.fileSystems = fileSystems;
  return run;
}

// These texts also feed PropertyPage, and column 0 becomes part of the file name TargetOf proposes
// when results are saved or opened, so a changed text shows there too.
Text CSuperScanNode::ColumnText(int column) {
  const sDateTime &s = run_.started;
  switch (column) {
    case 0: return Format(u"SuperScan [%s]", {TimeText(s)});
    case 1: return u"Virtual Folder";
    case 2:
      return run_.stopped ? Format(u"Stopped by User at sector %d", {DecU(run_.processed)})
                          : Text(u"Completed Successfully");
    case 3: return TimeText(run_.started);
    case 4: return TimeText(run_.ended);
    case 6: return DecU(run_.startSector);
    case 7: return DecU(run_.sectorCount);
    case 8: {
      Text out;
      if (run_.fileSystems & fsNTFS) out += u"NTFS";
      if (run_.fileSystems & fsFAT32) out += u" FAT32";
      if (run_.fileSystems & fsFAT16) out += u" FAT16";
      if (run_.fileSystems & fsFAT12) out += u" FAT12";
      return out;
    }
    default: return Text();
  }
}

int CSuperScanNode::Compare(CNode &other, int column) { return CNode::Compare(other, column); }

sPropertyPage CSuperScanNode::PropertyPage() {
  sPropertyPage page;
  page.dialogId = 320;
  page.fields.push_back({u"Name:", ColumnText(0)});
  page.fields.push_back({u"Type:", ColumnText(1)});
  page.fields.push_back({u"Started:", ColumnText(3)});
  page.fields.push_back({u"Completed:", ColumnText(4)});
  page.fields.push_back({u"Status:", ColumnText(2)});
  page.fields.push_back({u"Start Sector:", ColumnText(6)});
  page.fields.push_back({u"Sectors to Scan:", ColumnText(7)});
  page.fields.push_back({u"Device:", deviceText_});
  page.fields.push_back({u"Found:", Format(u"%d partitions", {DecU(scanner_->GetPartitionCount())})});
  page.fields.push_back({u"", Format(u"%d unlinked files", {DecU(scanner_->GetFileCount())})});
  page.checks.push_back({u"NTFS", (run_.fileSystems & fsNTFS) != 0});
  page.checks.push_back({u"FAT32", (run_.fileSystems & fsFAT32) != 0});
  page.checks.push_back({u"FAT16", (run_.fileSystems & fsFAT16) != 0});
  page.checks.push_back({u"FAT12", (run_.fileSystems & fsFAT12) != 0});
  return page;
}

void CSuperScanNode::ApplyEnabling() {
  EnablingRow row = EnablingRowOf(eEnablingRow::superScan);
  // SuperScan and Resume share one condition because SuperScanCommand resumes a result node for
  // either; a completed run turns both off.
  const eCell resumable = run_.stopped ? eCell::on : eCell::off;
  SetCell(row, cmdSuperScan, resumable);
  SetCell(row, cmdResume, resumable);
  ApplyEnablingRow(row, ctx_.ui);
}

void CSuperScanNode::DisableCommands() { DisableEveryCommand(); }
void CSuperScanNode::RestoreCommands() { RestoreCurrentEnabling(); }

void CSuperScanNode::AddContextItems(std::vector<sMenuItem> &menu) {
  if (OfferOnlyStopWhileBusy(menu)) return;
  InsertSeparator(menu);
  InsertItem(menu, cmdProperties, u"Properties");
  InsertSeparator(menu);
  InsertItem(menu, cmdDelete, u"Delete");
  InsertSeparator(menu);
  InsertItem(menu, cmdOpenScanResults, u"Open Scan Results...");
  InsertItem(menu, cmdSaveScanResults, u"Save Scan Results...");
  InsertSeparator(menu);
  InsertItem(menu, cmdFilter, u"Filter...");
  if (run_.stopped) InsertItem(menu, cmdResume, u"Resume");
}

// Both drives of a partition are held in unique_ptrs until the filter has decided: a rejected
// partition frees them, a passed one hands them to its node.
void CSuperScanNode::Populate() {
  CWaitCursor wait(ctx_.port);
  CViewsDisabled views(ctx_.ops);
  DeleteChildren();
  std::vector<CFoundDriveNode *> found;
  const u32 count = scanner_->GetPartitionCount();
  for (u32 i = 0; i < count; ++i) {
    std::unique_ptr<Drive> existing(scanner_->GetExistingDrive(i));
    std::unique_ptr<Drive> drive(scanner_->GetDrive(i));
    u8 quality = 0;
    const u32 flags = scanner_->GetPartitionInfo(i, quality);
    if (!PassesFilter(drive.get(), quality, flags)) continue;
    // The node keeps the scanner's own index i, so filtering and sorting do not change which
    // partition it refers to.
    found.push_back(new CFoundDriveNode(ctx_, drive.release(), existing.release(), scanner_, i, quality, flags, false));
  }
  // Best quality first, with equal ones in the scanner's order: qualities 2, 5, 5 for partitions
  // 0, 1, 2 give the order 1, 2, 0. Sorting comes before adding because the tree inserts a node
  // after its parent's last child.
  std::stable_sort(found.begin(), found.end(),
                   [](CFoundDriveNode *a, CFoundDriveNode *b) { return a->Quality() > b->Quality(); });
  for (CFoundDriveNode *node : found) AddChildToTree(node);
  if (ListsFoundFiles(*scanner_)) AddChildToTree(new CSuperScanFilesNode(ctx_, scanner_));
  SetPopulated(true);
}

void CSuperScanNode::Filter() {
  CFilterDialog dialog(FoundFilterSettings());
  dialog.Open();
  // The dialog stores the settings itself ("&Filter" all of them, the two clicks at once).
  if (!ctx_.prompter.FilterDialog(dialog)) return;
  Populate();
  ctx_.tree.Update(this);
}

// Continues the scan in the same scanner, so this node stays and is refilled. The children go
// first, since their drives belong to results the scan may change.
void CSuperScanNode::Resume() {
  DeleteChildren();
  SetPopulated(false);
  u8 flags = 0;
  {
    CViewsDisabled views(ctx_.ops);
    flags = scanner_->Scan();
  }
  // The whole summary is read again, as the end time and processed count may have moved on; the
  // stopped state then comes from Scan's flags, as for a new scan.
  run_ = RunOf(*scanner_);
  run_.stopped = (flags & kScanStopped) != 0;
  Populate();
  ctx_.tree.Update(this);
  ctx_.tree.Expand(this);
  ShowContents();
}

// ---- files found by signature

CSuperScanFilesNode::CSuperScanFilesNode(CAppContext &ctx, Scanner *scanner)
    : CFolderNode(nkSignatureFiles, ctx), scanner_(scanner) {}

Text CSuperScanFilesNode::ColumnText(int column) {
  switch (column) {
    case 0: return u"Files Recognized by Signatures";
    case 1: return u"Virtual Folder";
    default: return Text();
  }
}

sPropertyPage CSuperScanFilesNode::PropertyPage() {
  sPropertyPage page;
  page.dialogId = 310;
  page.fields.push_back({u"Name:", ColumnText(0)});
  page.fields.push_back({u"Type:", ColumnText(1)});
  return page;
}

void CSuperScanFilesNode::ApplyEnabling() { ApplyEnablingRow(EnablingRowOf(eEnablingRow::signatureFiles), ctx_.ui); }

void CSuperScanFilesNode::AddContextItems(std::vector<sMenuItem> &menu) {
  InsertSeparator(menu);
  InsertItem(menu, cmdProperties, u"Properties");
}

void CSuperScanFilesNode::Populate() {
  CWaitCursor wait(ctx_.port);
  DeleteChildren();
  const u32 count = scanner_->GetFileCount();
  // Entries that do not open give null and are skipped, so the folder can hold fewer files than
  // GetFileCount reports.
  for (u32 i = 0; i < count; ++i)
    if (File *file = scanner_->GetFile(i)) AddChildToTree(new CFileNode(ctx_, file));
  SetPopulated(true);
}

void CSuperScanFilesNode::ShowContents() {
  if (!IsPopulated()) Populate();
  ctx_.list.SetColumns(this);
  ctx_.port.SetStatusText(0, Format(u"%d %s", {DecU(children_.size()), u"object(s)"}));
  ctx_.port.SetStatusText(1, Format(u"Contents of %s", {Name()}));
  for (CNode *child : children_) {
    // Rows stop as soon as an operation is busy; those already added are still sorted below.
    if (ctx_.ops.IsBusy()) break;
    ctx_.list.AddRow(child, false);
  }
  ctx_.list.Sort(0);
}
