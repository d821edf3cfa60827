#include "app/FoundOverlaps.h"

#include <memory>

#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/scan/Scanner.h"

namespace {

void KeepNewer(sDateTime &newest, const sDateTime &t) {
  if (!t.IsClear() && (newest.IsClear() || t.IsLaterThan(newest))) newest = t;
}

// The newest time a volume's root shows: what was written last, the volume's own
// creation (NTFS keeps it on the root and $Volume), the folders made in it.
sDateTime NewestRootTime(Drive &drive) {
  sDateTime newest;
  if (drive.Open(0) != 0) return newest;
  std::unique_ptr<Folder> root(drive.GetRootFolder());
  if (!root) return newest;
  KeepNewer(newest, root->GetCreated());
  KeepNewer(newest, root->GetModified());
  for (u32 i = 0, n = root->GetFolderCount(false); i < n; ++i) {
    std::unique_ptr<Folder> f(root->GetFolder(i));
    if (!f) continue;
    KeepNewer(newest, f->GetCreated());
    KeepNewer(newest, f->GetModified());
  }
  for (u32 i = 0, n = root->GetFileCount(false); i < n; ++i) {
    std::unique_ptr<File> f(root->GetFile(i));
    if (!f) continue;
    KeepNewer(newest, f->GetCreated());
    KeepNewer(newest, f->GetModified());
  }
  return newest;
}

}  // namespace

std::vector<sFoundOverlap> FindFoundOverlaps(Scanner &scanner) {
  const u32 count = scanner.GetPartitionCount();
  std::vector<sFoundOverlap> out(count);
  std::vector<u64> first(count, 0), end(count, 0);
  for (u32 i = 0; i < count; ++i) {
    u64 start = 0, sectors = 0;
    u8 fs = 0;
    CKString label;
    if (!scanner.GetPartitionPlace(i, start, sectors, fs, label)) continue;
    first[i] = start;
    end[i] = start + sectors;
  }
  for (u32 i = 0; i < count; ++i)
    for (u32 j = 0; j < count; ++j)
      if (i != j && first[i] < end[j] && first[j] < end[i]) out[i].overlaps.push_back(j);

  for (u32 i = 0; i < count; ++i) {
    if (out[i].overlaps.empty()) continue;
    std::unique_ptr<Drive> drive(scanner.GetDrive(i));
    if (drive) out[i].newest = NewestRootTime(*drive);
  }
  // Likelier current: newer than everything it overlaps. Ties (or no times at all) name
  // neither, rather than guess.
  for (u32 i = 0; i < count; ++i) {
    if (out[i].overlaps.empty() || out[i].newest.IsClear()) continue;
    bool newest = true;
    for (u32 j : out[i].overlaps) newest = newest && out[i].newest.IsLaterThan(out[j].newest);
    out[i].likelierCurrent = newest;
  }
  return out;
}
