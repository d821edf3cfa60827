#include "kernel/filesystems/ntfs/NtfsTree.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "kernel/core/AlignedBytes.h"
#include "kernel/filesystems/CKCompactName.h"
#include "kernel/filesystems/ntfs/NtfsFolderIndex.h"

namespace {

constexpr u32 kRootRecord = 5;
constexpr u64 kScanBlock = 1u << 20;

// Freeing a record raises its sequence number (skipping 0).
u16 NextSequence(u16 s) { return s == 0xFFFF ? 1 : u16(s + 1); }

}  // namespace

bool ListFolderItems(NtfsVolume &volume, u32 folderRecord, std::vector<sNtfsItem> &out) {
  sNtfsRecord folder;
  if (volume.OpenRecord(folderRecord, kOpenStrict, folder)) return false;
  if (!folder.At(folder.indexRoot)) return false;
  return WalkFolderIndex(volume, folder, [&](const sIndexEntry &e) {
    u32 record = u32(e.reference);
    if (record == kRootRecord) return true;  // the root's own "." entry, or a damaged link back to it
    if (e.key.size() > 65 && e.key.U8Or(65) == 2) return true;  // DOS-only duplicate of a long name
    sNtfsItem item;
    item.record = record;
    ApplyFileName(e.key, record, item);
    if (!item.hasLong && !item.hasShort) return true;
    if (record < 14) item.flags |= kNtfsMetadata;
    // The parent is the folder being listed, not what the key says.
    item.flags &= ~kNtfsParentIsRecord;
    item.parentRecord = folderRecord;
    out.push_back(std::move(item));
    return true;
  });
}

sNtfsItem RootItem(NtfsVolume &volume) {
  sNtfsRecord r;
  sNtfsItem item;
  if (volume.OpenRecord(kRootRecord, 0, r) == 0 && ItemFromRecord(r, item)) {
    item.longName.clear();
    item.shortName.clear();
    item.flags |= kNtfsFolder;
    item.flags &= ~kNtfsParentIsRecord;
    return item;
  }
  item = sNtfsItem{};
  item.record = kRootRecord;
  item.flags = 0x16 | kNtfsMetadata;
  item.startCluster = u64(-5);
  return item;
}

namespace {

struct Builder {
  NtfsVolume &volume;
  sNtfsTree &tree;
  std::vector<i32> parent;  // per item, before sorting; -2 unresolved
  std::unordered_map<u32, u32> byRecord;  // record number -> item index

  u32 Add(sNtfsItem &&item, i32 parentIndex) {
    u32 index = u32(tree.items.size());
    if (item.record >= 0) byRecord.emplace(u32(item.record), index);
    tree.items.push_back(std::move(item));
    parent.push_back(parentIndex);
    return index;
  }

  // The parent item of an item with a record parent reference, or -1 when none fits.
  i32 ResolveParent(const sNtfsItem &child) {
    u32 p = child.parentRecord;
    if (p <= kRootRecord) return 0;
    auto it = byRecord.find(p);
    if (it == byRecord.end()) return -1;
    const sNtfsItem &candidate = tree.items[it->second];
    if (!candidate.IsFolder()) return -1;
    u16 want = child.parentSequence;
    // A reference with sequence 0 carries no check.
    bool same = want == 0 || want == candidate.sequence ||
                (candidate.IsDeleted() && NextSequence(want) == candidate.sequence);
    return same ? i32(it->second) : -1;
  }
};

}  // namespace

void ScanVolume(NtfsVolume &volume, const sNtfsScanReport &report, sNtfsTree &tree,
                std::vector<sNtfsItem> *foundElsewhere) {
  tree = sNtfsTree{};
  Builder b{volume, tree, {}, {}};
  b.Add(RootItem(volume), -1);
  b.Add(PlaceholderItem(1, true), 0);
  const u32 recordSize = volume.Geometry().recordSize;
  u64 records = volume.RecordCount();
  u64 files = 0, folders = 0;
  auto count = [&](const sNtfsItem &i) { (i.IsFolder() ? folders : files)++; };

  for (u32 n = 0; n < 5 && n < records; ++n) {
    sNtfsRecord r;
    if (volume.OpenRecord(n, kOpenFirstPieces, r)) continue;
    if (!r.At(r.standardInformation) || !r.At(r.longName >= 0 ? r.longName : r.shortName) || !r.At(r.data)) continue;
    sNtfsItem item;
    if (!ItemFromRecord(r, item)) continue;
    item.flags &= ~kNtfsParentIsRecord;
    count(item);
    b.Add(std::move(item), 0);
    if (report.progress && report.progress(n, records, files, folders)) tree.stopped = true;
  }

  // The rest of the MFT in large blocks, each record checked in place.
  const sNtfsStream *mft = volume.MftStream();
  AlignedBytes block;
  std::vector<u32> unresolved;
  u64 first = 6;
  u64 perBlock = std::max<u64>(1, kScanBlock / recordSize);
  for (u64 base = first; mft && base < records && !tree.stopped; base += perBlock) {
    u64 n = std::min<u64>(perBlock, records - base);
    if (!block.Assign(size_t(n * recordSize))) break;
    // A read error leaves zeros, which fail the signature check: those records are skipped.
    volume.ReadStream(*mft, base * recordSize, n * recordSize, block.data());
    for (u64 k = 0; k < n; ++k) {
      u32 number = u32(base + k);
      u8 *raw = block.data() + k * recordSize;
      sRecordCheck check = CheckRecord(raw, recordSize);
      if (!check.readable || !check.typeBits) continue;
      sNtfsRecord r;
      sNtfsItem item;
      if (volume.OpenCheckedRecord(number, raw, check, 0, r) || r.attributes.empty()) continue;
      if (!ItemFromRecord(r, item)) continue;
      count(item);
      i32 p = -2;
      if (item.parentRecord <= kRootRecord) p = 0;
      else if (item.parentRecord < number) p = b.ResolveParent(item);
      u32 index = b.Add(std::move(item), p);
      if (p == -2) unresolved.push_back(index);
      if (report.progress && report.progress(number, records, files, folders)) {
        tree.stopped = true;
        break;
      }
    }
  }

  if (foundElsewhere) {
    u32 synthetic = kSyntheticRecordBase;
    for (sNtfsItem &item : *foundElsewhere) {
      if (item.record < 0 || b.byRecord.count(u32(item.record))) item.record = synthetic++;
      count(item);
      i32 p = item.parentRecord <= kRootRecord ? 0 : -2;
      u32 index = b.Add(std::move(item), p);
      if (b.parent[index] == -2) unresolved.push_back(index);
    }
    foundElsewhere->clear();
  }

  // Forward references: parents with higher record numbers than their children.
  for (u32 index : unresolved) b.parent[index] = b.ResolveParent(tree.items[index]);

  // Children whose parent is missing go to a placeholder for that parent record.
  std::unordered_map<u32, u32> placeholders;
  size_t real = tree.items.size();
  for (size_t i = 2; i < real; ++i) {
    if (b.parent[i] != -1) continue;
    u32 missing = tree.items[i].parentRecord;
    auto it = placeholders.find(missing);
    if (it == placeholders.end()) {
      u32 index = b.Add(PlaceholderItem(missing, false), 1);
      it = placeholders.emplace(missing, index).first;
    }
    b.parent[i] = i32(it->second);
  }

  // Cycles of parent links (damaged records): every member goes under lost-and-found.
  std::vector<u8> state(tree.items.size(), 0);  // 0 new, 1 on the current path, 2 done
  state[0] = state[1] = 2;
  std::vector<u32> path;
  for (size_t start = 2; start < tree.items.size(); ++start) {
    path.clear();
    u32 at = u32(start);
    while (state[at] == 0) {
      state[at] = 1;
      path.push_back(at);
      at = u32(b.parent[at]);
    }
    if (state[at] == 1) {
      // at is on the current path: the members from at onwards form the cycle.
      auto from = std::find(path.begin(), path.end(), at);
      for (auto it = from; it != path.end(); ++it) b.parent[*it] = 1;
    }
    for (u32 p : path) state[p] = 2;
  }

  // Order: root, lost-and-found, then every other item grouped by parent; within a
  // group folders first, then by name, live before deleted, then record number.
  std::vector<u32> order(tree.items.size());
  for (u32 i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin() + 2, order.end(), [&](u32 x, u32 y) {
    const sNtfsItem &a = tree.items[x], &c = tree.items[y];
    if (b.parent[x] != b.parent[y]) return b.parent[x] < b.parent[y];
    if (a.IsFolder() != c.IsFolder()) return a.IsFolder();
    int byName = CompareKernelNames(a.longName, c.longName);
    if (byName) return byName < 0;
    if (a.IsDeleted() != c.IsDeleted()) return !a.IsDeleted();
    return a.record < c.record;
  });
  std::vector<u32> newIndex(order.size());
  for (u32 i = 0; i < order.size(); ++i) newIndex[order[i]] = i;
  bool keepLostAndFound = false;
  for (size_t i = 2; i < order.size(); ++i)
    if (b.parent[i] == 1) keepLostAndFound = true;

  sNtfsTree out;
  out.stopped = tree.stopped;
  // Without lost items the lost-and-found folder goes, and every index after it moves down.
  auto finalIndex = [&](u32 oldIndex) -> u32 {
    u32 i = newIndex[oldIndex];
    return (!keepLostAndFound && i > 1) ? i - 1 : i;
  };
  size_t total = order.size() - (keepLostAndFound ? 0 : 1);
  out.items.reserve(total);
  out.parent.assign(total, -1);
  out.firstChild.assign(total, 0);
  out.childCount.assign(total, 0);
  out.folderCount.assign(total, 0);
  for (u32 i = 0; i < order.size(); ++i) {
    u32 old = order[i];
    if (old == 1 && !keepLostAndFound) continue;
    out.items.push_back(std::move(tree.items[old]));
  }
  for (u32 old = 0; old < order.size(); ++old) {
    if (old == 1 && !keepLostAndFound) continue;
    u32 me = finalIndex(old);
    sNtfsItem &item = out.items[me];
    if (old == 0) continue;
    u32 p = finalIndex(u32(b.parent[old]));
    out.parent[me] = i32(p);
    if (out.childCount[p] == 0 || me < out.firstChild[p]) out.firstChild[p] = me;
    out.childCount[p]++;
    if (item.IsFolder()) out.folderCount[p]++;
    item.flags &= ~kNtfsParentIsRecord;
  }
  tree = std::move(out);
}
