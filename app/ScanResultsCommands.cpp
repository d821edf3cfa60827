#include "app/ScanResultsCommands.h"

#include <memory>
#include <new>
#include <vector>

#include "app/FoundResults.h"
#include "app/KernelNodes.h"
#include "app/LogView.h"
#include "app/Operations.h"
#include "app/SuperScanCommand.h"
#include "app/SuperScanNode.h"
#include "app/TreeView.h"
#include "kernel/core/Interfaces.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/scan/Scanner.h"

namespace {

constexpr const char16_t *kExtension = u"scn";

enum class eTarget { none, root, disk, superScan };

struct sTarget {
  eTarget kind = eTarget::none;
  CNodeRef node;  // the disk's node (or the SuperScan result's)
  Text baseName;
};

Text ModelOrDisplayName(Device &device) {
  CKString s;
  device.GetModel(s);
  if (s.IsEmpty()) device.GetDisplayName(s);
  return FromK(s);
}

// What a command on this node works on. Saving walks up from any node; opening takes
// only the root, a disk or a SuperScan result.
sTarget TargetOf(CNode &node, bool walkUp) {
  sTarget t;
  if (node.Kind() == nkRoot) {
    t.kind = eTarget::root;
    return t;
  }
  for (CNode *n = &node; n; n = walkUp ? n->Parent() : nullptr) {
    if (n->Kind() == nkDevice) {
      auto *disk = static_cast<CDeviceNode *>(n);
      t.kind = eTarget::disk;
      t.node = CNodeRef(n);
      t.baseName = n == &node ? ModelOrDisplayName(*disk->KernelObject()) : n->ColumnText(0);
      return t;
    }
    if (n->Kind() == nkSuperScan) {
      t.kind = eTarget::superScan;
      t.node = CNodeRef(n);
      const Text name = n->ColumnText(0);
      t.baseName = name.empty() ? Text(u"Super") : Format(u"%s Super", {name});
      return t;
    }
  }
  return t;
}

sFileDialog ResultsDialog(const Text &title, const Text &initialName, bool saving) {
  sFileDialog d;
  d.title = title;
  d.initialName = initialName;
  d.filterDescription = Format(u"%s (*.%s)", {u"Scan Results", kExtension});
  d.filterPattern = Text(u"*.") + kExtension;
  d.defaultExtension = kExtension;
  d.askOverwrite = saving;
  return d;
}

void GuardKernel(CAppContext &ctx, const char16_t *what, const std::function<void()> &body) {
  try {
    body();
  } catch (const std::bad_alloc &) {
    ctx.log.LogError(Format(u"Not enough memory while %s", {what}));
  } catch (...) {
    ctx.log.LogError(Format(u"Unknown exception from Kernel while %s", {what}));
  }
}

// Decides the target under the command lock (reading a disk's model is a kernel call).
bool DecideTarget(CAppContext &ctx, const CNodeRef &ref, bool walkUp, sTarget &out) {
  COperationScope scope(ctx.ops, true);
  if (!scope.Taken()) return false;
  CNode *live = ref.Resolve();
  if (!live) return false;
  bool ok = false;
  GuardKernel(ctx, walkUp ? u"saving scan results" : u"loading scan results", [&] {
    out = TargetOf(*live, walkUp);
    ok = true;
  });
  return ok;
}

void TellChooseDisk(CAppContext &ctx, const Text &text) {
  sMessageBox box{text, u"Tarnwell", eButtons::ok, eIcon::warning, false};
  ctx.prompter.MessageBox(box);
}

// The scan a disk's results file keeps after a QuickScan. The free areas are scanned
// one by one; their results fit in one file only when they are one scan's (the areas
// an opened file was shown in all hold that file's results). null with none, and
// ambiguous set when there are several.
Scanner *QuickScanToSave(CDeviceNode &disk, bool &ambiguous) {
  ambiguous = false;
  std::vector<CPartNode *> parts;
  CollectScannedParts(disk, parts);
  if (parts.empty()) return nullptr;
  Scanner *first = parts.front()->ScanResults();
  u8 kind = 0, fs = 0;
  u32 unallocated = 0, lo = 0, hi = 0, bad = 0;
  u64 start = 0, count = 0;
  first->GetOptions(kind, unallocated, start, count, fs, lo, hi, bad);
  for (CPartNode *part : parts) {
    u64 otherStart = 0, otherCount = 0;
    part->ScanResults()->GetOptions(kind, unallocated, otherStart, otherCount, fs, lo, hi, bad);
    if (otherStart != start || otherCount != count) ambiguous = true;
  }
  return first;
}

// A SuperScan's whole scanner state; for a disk after a QuickScan the scanner's results
// (the found partitions are in the scanner, not in the disk's drives), as the command
// line saves them, else the states of the disk's drives.
void Save(CAppContext &ctx, const sTarget &target, CNode &node, const std::string &file) {
  ctx.log.LogInformation(u"Saving scan results ... ");
  const CKString path = CKString::FromUtf8(file);
  const bool superScan = target.kind == eTarget::superScan;
  bool saved = false;
  if (superScan) {
    saved = static_cast<CSuperScanNode &>(node).KernelObject()->SaveResults(path) != 0;
  } else {
    auto &disk = static_cast<CDeviceNode &>(node);
    bool ambiguous = false;
    Scanner *scan = QuickScanToSave(disk, ambiguous);
    if (ambiguous) {
      ctx.log.LogError(u"Unable to save scan results: several free areas of this disk were scanned one by one, "
                       u"and one file keeps the results of one scan");
      return;
    }
    saved = scan ? SaveFoundResults(*scan, file) : disk.KernelObject()->SaveState(path) != 0;
  }
  if (saved)
    ctx.log.LogInformation(u"Scan results successfully saved to '" + T(file) + u"'");
  else
    ctx.log.LogError(superScan ? u"Unable to save SuperScan results" : u"Unable to save scan results");
}

// Tells of each found partition with a boot sector that no free area of the disk holds
// (and that is not a present partition), since none of the nodes shows it.
void TellUnshown(CAppContext &ctx, Scanner &scan, const std::vector<CPartNode *> &parts) {
  for (u32 i = 0; i < scan.GetPartitionCount(); ++i) {
    u64 start = 0, sectors = 0;
    u8 fs = 0, quality = 0;
    CKString label;
    if (!scan.GetPartitionPlace(i, start, sectors, fs, label)) continue;
    if (!(scan.GetPartitionInfo(i, quality) & (kEvidencePrimary | kEvidenceCopy))) continue;
    bool inside = false;
    for (CPartNode *part : parts) {
      const u64 first = part->KernelObject()->GetStartSector();
      inside = inside || (start >= first && start - first < part->KernelObject()->GetSectorCount());
    }
    if (inside) continue;
    std::unique_ptr<Drive> existing(scan.GetExistingDrive(i));
    if (existing) continue;
    ctx.log.LogWarning(Format(u"Found partition %d (sector %s) lies outside the free areas of this disk and is not shown",
                              {DecU(i), DecU(start)}));
  }
}

// A QuickScan results file (the command line's, or the window's own) shown in the free
// areas of the disk, each with its own copy of the results.
void OpenQuickScan(CAppContext &ctx, CDeviceNode &disk, std::unique_ptr<Scanner> scan, const std::string &file) {
  if (LoadFoundResults(*scan, file) != eFoundResultsLoad::loaded) {
    ctx.log.LogError(u"Unable to load device scan results");
    return;
  }
  const std::vector<CPartNode *> parts = disk.QuickScanParts();
  TellUnshown(ctx, *scan, parts);
  for (CPartNode *part : parts) {
    std::unique_ptr<Scanner> copy;
    if (scan) {
      copy = std::move(scan);
    } else {
      copy.reset(disk.KernelObject()->CreateScanner());
      if (!copy || LoadFoundResults(*copy, file) != eFoundResultsLoad::loaded) {
        ctx.log.LogError(u"Unable to load device scan results");
        return;
      }
    }
    part->ShowScanResults(copy.release());
  }
  ctx.log.LogInformation(u"Scan results successfully loaded from '" + T(file) + u"'");
  ctx.tree.Update(&disk);
  disk.ShowContents();
}

void OpenDisk(CAppContext &ctx, CDeviceNode &disk, const std::string &file) {
  Device &device = *disk.KernelObject();
  const CKString path = CKString::FromUtf8(file);
  sDateTime saved;
  CKString savedName;
  u64 savedBytes = 0;
  u32 superScan = 0;
  const bool peeked = device.PeekState(path, saved, savedName, savedBytes, superScan) != 0;
  if (!peeked) {
    ctx.log.LogError(u"Unable to load device scan information");
    return;
  }
  // A scanner's file: a QuickScan's is shown in the disk's free areas, a SuperScan's
  // becomes a result node of its own.
  std::unique_ptr<Scanner> scan;
  if (superScan) {
    scan.reset(device.CreateScanner());
    sFoundResultsHead head;
    if (!scan || !PeekFoundResults(*scan, file, head)) {
      ctx.log.LogError(u"Unable to load SuperScan information");
      return;
    }
    if (!head.IsQuickScan()) {
      OpenSuperScanResultsOnDisk(ctx, disk, file, savedBytes);
      return;
    }
  }
  if (savedBytes != device.GetSizeBytes() && !ConfirmOtherDeviceSize(ctx)) return;
  ctx.log.LogInformation(u"Loading scan results ... ");
  if (scan) {
    OpenQuickScan(ctx, disk, std::move(scan), file);
    return;
  }
  // The loaded states replace what the drives below hold: their nodes go first and are
  // built again on the loaded drives, failed load or not.
  disk.DeleteChildren();
  disk.SetPopulated(false);
  const bool loaded = device.LoadState(path) != 0;
  disk.Populate();
  if (!loaded) {
    ctx.log.LogError(u"Unable to load device scan results");
    return;
  }
  ctx.log.LogInformation(u"Scan results successfully loaded from '" + T(file) + u"'");
  ctx.tree.Update(&disk);
  disk.ShowContents();
}

}  // namespace

void CollectScannedParts(CNode &node, std::vector<CPartNode *> &out) {
  for (CNode *child : node.Children()) {
    auto *part = dynamic_cast<CPartNode *>(child);
    if (!part) continue;
    if (part->ScanResults()) out.push_back(part);
    else CollectScannedParts(*part, out);
  }
}

void SaveScanResultsCommand(CAppContext &ctx, CNode *current) {
  if (!current) return;
  CNodeRef ref(current);
  ctx.ops.StartWorker([&ctx, ref] {
    sTarget target;
    if (!DecideTarget(ctx, ref, true, target)) return;
    switch (target.kind) {
      case eTarget::root: TellChooseDisk(ctx, u"Please choose a disk to save scan results for."); return;
      case eTarget::none: ctx.log.LogError(u"Object to save scan results for is not defined"); return;
      case eTarget::superScan:
      case eTarget::disk: break;
    }
    const std::string file = ctx.chooser.SaveFile(
        ResultsDialog(u"Save Scan Results", Format(u"%s Scan Results.scn", {target.baseName}), true));
    if (file.empty()) return;
    COperationScope scope(ctx.ops, true);
    if (!scope.Taken()) return;
    CNode *node = target.node.Resolve();
    if (!node) {
      ctx.log.LogError(u"Object to save scan results for is not defined");
      return;
    }
    GuardKernel(ctx, u"saving scan results", [&] { Save(ctx, target, *node, file); });
  });
}

void OpenScanResultsCommand(CAppContext &ctx, CNode *current) {
  if (!current) return;
  CNodeRef ref(current);
  ctx.ops.StartWorker([&ctx, ref] {
    sTarget target;
    if (!DecideTarget(ctx, ref, false, target)) return;
    switch (target.kind) {
      case eTarget::root: TellChooseDisk(ctx, u"Please choose a disk to load scan results for."); return;
      case eTarget::none: ctx.log.LogError(u"Object to load scan results for is not defined"); return;
      case eTarget::superScan:
      case eTarget::disk: break;
    }
    const std::string file = ctx.chooser.OpenFile(
        ResultsDialog(u"Open Scan Results", Format(u"%s Scan Results.%s", {target.baseName, kExtension}), false));
    if (file.empty()) return;
    COperationScope scope(ctx.ops, true);
    if (!scope.Taken()) return;
    CNode *node = target.node.Resolve();
    if (!node) {
      ctx.log.LogError(u"Object to load scan results for is not defined");
      return;
    }
    GuardKernel(ctx, u"loading scan results", [&] {
      if (target.kind == eTarget::superScan) LoadSuperScanResults(ctx, *static_cast<CSuperScanNode *>(node), file);
      else OpenDisk(ctx, *static_cast<CDeviceNode *>(node), file);
    });
  });
}
