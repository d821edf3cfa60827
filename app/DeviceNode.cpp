/*
 * Shows one disk device in the tree and the content list, drawing its texts, sort values, icon,
 * menu and property page from the kernel's Device. Populate turns the device's partitions into
 * child nodes, and the quick scan works on those children, filling them in first if needed. The
 * node owns its Device and deletes it after the children. Whether the device counts as a virtual
 * array is decided in one place and steers the naming, the icon and the property page.
 */
#include "app/EnablingTable.h"
#include "app/GptCommands.h"
#include "app/GptPages.h"
#include "app/KernelNodes.h"
#include "app/Operations.h"
#include "app/SizeFormat.h"
#include "app/TreeView.h"
#include "kernel/core/Interfaces.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/DriveInterfaces.h"

namespace {

// Zero gives an empty cell instead of "0".
Text Geometry(u64 value) { return value ? DecU(value) : Text(); }

// Kinds 5 to 8 share one label; a kind not listed, 0 included, gives empty text.
Text ArrayConfiguration(u8 kind) {
  switch (kind) {
    case 1: return u"Simple";
    case 2: return u"Span";
    case 3: return u"Stripe";
    case 4: return u"Mirror";
    case 5:
    case 6:
    case 7:
    case 8: return u"RAID-5";
    default: return Text();
  }
}

// Adapts kernel getters that fill a string argument: f receives an empty CKString, and what it
// leaves there is returned as Text.
template <typename F>
Text Out(F f) {
  CKString s;
  f(s);
  return FromK(s);
}

}  // namespace

CDeviceNode::CDeviceNode(CAppContext &ctx, Device *device) : CFolderNode(nkDevice, ctx), device_(device) {}

CDeviceNode::~CDeviceNode() {
  // The children were made from this device's partitions, so they go before the device.
  DeleteChildren();
  delete device_;
}

// A non-zero array kind is enough by itself, so even a device of hard disk type can count as an
// array.
bool CDeviceNode::IsVirtualArray() {
  u8 type = device_->GetType();
  return type == dtDynamic || type == dtHardRaid || device_->GetArrayKind() != 0;
}

Text CDeviceNode::Name() { return Out([&](CKString &s) { device_->GetName(s); }); }

Text CDeviceNode::TypeText() { return IsVirtualArray() ? u"Virtual Disk Array" : FromK(DeviceTypeName(device_->GetType())); }

Text CDeviceNode::ColumnText(int column) {
  switch (column) {
    case dcName: {
      Text name = Name();
      Text model = Out([&](CKString &s) { device_->GetModel(s); });
      Text size = ShortSizeText(device_->GetSizeBytes());
      Text configuration = ArrayConfiguration(device_->GetArrayKind());
      // Tested before the type switch, because an array may also have one of the types below; a
      // hard disk with an array kind is named here.
      if (IsVirtualArray()) return Format(u"%s  (%s) %s", {name, size, configuration});
      switch (device_->GetType()) {
        case dtHardDisk:
          return Format(u"%s (%s) %s", {model, Out([&](CKString &s) { device_->GetSystemName(s); }), size});
        case dtRemovableDisk:
        case dtCDRom: return model;
        case dtImage: {
          Text text = name;
          if (!model.empty()) text += u" (" + model + u")";
          return text + u" [" + configuration + u"]";
        }
        default: return name;
      }
    }
    case dcType: return TypeText();
    case dcStatus: return device_->HasMedia() ? u"Ready" : u"Not Ready";
    case dcTotalSize: return SizeCell(device_->GetSizeBytes());
    case dcCylinders: return Geometry(device_->GetCylinders());
    case dcHeads: return Geometry(device_->GetHeads());
    case dcSectorsPerTrack: return Geometry(device_->GetSectorsPerTrack());
    case dcBytesPerSector: return Geometry(device_->GetBytesPerSector());
    default: return Text();
  }
}

// Raw values for sorting; columns without a number give 0.
u64 CDeviceNode::ColumnNumber(int column) {
  switch (column) {
    case dcTotalSize: return device_->GetSizeBytes();
    case dcCylinders: return device_->GetCylinders();
    case dcHeads: return device_->GetHeads();
    case dcSectorsPerTrack: return device_->GetSectorsPerTrack();
    case dcBytesPerSector: return device_->GetBytesPerSector();
    default: return 0;
  }
}

// Names and types compare as text without regard to case, and status leaves devices equal. The
// rest compare as numbers, so 900 sorts before 1000, which a text comparison would reverse.
int CDeviceNode::Compare(CNode &other, int column) {
  if (column == dcName || column == dcType) return CompareNoCase(ColumnText(column), other.ColumnText(column));
  if (column == dcStatus) return 0;
  return CompareValues(ColumnNumber(column), other.ColumnNumber(column));
}

int CDeviceNode::ImageIndex() {
  u8 type = device_->GetType();
  // The order of these tests matters: an image with an array kind still gets 18, while a hard disk
  // with one gets 33 and a plain hard disk 16.
  if (type == dtImage) return 18;
  if (type == dtCDRom) return 3;
  if (type == dtFloppyDisk || type == dtRemovableDisk) return 1;
  if (IsVirtualArray()) return 33;
  return 16;
}

void CDeviceNode::ApplyEnabling() {
  // The row comes first, so that the decision on cmdRepairGpt below has the last word.
  ApplyEnablingRow(EnablingRowOf(eEnablingRow::device), ctx_.ui);
  Text tip;
  // RepairGptApplies receives tip by reference, so it has to run before SetTip uses the text.
  RepairGptApplies(this, tip) ? ctx_.ui.Enable(cmdRepairGpt) : ctx_.ui.Disable(cmdRepairGpt);
  ctx_.ui.SetTip(cmdRepairGpt, tip);
}
void CDeviceNode::DisableCommands() { DisableEveryCommand(); }
void CDeviceNode::RestoreCommands() { RestoreCurrentEnabling(); }

void CDeviceNode::AddContextItems(std::vector<sMenuItem> &menu) {
  if (OfferOnlyStopWhileBusy(menu)) return;
  // Insertion is at the top, so this code reads from the bottom of the menu upwards: QuickScan,
  // inserted last, is the first item, and Properties ends up just above Help and its separator.
  InsertSeparator(menu);
  InsertItem(menu, cmdProperties, u"Properties");
  u8 type = device_->GetType();
  // The test is on the type alone; a hard disk that is an array only by its array kind gets no
  // Delete item.
  if (type == dtCDRom || type == dtDynamic || type == dtImage || type == dtHardRaid) {
    InsertSeparator(menu);
    InsertItem(menu, cmdDelete, u"Delete");
  }
  InsertSeparator(menu);
  InsertItem(menu, cmdCreateImage, u"Create Raw Disk Image");
  InsertSeparator(menu);
  InsertItem(menu, cmdOpenScanResults, u"Open Scan Results...");
  InsertItem(menu, cmdSaveScanResults, u"Save Scan Results...");
  InsertSeparator(menu);
  InsertItem(menu, cmdSuperScan, u"SuperScan...");
  InsertItem(menu, cmdQuickScan, u"QuickScan");
}

void CDeviceNode::Populate() {
  CWaitCursor wait(ctx_.port);
  // Removing the old children first lets a repeated call refill the node without duplicates.
  DeleteChildren();
  u32 count = device_->GetPartitionCount(pfAll);
  for (u32 i = 0; i < count; ++i) {
    // The caller owns the returned partition: each path below either deletes it or hands it to a
    // CPartNode.
    Part *part = device_->GetPartition(i, pfAll);
    if (!part) continue;
    // Logical partitions appear below their extended partition.
    if (!part->IsPrimary()) {
      delete part;
      continue;
    }
    // A partition that yields a drive is shown as that drive directly; only the drive is kept.
    if (Drive *drive = part->GetDrive()) {
      delete part;
      AddChildToTree(new CDriveNode(ctx_, drive));
      continue;
    }
    Device *device = part->GetDevice();
    AddChildToTree(new CPartNode(ctx_, part, device));
  }
  SetPopulated(true);
}

// Lists the partition nodes to scan, in tree order. The pointers are borrowed from the tree, so
// they are good only until those nodes are deleted.
std::vector<CPartNode *> CDeviceNode::QuickScanParts() {
  if (!IsPopulated()) Populate();
  std::vector<CPartNode *> parts;
  for (CNode *child : Children()) {
    auto *part = dynamic_cast<CPartNode *>(child);
    if (!part) continue;
    // An extended partition with logical partitions is scanned through them; the
    // extended partition's own scan would replace them by its results.
    if (part->IsExtended() && part->KernelObject()->GetLogicalCount() > 0) {
      // The logical partitions become child nodes only on populating, so an unopened branch is
      // filled here.
      if (!part->IsPopulated()) part->Populate();
      for (CNode *logical : part->Children()) {
        auto *logicalPart = dynamic_cast<CPartNode *>(logical);
        if (logicalPart && logicalPart->AllowsQuickScan()) parts.push_back(logicalPart);
      }
    } else if (part->AllowsQuickScan()) {
      parts.push_back(part);
    }
  }
  return parts;
}

void CDeviceNode::QuickScan() {
  CBusy busy(ctx_.ops);
  // The list is complete before the first scan starts, so the loop does not walk Children() while
  // scans may change it.
  for (CPartNode *part : QuickScanParts()) {
    part->QuickScan();
    // Checked after each partition, so a stop also keeps the remaining ones from starting.
    if (ctx_.ops.IsStopSet()) break;
  }
}

sPropertyPage CDeviceNode::PropertyPage() {
  sPropertyPage page;
  page.dialogId = 312;
  u64 bytes = device_->GetSizeBytes();
  page.fields.push_back({u"Device:", Name()});
  page.fields.push_back({u"Type:", ColumnText(dcType)});
  Text model = Out([&](CKString &s) { device_->GetModel(s); });
  if (IsVirtualArray()) {
    page.fields.push_back({u"System Name:", model, !model.empty()});
    u32 block = device_->GetBlockSize();
    // Half the block size is shown as Kb, so 128 reads as 64 Kb. A value of 1 would round down to
    // 0, and the flag is true only above 1.
    page.fields.push_back({u"Block Size:", Format(u"%d Kb", {DecU(block / 2)}), block > 1});
    page.fields.push_back({u"Configuration:", ArrayConfiguration(device_->GetArrayKind())});
  } else if (device_->GetType() == dtImage) {
    // For an image, the system name goes under Location and the model under System Name, unlike
    // the plain devices below.
    page.fields.push_back({u"Location:", Out([&](CKString &s) { device_->GetSystemName(s); })});
    page.fields.push_back({u"System Name:", model});
    page.fields.push_back({u"Description:", Out([&](CKString &s) { device_->GetDisplayName(s); })});
  } else {
    page.fields.push_back({u"System Name:", model});
    page.fields.push_back({u"OS Device:", Out([&](CKString &s) { device_->GetSystemName(s); })});
    page.fields.push_back({u"BIOS Name:", Name()});
    page.fields.push_back({u"BIOS Serial:", Out([&](CKString &s) { device_->GetSerial(s); })});
    page.fields.push_back({u"BIOS Version:", Out([&](CKString &s) { device_->GetRevision(s); })});
  }
  page.fields.push_back(
      {u"Total Size:", bytes ? Format(u"%s  (%I64d bytes)", {ShortSizeText(bytes), DecU(bytes)}) : Text()});
  // These reuse the list's cell texts, so an unknown geometry value of zero is blank here as well.
  page.fields.push_back({u"Cylinders:", ColumnText(dcCylinders)});
  page.fields.push_back({u"Tracks per Cylinder:", ColumnText(dcHeads)});
  page.fields.push_back({u"Sectors per Track:", ColumnText(dcSectorsPerTrack)});
  page.fields.push_back({u"Bytes Per Sector:", ColumnText(dcBytesPerSector)});
  AddGptDiskPage(*device_, page);
  return page;
}
