/*
 * Carries scan results across a rebuild of the tree by way of files. Take must run while the old
 * nodes still exist: it saves each scanned area's results and notes its disk, its range and the
 * shown names. Restore runs on the new nodes and finds the matching record by disk name and start
 * sector, as no old node pointer survives. The files live as long as this object, whose destructor
 * removes their folder.
 */
#include "app/KeptScans.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/FoundResults.h"
#include "app/KernelNodes.h"
#include "app/ScanResultsCommands.h"
#include "app/TreeView.h"
#include "kernel/core/Interfaces.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/scan/Scanner.h"

namespace {

std::string SystemNameOf(CDeviceNode &disk) {
  CKString s;
  disk.KernelObject()->GetSystemName(s);
  return s.ToUtf8();
}

std::vector<CDeviceNode *> Disks(CRootNode &root) {
  std::vector<CDeviceNode *> disks;
  for (CNode *child : root.Children())
    if (auto *disk = dynamic_cast<CDeviceNode *>(child)) disks.push_back(disk);
  return disks;
}

}  // namespace

CKeptScans::~CKeptScans() {
  if (folder_.empty()) return;
  // With an error code remove_all reports a failure instead of throwing, which a destructor must
  // not do.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void CKeptScans::Take(CRootNode &root) {
  for (CDeviceNode *disk : Disks(root)) {
    std::vector<CPartNode *> parts;
    CollectScannedParts(*disk, parts);
    for (CPartNode *part : parts) {
      // The folder is made once, when the first scanned area turns up. TMPDIR counts only as an
      // absolute path, and mkdtemp writes the final name into pattern, so folder_ is set only
      // after it succeeds.
      if (folder_.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/tarnwell-scans-XXXXXX";
        if (!mkdtemp(pattern.data())) return;  // the tree is rebuilt without them, as before
        folder_ = pattern;
      }
      u8 kind = 0, fileSystems = 0;
      u32 unallocated = 0, low = 0, high = 0, bad = 0;
      sKept k;
      part->ScanResults()->GetOptions(kind, unallocated, k.start, k.sectors, fileSystems, low, high, bad);
      k.disk = SystemNameOf(*disk);
      for (CNode *child : part->Children())
        if (auto *found = dynamic_cast<CFoundDriveNode *>(child))
          k.names.push_back({found->KernelObject()->GetStartSector(), found->ShownName()});
      // The count of kept records numbers the file; after a failed save the next one reuses the
      // number.
      k.file = folder_ + "/" + std::to_string(kept_.size()) + ".scn";
      if (!k.disk.empty() && SaveFoundResults(*part->ScanResults(), k.file)) kept_.push_back(k);
    }
  }
}

void CKeptScans::Restore(CRootNode &root) {
  if (kept_.empty()) return;
  for (CDeviceNode *disk : Disks(root)) {
    const std::string name = SystemNameOf(*disk);
    bool shown = false;
    for (CPartNode *part : disk->QuickScanParts()) {
      const u64 start = part->KernelObject()->GetStartSector();
      for (const sKept &k : kept_) {
        // The start is compared first so that the subtraction cannot wrap. An area of 500 sectors
        // from 1000 takes parts starting at 1000 to 1499, so one record can serve several free
        // areas left by a write.
        if (k.disk != name || start < k.start || start - k.start >= k.sectors) continue;
        std::unique_ptr<Scanner> scan(disk->KernelObject()->CreateScanner());
        if (!scan || LoadFoundResults(*scan, k.file) != eFoundResultsLoad::loaded) continue;
        // The node owns the scanner from here on, which is why each part loads its own from the
        // file.
        part->ShowScanResults(scan.release());
        for (CNode *child : part->Children()) {
          auto *found = dynamic_cast<CFoundDriveNode *>(child);
          if (!found) continue;
          for (const sKept::sName &n : k.names)
            if (n.start == found->KernelObject()->GetStartSector()) found->KeepName(n.name);
          ctx_.tree.Update(found);
        }
        shown = true;
        // The first record that loads is the one shown; one that fails to load lets the next be
        // tried.
        break;
      }
    }
    if (shown) ctx_.tree.Update(disk);
  }
}
