/*
 * Runs a new SuperScan or resumes a stopped one, and loads saved SuperScan results into an
 * existing result node or a new one. The command works on a worker under the command lock, while
 * the load functions expect their caller to hold that lock already. A new scanner stays in a
 * unique_ptr until it has scanned or loaded; its run summary is then read and a result node under
 * the root takes it over.
 */
#include "app/SuperScanCommand.h"

#include <memory>
#include <new>

#include "app/KernelNodes.h"
#include "app/LogView.h"
#include "app/Operations.h"
#include "app/SuperScanNode.h"
#include "app/TreeView.h"
#include "kernel/core/Interfaces.h"
#include "kernel/scan/Scanner.h"

namespace {

Text DisplayName(Device &device) {
  CKString s;
  device.GetDisplayName(s);
  return FromK(s);
}

CDeviceNode *DeviceAbove(CNode *node) {
  for (CNode *n = node; n; n = n->Parent())
    if (n->Kind() == nkDevice) return static_cast<CDeviceNode *>(n);
  return nullptr;
}

// Nothing is added to the tree before the scan returns, so each early return leaves the tree
// unchanged and the unique_ptrs free what was opened.
void NewSuperScan(CAppContext &ctx, CNode &current) {
  CRootNode *root = ctx.tree.RootNode();
  Devices *devices = root ? root->KernelDevices() : nullptr;
  if (!devices) return;
  CSuperScanOptionsDialog dialog;
  dialog.Open(*devices, ScanContextOf(&current));
  if (!ctx.prompter.SuperScanOptionsDialog(dialog)) return;
  const sSuperScanChoices &choices = SuperScanChoices();
  // A negative choice means no device; it is tested before the cast, since u32(-1) would ask for
  // device 4294967295.
  std::unique_ptr<Device> device(choices.device >= 0 ? devices->GetDevice(u32(choices.device)) : nullptr);
  if (!device) {
    ctx.log.LogWarning(u"Device is not defined");
    return;
  }
  if (!device->HasMedia()) {
    ctx.log.LogWarning(u"Device is not ready");
    return;
  }
  std::unique_ptr<Scanner> scanner(device->CreateScanner());
  if (!scanner) {
    ctx.log.LogWarning(u"Scanner is not defined");
    return;
  }
  // No file types: the window's SuperScan looks for partitions only; unreadable
  // sectors are passed over as runs rather than asked about one by one.
  scanner->SetOptions(skSuperScan, 0, choices.start, choices.count, choices.fileSystems, 0, 0, 1);
  u8 flags = 0;
  {
    CViewsDisabled views(ctx.ops);
    flags = scanner->Scan();
  }
  sSuperScanRun run = CSuperScanNode::RunOf(*scanner);
  // The flags Scan returned decide whether the run counts as stopped, replacing what RunOf read;
  // the node offers Resume on this value.
  run.stopped = (flags & kScanStopped) != 0;
  auto *node = new CSuperScanNode(ctx, scanner.release(), SuperScanDeviceText(*device), run);
  root->AddChildToTree(node);
  ctx.tree.Select(node);
  ctx.tree.Update(node);
}

}  // namespace

sScanContext ScanContextOf(CNode *node) {
  sScanContext context;
  if (!node) return context;
  if (node->Kind() == nkDevice) {
    context.kind = sScanContext::eKind::device;
    context.deviceName = DisplayName(*static_cast<CDeviceNode *>(node)->KernelObject());
    return context;
  }
  // The nearest partition wins, so a node inside a partition gives that partition. A drive
  // directly under a device climbs past the device to the root without meeting one and keeps the
  // default context.
  for (CNode *n = node; n; n = n->Parent()) {
    if (n->Kind() != nkPartition) continue;
    CDeviceNode *disk = DeviceAbove(n);
    if (!disk) return context;
    Part &part = *static_cast<CPartNode *>(n)->KernelObject();
    context.kind = sScanContext::eKind::partition;
    context.deviceName = DisplayName(*disk->KernelObject());
    context.primary = part.IsPrimary() != 0;
    context.relativeStart = part.GetRelativeStart();
    context.tableSector = part.GetTableSector();
    return context;
  }
  return context;
}

void SuperScanCommand(CAppContext &ctx, CNode *current) {
  if (!current || ctx.ops.IsBusy()) return;
  // The raw pointer is not used on the worker: the node may be deleted before the lock is taken,
  // so the reference is resolved only under it.
  CNodeRef ref(current);
  ctx.ops.StartWorker([&ctx, ref] {
    COperationScope scope(ctx.ops, true);
    if (!scope.Taken()) return;
    CNode *node = ref.Resolve();
    if (!node) return;
    try {
      node->DisableCommands();
      // SuperScan on a result node starts no new scan; it continues that node's own scan, or does
      // nothing when the scan completed.
      if (node->Kind() == nkSuperScan) {
        auto *result = static_cast<CSuperScanNode *>(node);
        // Only a stopped scan has anything left to do.
        if (result->IsStopped()) result->Resume();
      } else {
        NewSuperScan(ctx, *node);
      }
      node->RestoreCommands();
    } catch (const std::bad_alloc &) {
      ctx.log.LogError(u"Not enough memory while running SuperScan");
    } catch (...) {
      ctx.log.LogError(u"Unknown exception from Kernel while running SuperScan");
    }
  });
}

namespace {

// Asks whether the scanner can read the file's description; the values land in locals and are
// dropped, as callers need only the answer.
bool PeekSuperScan(Scanner &scanner, const CKString &path) {
  CKString name;
  u8 kind = 0, fileSystems = 0;
  u32 unallocated = 0, low = 0, high = 0;
  sDateTime started, ended;
  u64 start = 0, count = 0, passed = 0;
  if (!scanner.PeekResults(path, name, kind, unallocated, started, ended, fileSystems, low, high, start, count,
                           passed))
    return false;
  return true;
}

}  // namespace

void LoadSuperScanResults(CAppContext &ctx, CSuperScanNode &node, const std::string &file) {
  const CKString path = CKString::FromUtf8(file);
  Scanner &scanner = *node.KernelObject();
  // An unreadable file is refused here, while the node still has its children and results.
  if (!PeekSuperScan(scanner, path)) {
    ctx.log.LogError(u"Unable to load SuperScan information");
    return;
  }
  ctx.log.LogInformation(u"Loading scan results ... ");
  // The found drives below are the scanner's: they go before its results are replaced.
  node.DeleteChildren();
  node.SetPopulated(false);
  const bool loaded = scanner.LoadResults(path) != 0;
  if (loaded) node.SetRun(CSuperScanNode::RunOf(scanner));
  // Runs after a failed load too, because the children are already gone; the node then keeps its
  // former run summary.
  node.Populate();
  ctx.tree.Update(&node);
  if (!loaded) {
    ctx.log.LogError(u"Unable to load SuperScan results");
    return;
  }
  ctx.log.LogInformation(u"Scan results successfully loaded from '" + T(file) + u"'");
  node.ShowContents();
}

bool ConfirmOtherDeviceSize(CAppContext &ctx) {
  sMessageBox box{u"Device information in BIOS (size, model or serial) does not match saved device information.\n"
                  u"Probably you've chosen not a proper device (hard disk) to load scan results for.\n"
                  u"Are you sure you want to open scan results for the selected device?",
                  u"Tarnwell", eButtons::yesNo, eIcon::warning, true};
  return ctx.prompter.MessageBox(box) == baYes;
}

void OpenSuperScanResultsOnDisk(CAppContext &ctx, CDeviceNode &disk, const std::string &file, u64 savedBytes) {
  Device &device = *disk.KernelObject();
  const CKString path = CKString::FromUtf8(file);
  std::unique_ptr<Scanner> scanner(device.CreateScanner());
  if (!scanner) {
    ctx.log.LogWarning(u"Scanner is not defined");
    return;
  }
  if (!PeekSuperScan(*scanner, path)) {
    ctx.log.LogError(u"Unable to load SuperScan information");
    return;
  }
  // Equal sizes ask nothing. OpenDisk returns right after calling this function, before its own
  // size question, so the user is asked at most once.
  if (savedBytes != device.GetSizeBytes() && !ConfirmOtherDeviceSize(ctx)) return;
  ctx.log.LogInformation(u"Loading scan results ... ");
  if (!scanner->LoadResults(path)) {
    ctx.log.LogError(u"Unable to load SuperScan results");
    return;
  }
  CRootNode *root = ctx.tree.RootNode();
  if (!root) return;
  // Read before release() below: afterwards scanner is empty and could not be dereferenced.
  const sSuperScanRun run = CSuperScanNode::RunOf(*scanner);
  auto *node = new CSuperScanNode(ctx, scanner.release(), SuperScanDeviceText(device), run);
  root->AddChildToTree(node);
  ctx.log.LogInformation(u"Scan results successfully loaded from '" + T(file) + u"'");
  ctx.tree.Update(node);
}
