/*
 * Implements the tree nodes of drives: ordinary ones and, derived from them, those a scan found. A
 * CDriveNode owns its kernel drive, reads its columns and property fields from it on demand, and
 * fetches the root folder when first populated; the folder is then kept until Rescan drops it.
 * CFoundDriveNode reuses this population and replaces the name, image, enabling and property page,
 * adding a quality and flags that RefreshFoundState reads again from the scanner.
 */
#include <memory>

#include "app/EnablingTable.h"
#include "app/GptPages.h"
#include "app/KernelNodes.h"
#include "app/KernelRows.h"
#include "app/LogView.h"
#include "app/Operations.h"
#include "app/RecoverFlow.h"
#include "app/RecoverSeveral.h"
#include "app/SizeFormat.h"
#include "app/TreeView.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/scan/Scanner.h"

namespace {

Text Capacity(u64 bytes) { return Format(u"%s  (%I64d bytes)", {ShortSizeText(bytes), DecU(bytes)}); }

}  // namespace

// ---- drives

CDriveNode::CDriveNode(CAppContext &ctx, Drive *drive) : CFolderNode(nkDrive, ctx), drive_(drive) {}

// The order matters: the child nodes go first, then the root folder object, and last the drive
// that both came from.
CDriveNode::~CDriveNode() {
  // Entries below are wrappers of this drive's entries.
  DeleteChildren();
  SetFolderObject(nullptr);
  delete drive_;
}

Text CDriveNode::ImageName() { return FromK(drive_->GetLabel()); }

Text CDriveNode::DriveName() { return FromK(drive_->GetShortName()); }

Text CDriveNode::Name() { return WithColon(DriveName()); }

Text CDriveNode::ColumnText(int column) {
  switch (column) {
    case pcDrive: return DriveName();
    case pcType: return FromK(DeviceTypeName(drive_->GetDeviceType()));
    case pcFileSystem: return FromK(FileSystemName(drive_->GetFileSystem()));
    case pcTotalSize: return SizeCell(drive_->GetTotalBytes());
    // The text is made from ColumnNumber, so the cell and the numeric value of the column cannot
    // differ.
    case pcUsedSpace: return SizeCell(ColumnNumber(pcUsedSpace));
    case pcSerial: return FromK(drive_->GetSerialText());
    case pcStartSector: return DecU(drive_->GetStartSector());
    case pcSectors: return DecU(drive_->GetPartitionSectors());
    default: return Text();
  }
}

u64 CDriveNode::ColumnNumber(int column) {
  switch (column) {
    case pcTotalSize: return drive_->GetTotalBytes();
    case pcUsedSpace: {
      u64 total = drive_->GetTotalBytes(), free = drive_->GetFreeBytes();
      // The values are unsigned: a total of 100 with 120 reported free gives 0 here, where a plain
      // subtraction would wrap to a huge number.
      return total > free ? total - free : 0;
    }
    case pcStartSector: return drive_->GetStartSector();
    case pcSectors: return drive_->GetPartitionSectors();
    default: return 0;
  }
}

int CDriveNode::Compare(CNode &other, int column) { return CompareDeviceTableRows(*this, other, column); }

int CDriveNode::ImageIndex() {
  switch (drive_->GetDeviceType()) {
    case dtFloppyDisk:
    case dtRemovableDisk: return 1;
    case dtCDRom: return 3;
    case dtRemoteDisk: return 4;
    case dtImage: return 17;
    default: return 2;
  }
}

void CDriveNode::ApplyEnabling() {
  ApplyEnablingRow(EnablingRowOf(eEnablingRow::drive), ctx_.ui);
  // The radio mark comes from this node's own display mode, so it is set again each time the
  // node's enabling is applied.
  ctx_.ui.CheckRadio(kFirstDisplayMode, kLastDisplayMode, displayMode_);
}

void CDriveNode::DisableCommands() { DisableEveryCommand(); }
void CDriveNode::RestoreCommands() { RestoreCurrentEnabling(); }

void CDriveNode::AddContextItems(std::vector<sMenuItem> &menu) {
  if (OfferOnlyStopWhileBusy(menu)) return;
  InsertSeparator(menu);
  InsertItem(menu, cmdCopyTo, u"Copy To...");
  InsertItem(menu, cmdProperties, u"Properties");
  InsertSeparator(menu);
  InsertItem(menu, cmdCreateImage, u"Create Raw Disk Image");
  InsertSeparator(menu);
  InsertItem(menu, cmdFixBootSector, u"Fix Boot Sector...");
  InsertSeparator(menu);
  InsertItem(menu, cmdSuperScan, u"SuperScan...");
}

void CDriveNode::Populate() {
  if (!drive_->IsAccessible()) return;
  // A folder kept from an earlier population skips the whole block, so the drive is opened and its
  // commands are switched off only when there is no root folder yet.
  if (!folder_) {
    // The first population may run the drive's own scan: the node's commands are off
    // and input is ignored meanwhile.
    DisableCommands();
    {
      // The inner scope ends the busy state before the commands are restored.
      CBusy busy(ctx_.ops);
      // A drive that has read no more than its root asks for its own scan, which lists
      // the deleted entries as well (and can be stopped, the node being busy).
      u8 mode = 0;
      if (!drive_->GetContentsMode(mode) && mode != 2) drive_->Open(2);
      SetFolderObject(drive_->GetRootFolder());
    }
    RestoreCommands();
  }
  CWaitCursor wait(ctx_.port);
  PopulateEntries();
  AfterPopulate();
  ctx_.tree.Update(this);
}

// Dropping the folder object is what makes Populate ask the drive for its root again; the children
// wrap entries of that drive and are deleted before it. If the drive is no longer accessible,
// Populate returns at once and the node stays without children.
void CDriveNode::Rescan() {
  SetPopulated(false);
  DeleteChildren();
  SetFolderObject(nullptr);
  Populate();
}

sPropertyPage CDriveNode::PropertyPage() {
  sPropertyPage page;
  page.dialogId = 311;
  // Free space is shown as the drive reports it, while used space goes through ColumnNumber and so
  // cannot fall below 0.
  u64 total = drive_->GetTotalBytes(), free = drive_->GetFreeBytes();
  page.fields.push_back({u"Label:", FromK(drive_->GetLabel())});
  page.fields.push_back({u"Type:", ColumnText(pcType)});
  page.fields.push_back({u"File System:", ColumnText(pcFileSystem)});
  page.fields.push_back({u"Capacity:", Capacity(total)});
  page.fields.push_back({u"Used Space:", Capacity(ColumnNumber(pcUsedSpace))});
  page.fields.push_back({u"Free Space:", Capacity(free)});
  page.fields.push_back({u"Serial Number:", ColumnText(pcSerial)});
  page.fields.push_back({u"Drive Status:", drive_->IsAccessible() ? u"Ready" : u"Not Ready"});
  // A drive without a partition object simply gets no GPT fields; the object, when there is one,
  // is freed after the call.
  if (std::unique_ptr<Part> part{drive_->GetPartition()}) AddGptEntryPage(*part, page);
  return page;
}

// ---- found drives

CFoundDriveNode::CFoundDriveNode(CAppContext &ctx, Drive *drive, Drive *existing, Scanner *results, u32 index,
                                 u8 quality, u32 flags, bool plain)
    : CDriveNode(ctx, drive),
      existing_(existing),
      results_(results),
      index_(index),
      quality_(quality),
      flags_(flags),
      plain_(plain) {}

// Only the second drive object is deleted here, since the base destructor deletes drive_. The
// scanner is not owned by the node.
CFoundDriveNode::~CFoundDriveNode() { delete existing_; }

// The name is taken from the existing drive if there is one, then from the kept name, and last
// from the found drive itself.
Text CFoundDriveNode::DriveName() {
  if (existing_) return FromK(existing_->GetShortName());
  return keptName_.empty() ? FromK(drive_->GetShortName()) : keptName_;
}

Text CFoundDriveNode::ColumnText(int column) {
  // Used space is left blank for a found drive, although the base class could work out a number.
  if (column == pcUsedSpace) return Text();
  if (column != pcDrive) return CDriveNode::ColumnText(column);
  // A plain node shows its name without the quality in brackets, and the existing drive's name is
  // not consulted.
  if (plain_) return keptName_.empty() ? FromK(drive_->GetShortName()) : keptName_;
  return Format(u"%s [%s]", {DriveName(), FromK(QualityName(quality_))});
}

// The first test that holds decides: an existing or already populated drive looks like an ordinary
// one even when a quick format is suspected. Otherwise a better quality gives a lower index, so a
// quality of 3 within the range gives 30, and one outside the range gives 32.
int CFoundDriveNode::ImageIndex() {
  if (existing_ || IsPopulated()) return 2;
  if (flags_ & kQuickFormatSuspected) return 34;
  if (plain_) return 25;
  if (quality_ < qVeryBad || quality_ > qExcellent) return 32;
  return 33 - quality_;
}

void CFoundDriveNode::ApplyEnabling() {
  ApplyEnablingRow(EnablingRowOf(eEnablingRow::foundDrive), ctx_.ui);
  ctx_.ui.CheckRadio(kFirstDisplayMode, kLastDisplayMode, displayMode_);
}

void CFoundDriveNode::AddContextItems(std::vector<sMenuItem> &menu) {
  CDriveNode::AddContextItems(menu);
  InsertSeparator(menu);
  InsertItem(menu, cmdRecover, u"Recover...");
}

bool CFoundDriveNode::Recover(const Text &) { return RecoverFoundDrives(ctx_, {this}); }

// Without a scanner the quality and flags given to the constructor stay in force. With one, index_
// must still be this partition's place in the scanner's results, as nothing here checks that it is
// the same partition.
void CFoundDriveNode::RefreshFoundState() {
  if (!results_) return;
  u8 quality = 0;
  flags_ = results_->GetPartitionInfo(index_, quality);
  quality_ = quality;
}

sPropertyPage CFoundDriveNode::PropertyPage() {
  sPropertyPage page;
  page.dialogId = 322;
  u64 total = drive_->GetTotalBytes();
  page.fields.push_back({u"Name:", ColumnText(pcDrive)});
  page.fields.push_back(
      {u"Status:", plain_ ? Text(u"Recoverable") : Format(u"%s [%d]", {FromK(QualityName(quality_)), DecU(quality_)})});
  page.fields.push_back({u"File System:", ColumnText(pcFileSystem)});
  page.fields.push_back({u"Capacity:", Capacity(total)});
  page.fields.push_back({u"Quick-Formatted ?", Text(), (flags_ & kQuickFormatSuspected) != 0});
  page.fields.push_back({u"First Sector:", ColumnText(pcStartSector)});
  page.fields.push_back({u"Sectors:", ColumnText(pcSectors)});
  page.fields.push_back({u"Serial Number:", ColumnText(pcSerial)});
  page.fields.push_back({u"Volume Label:", FromK(drive_->GetLabel())});
  u32 bps = drive_->GetBytesPerSector();
  // The size is given in sectors: 4096 bytes per cluster over 512 per sector shows 8. A sector
  // size of 0 shows 0 instead of dividing by it.
  page.fields.push_back({u"Cluster Size:", DecU(bps ? drive_->GetBytesPerCluster() / bps : 0)});
  static const struct {
    u32 bit;
    const char16_t *label;
  } kFlags[] = {{0x0001, u"Primary Boot Sector"},         {0x0002, u"Copy of Boot Sector"},
                {0x0004, u"Primary [$MFT] or [FAT]"},     {0x0008, u"Primary [$MFTMirr]"},
                {0x0010, u"Primary [$Volume]"},           {0x0020, u"Root Folder Found"},
                {0x0040, u"Bitmap [$Bitmap] Found"},      {0x0080, u"Boot Record [$Boot] Found"},
                {0x0100, u"Copy of [$MFT] or [FAT]"},     {0x0200, u"Copy of [$MFTMirr] Found"},
                {0x0400, u"Copy of [$LogFile] Found "},   {0x0800, u"Copy of [$Volume] Found"}};
  // Each label is listed whether or not its bit is set: flags of 0x0021 tick "Primary Boot Sector"
  // and "Root Folder Found" and leave the rest clear.
  for (const auto &f : kFlags) page.checks.push_back({f.label, (flags_ & f.bit) != 0});
  return page;
}
