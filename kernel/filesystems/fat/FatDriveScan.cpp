// The full drive scan of a FAT volume: after the whole tree is read, every free cluster
// is looked at for the start of a folder that no entry points to any more (a deleted
// folder whose "." and ".." slots survive); each becomes "_c.!!!" under the
// lost-and-found folder, and its contents are read like any folder's.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/ReadAheadWindow.h"
#include "kernel/filesystems/fat/CKDriveFAT.h"
#include "kernel/filesystems/fat/FatSlots.h"

namespace {

constexpr u32 kSector = 512;
constexpr u64 kReadRun = 2048;         // sectors read at once from a run of free clusters
constexpr u64 kProgressEvery = 4096;  // clusters between progress reports

bool StartsFolder(const u8 *sector) {
  static const u8 kDot[12] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x10};
  static const u8 kDotDot[12] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x10};
  return std::equal(kDot, kDot + 12, sector) && std::equal(kDotDot, kDotDot + 12, sector + 32) && sector[64] != 0;
}

}  // namespace

bool CKDriveFAT::FindUnlinkedFolders(CKEntry *found, bool &stopped) {
  CKNotifier &n = CKNotifier::Get();
  const u64 h = g_.highest;
  std::unordered_set<u64> linked;
  for (u32 i = 0; i < EntryCount(); ++i) {
    const CKEntry *e = EntryAt(i);
    if (e->IsFolder()) linked.insert(e->startCluster_);
  }
  const u32 before = EntryCount();
  std::vector<u8> buffer;
  CKEntry *first = nullptr;
  u32 count = 0;
  auto report = [&](u64 at) {
    CKString text = KernelMessage(kMsgDriveScanClusterProgress);
    text.FillD(at - 2);
    text.FillD(h - 1);
    text.FillD(EntryCount() - before);
    return n.Progress(h, at, 0, 0, text) != 0;
  };
  const u64 spc = g_.cluster;
  // Disks are read without the system's read-ahead, so each run read would wait for the
  // disk: the free clusters of the next stretch are asked for ahead of the reads.
  const u64 reach = std::max<u64>(1, ReadAheadWindow::kSectors / std::max<u64>(spc, 1));
  u64 askedUpTo = 2;  // clusters below this have been looked at for read-ahead
  auto askAhead = [&](u64 at) {
    const u64 end = std::min(h + 1, at + reach);
    for (u64 from = std::max(at, askedUpTo); from < end;) {
      while (from < end && !IsClusterFree(from)) ++from;
      u64 to = from;
      while (to < end && IsClusterFree(to)) ++to;
      if (to > from) ReadAhead(ClusterToSector(from), (to - from) * spc);
      from = to;
    }
    askedUpTo = std::max(askedUpTo, end);
  };
  u64 c = 2;
  while (c <= h && !stopped) {
    if (!IsClusterFree(c)) {
      if (c % kProgressEvery == 0 && report(c)) stopped = true;
      ++c;
      continue;
    }
    // A run of free clusters is read in large pieces; only each cluster's first sector
    // is looked at.
    u64 run = 1;
    while (c + run <= h && run * spc < kReadRun && IsClusterFree(c + run)) ++run;
    if (c + reach / 2 >= askedUpTo) askAhead(c);
    // Only what a read delivers is looked at (a cluster whose run read failed is read
    // again alone), so the buffer is not cleared between runs.
    if (buffer.size() < size_t(run * spc * kSector)) buffer.resize(size_t(run * spc * kSector));
    bool whole = ReadSectors(ClusterToSector(c), u32(run * spc), buffer.data()) == kErrSuccess;
    for (u64 k = 0; k < run; ++k) {
      const u64 cluster = c + k;
      const u8 *sector = buffer.data() + k * spc * kSector;
      // After a failed run read, each cluster is read on its own, so one bad sector
      // costs only its cluster.
      if (!whole && ReadSectors(ClusterToSector(cluster), 1, buffer.data() + k * spc * kSector) != kErrSuccess)
        continue;
      if (!StartsFolder(sector) || linked.count(cluster)) continue;
      auto *entry = new CKEntryFAT(this, found, u32(cluster), 255);
      CKString name = CKString(u"_%d.!!!");
      name.FillD(cluster);
      entry->SetName(name.View());
      entry->SetShortName(name.View());
      entry->flags_ = kEntryFolder | kEntryDeleted | kEntryFound;
      entry->size_ = 0;
      ByteView dot(sector, 32);
      entry->created_.FromDos((u32(dot.U16Or(fatslot::kCreatedDate)) << 16) | dot.U16Or(fatslot::kCreatedTime));
      entry->accessed_.FromDos(u32(dot.U16Or(fatslot::kAccessedDate)) << 16);
      entry->modified_.FromDos((u32(dot.U16Or(fatslot::kModifiedDate)) << 16) | dot.U16Or(fatslot::kModifiedTime));
      entry->startCluster_ = cluster;
      AddEntry(entry);
      linked.insert(cluster);
      if (!first) first = entry;
      ++count;
    }
    c += run;
    if (report(c - 1)) stopped = true;
  }
  if (count) found->SetChildren(first, count, count);
  if (!stopped) {
    CKString text = KernelMessage(kMsgDriveScanClusterProgress);
    text.FillD(h - 1);
    text.FillD(h - 1);
    text.FillD(count);
    n.Progress(h, h, 0, 0, text);
  }
  return count != 0;
}

u16 CKDriveFAT::DriveScan(bool mounted) {
  CKNotifier &n = CKNotifier::Get();
  CKString title = KernelMessage(kMsgDriveScanStarted);
  title.FillS(GetDisplayName());
  n.Begin(opDriveScan, title, KernelMessage(kMsgDriveScanPreparing));
  CKEntry *root = EntryAt(0);
  bool stopped = false;
  if (root && g_.valid) {
    root->EnsureRead();
    // The lost-and-found folder stands at index 1, before the root's other children, so
    // the root's children stay one run.
    auto *found = new CKEntryFAT(this, root, CKEntryFAT::kNoSector, 15);
    found->SetName(u"! Lost & Found !");
    found->SetShortName(u"LOST_FND.!!!");
    found->flags_ = kEntryFolder | kEntryDeleted | kEntryFound;
    found->startCluster_ = kNotSet;
    found->SetChildren(nullptr, 0, 0);
    AddEntry(found);
    for (u32 i = EntryCount() - 1; i > 1; --i) {
      entries_.Set(i, entries_.Get(i - 1));
      entries_.Get(i)->SetIndex(i);
    }
    entries_.Set(1, found);
    found->SetIndex(1);
    const u32 children = root->ChildCount(), folders = root->FolderChildCount();
    root->SetChildren(found, children + 1, folders + 1);

    n.Pause();
    root->Enumerate(&stopped, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    n.Resume();
    stopped = stopped || n.PollStop() != 0;
    if (!stopped) {
      n.SetDetail(KernelMessage(kMsgDriveScanSearchingUnlinked));
      FindUnlinkedFolders(found, stopped);
    }
    if (!stopped) {
      n.SetDetail(KernelMessage(kMsgDriveScanAnalyzing));
      root->Enumerate(&stopped, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (found->ChildCount() == 0) {
      CKEntry *next = EntryCount() > 2 && root->ChildCount() > 1 ? EntryAt(2) : nullptr;
      root->SetChildren(next, children, folders);
      RemoveIndexes({1});
    }
  }
  n.End(CKNotifier::CompletionText(kMsgDriveScanEnded, stopped));
  if (stopped) return mounted ? 1 : 3;
  return mounted ? kErrSuccess : kErrFileNotFound;
}
