// The full scan of a UDF drive: every block of the partition is looked at for file
// entries that no folder of the tree points to; found folders take back the found
// entries their identifiers name, and what stays without parent goes to the
// lost-and-found folder.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/udf/CKDriveUDF.h"
#include "kernel/filesystems/udf/UdfLayout.h"

namespace {

constexpr u32 kScanChunk = 64;          // blocks read at once
constexpr u32 kProgressEvery = 4096;    // blocks between progress reports
constexpr size_t kMaxFound = 1u << 22;  // found entries kept at most
constexpr u32 kLostFlags = kEntryFound | kEntryDeleted | kEntryFolder;

struct sFound {
  sUdfFileEntry fe;
  sUdfIdentifier id;
  bool named = false;
  i64 parent = -1;  // index into the found list; -2 the lost-and-found folder
  u32 children = 0;
  CKEntryUDF *entry = nullptr;
};

// File entries that are the volume's own: a stream directory (reached from its file's
// entry, never from a folder), the virtual allocation table, the metadata file, its
// mirror and its bitmap. None of them is a lost file.
bool IsSystemFile(u8 fileType) {
  return fileType == udf::icb::kTypeStreamDirectory || fileType == udf::vat::kFileType ||
         (fileType >= udf::icb::kTypeMetadataFile && fileType <= udf::icb::kTypeMetadataBitmap);
}

// "Unknown_0000ABCD.XXX", or without the prefix for the short name.
CKString UnknownName(u32 block, bool withPrefix) {
  CKString hex(u"%x");
  hex.FillX(block, 8);
  hex.ToUpper();
  CKString text(withPrefix ? u"Unknown_" : u"");
  text.Append(hex);
  text.Append(u".XXX");
  return text;
}

}  // namespace

u16 CKDriveUDF::Scan() {
  CKNotifier &n = CKNotifier::Get();
  CKString started = KernelMessage(kMsgDriveScanStarted);
  started.FillS(GetDisplayName());
  n.Begin(opDriveScan, started, KernelMessage(kMsgDriveScanPreparing));

  CKEntry *root = EntryAt(0);
  auto *lost = new CKEntryUDF(this, root);
  lost->MakeVirtualFolder(kLostFlags, u"! Lost & Found !", u"LOST_FND.!!!");
  AddEntry(lost);
  bool stopped = false;
  root->Enumerate(&stopped, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The root's children were appended right after the lost-and-found folder: one run.
  const u32 rootChildren = root->ChildCount(), rootFolders = root->FolderChildCount();
  root->SetChildren(lost, rootChildren + 1, rootFolders + 1);

  // The blocks looked at are those of the file partition (a metadata or virtual
  // partition where the volume has one): where file entries are recorded.
  const u16 partition = volume_->FilePartition();
  std::unordered_set<u64> known;
  for (u32 i = 0; i < EntryCount(); ++i) known.insert(static_cast<CKEntryUDF *>(EntryAt(i))->FolderKey());

  n.SetDetail(KernelMessage(kMsgDriveScanSearchingUnlinked));
  std::vector<sFound> found;
  std::unordered_map<u32, size_t> foundAt;
  const u32 blocks = volume_->PartitionLength(), size = volume_->BlockSize();
  std::vector<u8> chunk(size_t(kScanChunk) * size);
  bool ignoreAll = false;
  for (u32 b = 0; b < blocks && !stopped;) {
    const u32 count = std::min(kScanChunk, blocks - b);
    std::vector<bool> readable(count, true);
    if (volume_->ReadPartitionBlocks(b, count, chunk.data()) != kErrSuccess) {
      // Block by block, so that one bad block costs only itself.
      for (u32 i = 0; i < count && !stopped; ++i) {
        u8 *at = chunk.data() + size_t(i) * size;
        for (;;) {
          const u16 rc = volume_->ReadPartitionBlocks(b + i, 1, at);
          if (rc == kErrSuccess) break;
          CKString text = KernelMessage(kMsgErrorReadingSector);
          text.FillS(ErrorText(rc));
          u64 at = 0;
          if (!volume_->MapBlock(partition, b + i, at)) at = u64(volume_->PartitionStart()) + b + i;
          text.FillD(at * volume_->SectorsPerBlock());
          text.FillS(GetDisplayName());
          readable[i] = false;
          if (ignoreAll) {
            n.Message(mkUnreadable, text);
            break;
          }
          const u32 answer = n.Ask(mkReadError, text, kAnswerAbort | kAnswerRetry | kAnswerIgnore | kAnswerIgnoreAll);
          if (answer == kAnswerRetry) continue;
          if (answer == kAnswerIgnoreAll) ignoreAll = true;
          if (answer == kAnswerAbort) stopped = true;
          break;
        }
      }
    }
    for (u32 i = 0; i < count; ++i) {
      if (!readable[i]) continue;
      ByteView d(chunk.data() + size_t(i) * size, size);
      const u16 id = d.U16Or(udf::tag::kIdentifier);
      if ((id != udf::kTagFileEntry && id != udf::kTagExtendedFileEntry) || known.count(u64(partition) << 32 | (b + i)))
        continue;
      sFound f;
      if (found.size() >= kMaxFound || !volume_->ParseFileEntry(d, partition, b + i, f.fe)) continue;
      if (IsSystemFile(f.fe.fileType)) continue;
      foundAt.emplace(b + i, found.size());
      found.push_back(std::move(f));
    }
    b += count;
    if (b % kProgressEvery == 0 || b >= blocks) {
      CKString text = KernelMessage(kMsgDriveScanSectorProgress);
      text.FillD(b);
      text.FillD(blocks);
      text.FillD(found.size());
      if (n.Progress(blocks, b, blocks, b, text)) stopped = true;
    }
  }

  n.SetDetail(KernelMessage(kMsgDriveScanAnalyzing));
  for (size_t i = 0; i < found.size(); ++i) {
    if (!found[i].fe.IsDirectory()) continue;
    const sUdfStream s = UdfStreamOf(found[i].fe);
    std::vector<sUdfIdentifier> ids;
    volume_->ReadDirectory(s, ids);
    for (const sUdfIdentifier &id : ids) {
      if ((id.characteristics & udf::fid::kParent) || id.icbPartition != partition) continue;
      auto it = foundAt.find(id.icbBlock);
      if (it == foundAt.end() || it->second == i || found[it->second].parent != -1) continue;
      // A child that is an ancestor of this folder would close a loop.
      bool loop = false;
      size_t steps = 0;
      for (i64 up = i64(i); up >= 0 && steps <= found.size(); up = found[size_t(up)].parent, ++steps)
        if (size_t(up) == it->second) loop = true;
      if (loop) continue;
      sFound &child = found[it->second];
      child.parent = i64(i);
      child.id = id;
      child.named = true;
      ++found[i].children;
    }
  }

  // Found folders without parent or found children tell nothing; the rest without
  // parent go to the lost-and-found folder.
  std::vector<std::vector<size_t>> kids(found.size());
  std::vector<size_t> lostKids;
  for (size_t i = 0; i < found.size(); ++i) {
    sFound &f = found[i];
    if (f.parent >= 0) {
      kids[size_t(f.parent)].push_back(i);
    } else if (!(f.fe.IsDirectory() && f.children == 0)) {
      f.parent = -2;
      lostKids.push_back(i);
    }
  }

  auto makeRun = [&](CKEntry *folder, const std::vector<size_t> &members) {
    const u32 first = EntryCount();
    for (size_t k : members) {
      sFound &f = found[k];
      auto *e = new CKEntryUDF(this, folder);
      e->Fill(f.fe);
      e->flags_ |= kEntryFound | kEntryDeleted;
      e->SetUniqueId(f.fe.block);
      if (f.named) {
        e->TakeIdentifier(f.id);
      } else {
        e->SetName(UnknownName(f.fe.block, true).View());
        e->SetShortName(UnknownName(f.fe.block, false).View());
      }
      AddEntry(e);
      f.entry = e;
    }
    const u32 count = u32(members.size());
    if (count == 0) {
      folder->SetChildren(nullptr, 0, 0);
      return;
    }
    SortRun(first, count);
    u32 folders = 0;
    for (u32 i = first; i < first + count; ++i) folders += EntryAt(i)->IsFolder();
    folder->SetChildren(EntryAt(first), count, folders);
  };

  u16 result = 0;
  try {
    makeRun(lost, lostKids);
    // Breadth first: each folder's run, then its sub-folders' runs in the same order.
    std::vector<size_t> queue;
    for (u32 i = 0; i < lost->ChildCount(); ++i) {
      auto *e = static_cast<CKEntryUDF *>(EntryAt(lost->FirstChild()->Index() + i));
      if (e->IsFolder()) queue.push_back(foundAt.at(e->Icb()));
    }
    for (size_t q = 0; q < queue.size(); ++q) {
      sFound &f = found[queue[q]];
      makeRun(f.entry, kids[queue[q]]);
      if (!f.entry->FirstChild()) continue;
      const u32 first = f.entry->FirstChild()->Index();
      for (u32 i = 0; i < f.entry->ChildCount(); ++i) {
        CKEntry *e = EntryAt(first + i);
        if (e->IsFolder()) queue.push_back(foundAt.at(static_cast<CKEntryUDF *>(e)->Icb()));
      }
    }
  } catch (const std::bad_alloc &) {
    result |= 2;
  }

  if (lost->ChildCount() == 0) {
    RemoveIndexes({lost->Index()});
    root->SetChildren(rootChildren ? EntryAt(1) : nullptr, rootChildren, rootFolders);
  }
  if (stopped) result |= 1;
  n.End(CKNotifier::CompletionText(kMsgDriveScanEnded, stopped));
  return result;
}
