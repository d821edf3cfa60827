/*
 * Shows one partition as a tree node, with its table cells, menu state, property page and
 * children. The children come from two sources: Populate adds the logical partitions of an
 * extended one, while QuickScan and ShowScanResults pass a scanner's finds through AddFoundDrives.
 * Both mark the node populated, so Populate does nothing after a scan. The scanner stays in
 * scanner_ while nodes made from its results exist, so both scan paths remove the children before
 * they change it.
 */
#include "app/EnablingTable.h"
#include "app/GptPages.h"
#include "app/KernelNodes.h"
#include "app/KernelRows.h"
#include "app/LogView.h"
#include "app/Operations.h"
#include "app/SizeFormat.h"
#include "app/TreeView.h"
#include "kernel/core/Interfaces.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/scan/Scanner.h"

namespace {

// The file systems a QuickScan of a partition looks for: FAT16, FAT32 and NTFS.
constexpr u8 kQuickScanFileSystems = fsFAT16 | fsFAT32 | fsNTFS;

Text KindText(Part &part) {
  CKString s;
  part.GetDescription(s);
  return FromK(s);
}

// Walks the logical partitions of an extended partition.
template <typename F>
void ForEachLogical(Part &part, F f) {
  // f only borrows the partition, which is deleted as soon as f returns, so f must keep no
  // reference to it. Returning false ends the walk.
  u32 count = part.GetLogicalCount();
  for (u32 i = 0; i < count; ++i) {
    Part *logical = part.GetLogical(i);
    if (!logical) continue;
    bool more = f(*logical);
    delete logical;
    if (!more) return;
  }
}

bool AnyLogicalHasDrive(Part &part) {
  bool any = false;
  ForEachLogical(part, [&](Part &l) {
    any = l.HasDrive() != 0;
    return !any;
  });
  return any;
}

}  // namespace

// The node owns part and device and deletes both. part must not be null, as the methods use it
// unchecked; device may be null, and QuickScan tests for that.
CPartNode::CPartNode(CAppContext &ctx, Part *part, Device *device)
    : CFolderNode(nkPartition, ctx), part_(part), device_(device) {}

CPartNode::~CPartNode() {
  // Found drives below belong to the scanner: they go first.
  DeleteChildren();
  delete scanner_;
  delete part_;
  delete device_;
}

bool CPartNode::IsExtended() { return part_->GetFileSystem() == fsExtended; }

Text CPartNode::Name() { return WithColon(KindText(*part_)); }

Text CPartNode::ColumnText(int column) {
  switch (column) {
    case pcDrive: return Format(u"%s Partition", {KindText(*part_)});
    case pcFileSystem: return FromK(FileSystemName(part_->GetFileSystem()));
    case pcTotalSize: return SizeCell(part_->GetSizeBytes());
    case pcStartSector: return DecU(part_->GetStartSector());
    case pcSectors: return DecU(part_->GetSectorCount());
    default: return Text();
  }
}

u64 CPartNode::ColumnNumber(int column) {
  switch (column) {
    case pcTotalSize: return part_->GetSizeBytes();
    case pcStartSector: return part_->GetStartSector();
    case pcSectors: return part_->GetSectorCount();
    default: return 0;
  }
}

int CPartNode::Compare(CNode &other, int column) { return CompareDeviceTableRows(*this, other, column); }

// An extended partition answers from its logical count, so it reports children before Populate has
// made them; the others have only the nodes a scan added.
bool CPartNode::HasChildren() { return IsExtended() ? part_->GetLogicalCount() > 0 : !children_.empty(); }

bool CPartNode::AllowsQuickScan() {
  if (part_->HasDrive()) return false;
  // One logical partition without a drive still allows the scan; two or more forbid it, whatever
  // they hold.
  if (part_->GetLogicalCount() >= 2) return false;
  return !AnyLogicalHasDrive(*part_);
}

// An unknown file system is enough by itself. An extended partition qualifies when empty or when
// its single logical partition has no drive; with two logical partitions it does not.
bool CPartNode::AllowsDeleteInvalid() {
  u8 fs = part_->GetFileSystem();
  if (fs == fsUnknown) return true;
  return fs == fsExtended && part_->GetLogicalCount() <= 1 && !AnyLogicalHasDrive(*part_);
}

void CPartNode::ApplyEnabling() {
  EnablingRow row = EnablingRowOf(eEnablingRow::partition);
  SetCell(row, cmdQuickScan, AllowsQuickScan() ? eCell::on : eCell::off);
  SetCell(row, cmdDeleteInvalidPartition, AllowsDeleteInvalid() ? eCell::on : eCell::off);
  ApplyEnablingRow(row, ctx_.ui);
}

void CPartNode::AddContextItems(std::vector<sMenuItem> &menu) {
  InsertSeparator(menu);
  InsertItem(menu, cmdProperties, u"Properties");
  InsertSeparator(menu);
  InsertItem(menu, cmdCreateImage, u"Create Raw Disk Image");
}

void CPartNode::Populate() {
  if (IsPopulated()) return;
  if (IsExtended()) {
    u32 count = part_->GetLogicalCount();
    for (u32 i = 0; i < count; ++i) {
      Part *logical = part_->GetLogical(i);
      if (!logical) continue;
      // A drive node needs only the drive, so the logical partition is deleted here; otherwise the
      // new partition node takes over the logical partition and its device.
      if (Drive *drive = logical->GetDrive()) {
        delete logical;
        AddChildToTree(new CDriveNode(ctx_, drive));
      } else {
        AddChildToTree(new CPartNode(ctx_, logical, logical->GetDevice()));
      }
    }
  }
  SetPopulated(true);
}

void CPartNode::QuickScan() {
  if (!scanner_) scanner_ = device_ ? device_->CreateScanner() : nullptr;
  if (!scanner_) {
    ctx_.log.LogWarning(u"Scanner is not defined");
    return;
  }
  // The found drives of an earlier scan belong to the scanner's results, which the new
  // options discard: the nodes go first.
  DeleteChildren();
  {
    CViewsDisabled views(ctx_.ops);
    scanner_->SetOptions(skQuickScanSkipFound, 0, part_->GetStartSector(), part_->GetSectorCount(),
                         kQuickScanFileSystems, 0, 0, 1);
    scanner_->Scan();
    AddFoundDrives(false);
  }
  SetPopulated(true);
}

void CPartNode::ShowScanResults(Scanner *scanner) {
  DeleteChildren();
  // The held scanner is deleted before the new one is stored, so the caller must not pass that
  // same one, nor null, which AddFoundDrives would dereference. The node owns the new one from
  // here on.
  delete scanner_;
  scanner_ = scanner;
  {
    CViewsDisabled views(ctx_.ops);
    AddFoundDrives(true);
  }
  SetPopulated(true);
}

// A loaded file may hold partitions of the whole disk: each free area then shows those
// that start inside it.
void CPartNode::AddFoundDrives(bool onlyInside) {
  const u64 first = part_->GetStartSector();
  // end is one past the last sector: with first 2048 and 1000 sectors it is 3048, so a find
  // starting at 3047 is kept and one at 3048 skipped. Only the start counts; a find may reach
  // beyond the area.
  const u64 end = first + part_->GetSectorCount();
  u32 count = scanner_->GetPartitionCount();
  for (u32 i = 0; i < count; ++i) {
    u64 start = 0, sectors = 0;
    u8 fs = 0;
    CKString label;
    if (onlyInside && (!scanner_->GetPartitionPlace(i, start, sectors, fs, label) || start < first || start >= end))
      continue;
    Drive *drive = scanner_->GetDrive(i);
    Drive *existing = scanner_->GetExistingDrive(i);
    u8 quality = 0;
    u32 flags = scanner_->GetPartitionInfo(i, quality);
    // A node needs a drive and at least one of the two evidence flags; otherwise the objects
    // fetched above reach no node and are deleted here.
    if (drive && (flags & (kEvidencePrimary | kEvidenceCopy))) {
      AddChildToTree(new CFoundDriveNode(ctx_, drive, existing, nullptr, i, quality, flags, true));
      ctx_.tree.Update(this);
      ctx_.tree.Expand(this);
    } else {
      delete drive;
      delete existing;
    }
  }
}

sPropertyPage CPartNode::PropertyPage() {
  sPropertyPage page;
  page.dialogId = 324;
  u64 bytes = part_->GetSizeBytes();
  page.fields.push_back({u"Label:", ColumnText(pcDrive)});
  page.fields.push_back({u"Type:", u"Partition on Dynamic Disk"});
  page.fields.push_back({u"File System:", ColumnText(pcFileSystem)});
  page.fields.push_back({u"Capacity:", Format(u"%s  (%I64d bytes)", {ShortSizeText(bytes), DecU(bytes)})});
  page.fields.push_back({u"First Sector:", ColumnText(pcStartSector)});
  page.fields.push_back({u"Sectors:", ColumnText(pcSectors)});
  AddGptEntryPage(*part_, page);
  return page;
}
