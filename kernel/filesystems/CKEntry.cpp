/*
 * Implements one file or folder of a drive and the lazy reading of folder contents. EnsureRead is
 * the gate: the child lookups and Enumerate call it, it has the drive append the children to its
 * entry vector, and it records them as a first-child pointer with counts, folders before files.
 * Collapse undoes this and deletes everything below the folder. Save writes the links between
 * entries as indexes, and Load keeps them as plain numbers until the drive's LinkLoadedEntries
 * turns them into pointers.
 */
#include "kernel/filesystems/CKEntry.h"

#include <unordered_set>
#include <vector>

#include "kernel/core/CKNotifier.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/CKRecordStream.h"

namespace {

char16_t FoldAz(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool SameNameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAz(a[i]) != FoldAz(b[i])) return false;
  }
  return true;
}

// Rounds up by way of size - 1, so an exact multiple stays as it is: with 4096-byte clusters, 4096
// stays 4096 and 4097 becomes 8192. An unknown cluster size leaves the size unrounded.
u64 RoundToClusters(u64 size, u64 clusterBytes) {
  if (size == 0 || clusterBytes == 0) return size;
  return ((size - 1) / clusterBytes + 1) * clusterBytes;
}

}  // namespace

CKEntry::CKEntry(CKDrive *drive, CKEntry *parent) : drive_(drive), parent_(parent) {}

CKEntry::~CKEntry() = default;

CKString CKEntry::GetPath() const {
  // Names from this entry up to (not including) the root. The walk is bounded by the
  // drive's entry count, so a parent loop in a damaged record cannot hang it.
  std::vector<const CKEntry *> chain;
  const u32 bound = drive_ ? drive_->EntryCount() + 1 : 1u << 16;
  for (const CKEntry *e = this; e && e->parent_ && chain.size() <= bound; e = e->parent_) chain.push_back(e);
  CKString path = drive_ ? drive_->GetShortName() : CKString(u"?:");
  path.Append(u'\\');
  for (size_t i = chain.size(); i-- > 0;) {
    path.Append(chain[i]->GetName());
    if (i) path.Append(u'\\');
  }
  return path;
}

// Keeps the last backslash, so "3:\A\b.txt" gives "3:\A\" and the root gives its own path.
CKString CKEntry::GetFolderPath() const {
  CKString path = GetPath();
  const std::u16string_view v = path.View();
  const size_t cut = v.rfind(u'\\');
  if (cut != std::u16string_view::npos) path.Keep(0, u16(cut + 1));
  return path;
}

// Takes what follows the last dot: "a.tar.gz" gives "gz", and a name that ends in a dot gives the
// empty text.
CKString CKEntry::GetExtension() const {
  const CKString name = GetName();
  const std::u16string_view v = name.View();
  const size_t dot = v.rfind(u'.');
  if (dot == std::u16string_view::npos) return CKString();
  return CKString(v.substr(dot + 1));
}

u64 CKEntry::GetAllocatedSize(u32 stream) const {
  if (stream != 0) return 0;
  if (!drive_) return size_;
  if (IsFolder()) {
    u64 allocated = 0;
    // Despite the const this can read every folder below and so add entries to the drive. Deleted
    // files are left out of the sum, and a requested stop leaves it partial.
    const_cast<CKEntry *>(this)->Enumerate(nullptr, true, nullptr, nullptr, nullptr, &allocated, nullptr, nullptr);
    return allocated;
  }
  return RoundToClusters(size_, drive_->ClusterBytes());
}

bool CKEntry::EnsureRead() {
  if (!IsFolder()) return false;
  if (read_) return true;
  if (!drive_) {
    SetChildren(nullptr, 0, 0);
    return true;
  }
  CKNotifier::Get().EnterFolder(GetPath());
  // The drive appends the children at the end of the vector, so the counts before and after the
  // call mark the run: 10 and 14 mean the entries 10 to 13. This holds only if the driver appends
  // nothing but this folder's children.
  const u32 before = drive_->EntryCount();
  drive_->ReadFolder(i64(index_));
  const u32 after = drive_->EntryCount();
  // A failed read looks the same as an empty folder. Either way the folder counts as read and is
  // not tried again until MarkUnread.
  if (after <= before) {
    SetChildren(nullptr, 0, 0);
  } else {
    const u32 n = after - before;
    // Sorting comes before SetChildren, because the entry at position before is the first child
    // only once the order is final.
    if (n > 1) drive_->SortRun(before, n);
    u32 folders = 0;
    for (u32 i = before; i < after; ++i) {
      CKEntry *child = drive_->EntryAt(i);
      child->SetIndex(i);
      child->firstChild_ = nullptr;
      child->read_ = false;
      child->childCount_ = child->folderCount_ = 0;
      if (child->IsFolder()) ++folders;
    }
    SetChildren(drive_->EntryAt(before), n, folders);
  }
  CKNotifier::Get().LeaveFolder();
  return true;
}

// Pointer and counts are set together, so a null first child always goes with zero counts. This
// also marks the folder as read.
void CKEntry::SetChildren(CKEntry *first, u32 count, u32 folders) {
  read_ = true;
  firstChild_ = count ? first : nullptr;
  childCount_ = first ? count : 0;
  folderCount_ = first ? folders : 0;
}

// Only forgets the run; the child entries stay in the drive's vector until someone removes them.
void CKEntry::MarkUnread() {
  read_ = false;
  firstChild_ = nullptr;
  childCount_ = folderCount_ = 0;
}

CKEntry *CKEntry::GetChild(bool folders, u32 index) {
  if (!EnsureRead() || !firstChild_ || !drive_) return nullptr;
  const u32 first = firstChild_->Index();
  if (folders) return index < folderCount_ ? drive_->EntryAt(first + index) : nullptr;
  // Files follow the folders in the run. With the run at 10 and three folders, file 1 is entry 14.
  return index < childCount_ - folderCount_ ? drive_->EntryAt(first + folderCount_ + index) : nullptr;
}

CKEntry *CKEntry::FindChild(const CKString &name, bool includeDeleted) {
  if (!EnsureRead() || !firstChild_ || !drive_) return nullptr;
  const u32 first = firstChild_->Index();
  for (u32 i = 0; i < childCount_; ++i) {
    CKEntry *child = drive_->EntryAt(first + i);
    if (child && (includeDeleted || !child->IsDeleted()) && SameNameNoCase(child->GetName().View(), name.View()))
      return child;
  }
  return nullptr;
}

i32 CKEntry::FindChildIndex(const CKString &name, bool folder, bool includeDeleted) {
  if (!EnsureRead() || !firstChild_ || !drive_) return -1;
  const u32 first = firstChild_->Index();
  const u32 from = folder ? 0 : folderCount_;
  const u32 to = folder ? folderCount_ : childCount_;
  for (u32 i = from; i < to; ++i) {
    CKEntry *child = drive_->EntryAt(first + i);
    if (child && (includeDeleted || !child->IsDeleted()) && SameNameNoCase(child->GetName().View(), name.View()))
      return i32(i - from);
  }
  return -1;
}

u32 CKEntry::CountChildren(bool folders, bool includeDeleted) {
  if (!EnsureRead() || !firstChild_ || !drive_) return 0;
  const u32 first = firstChild_->Index();
  const u32 from = folders ? 0 : folderCount_;
  const u32 to = folders ? folderCount_ : childCount_;
  if (includeDeleted) return to - from;
  u32 n = 0;
  for (u32 i = from; i < to; ++i) {
    CKEntry *child = drive_->EntryAt(first + i);
    if (child && !child->IsDeleted()) ++n;
  }
  return n;
}

// Adds to the totals without clearing them, so the caller must set them to zero first. Each output
// may be null. A stop also returns true, so the caller has to look at its own stop flag; false
// means that this entry is not a folder.
bool CKEntry::Enumerate(bool *stop, bool recursive, u64 *entryCount, u64 *totalSize, u64 *liveSize,
                        u64 *liveAllocated, bool *hasLive, bool *hasDeleted) {
  bool localStop = false;
  if (!stop) stop = &localStop;
  if (CKNotifier::Get().PollStop()) *stop = true;
  if (*stop) return true;
  if (!IsFolder()) return false;
  const u64 clusterBytes = drive_ ? drive_->ClusterBytes() : 0;

  // Depth-first over an explicit stack, each folder key entered once: a damaged volume
  // whose folders point at their ancestors (or share clusters) cannot recurse forever.
  std::vector<CKEntry *> pending{this};
  std::unordered_set<u64> entered;
  entered.insert(FolderKey());
  bool first = true;
  while (!pending.empty()) {
    CKEntry *folder = pending.back();
    pending.pop_back();
    if (!first) {
      if (CKNotifier::Get().PollStop()) *stop = true;
      if (*stop) return true;
    }
    first = false;
    // This can grow the drive's vector, which is harmless to the pending list because it holds
    // pointers to the entries and not positions.
    folder->EnsureRead();
    CKEntry *run = folder->firstChild_;
    const u32 start = run ? run->Index() : 0;
    if (recursive && drive_) {
      // Pushed from last to first, so that the folders are taken off the stack in their sorted
      // order.
      for (u32 i = folder->folderCount_; i-- > 0;) {
        CKEntry *sub = drive_->EntryAt(start + i);
        if (sub && sub->IsFolder() && entered.insert(sub->FolderKey()).second) pending.push_back(sub);
      }
    }
    // Counts files and direct subfolders, deleted ones included, but not the folder the walk
    // started from.
    if (entryCount) *entryCount += folder->childCount_;
    for (u32 i = folder->folderCount_; run && drive_ && i < folder->childCount_; ++i) {
      CKEntry *file = drive_->EntryAt(start + i);
      if (!file) continue;
      if (totalSize) *totalSize += file->size_;
      if (!file->IsDeleted()) {
        if (liveSize) *liveSize += file->size_;
        if (liveAllocated) *liveAllocated += RoundToClusters(file->size_, clusterBytes);
        if (hasLive) *hasLive = true;
      } else if (hasDeleted) {
        *hasDeleted = true;
      }
    }
  }
  return true;
}

void CKEntry::Collapse() {
  if (!drive_ || !read_) return;
  // Gather every run below this folder, then remove them all in one pass.
  std::vector<CKEntry *> folders{this};
  std::vector<u32> doomed;
  for (size_t k = 0; k < folders.size(); ++k) {
    CKEntry *f = folders[k];
    if (!f->read_ || !f->firstChild_) continue;
    const u32 start = f->firstChild_->Index();
    for (u32 i = 0; i < f->childCount_; ++i) {
      CKEntry *child = drive_->EntryAt(start + i);
      if (!child || child->parent_ != f) continue;
      doomed.push_back(start + i);
      if (child->IsFolder()) folders.push_back(child);
    }
  }
  // The links must go before the entries do, or firstChild_ would point to a deleted entry. The
  // folder itself stays and can be read again, but pointers to anything below it are no longer
  // valid.
  MarkUnread();
  drive_->RemoveIndexes(doomed);
}

CKString CKEntry::FindSharingEntry() {
  // Clusters are numbered from 2, so a smaller start names no data that could be shared.
  if (!drive_ || startCluster_ == kNotSet || startCluster_ < 2) return CKString();
  CKEntry *root = drive_->EntryAt(0);
  // Reads the whole tree first, since the search below sees only entries already in the vector. If
  // the walk is stopped, the search covers just what has been read.
  if (root) root->Enumerate(nullptr, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (u32 i = 0; i < drive_->EntryCount(); ++i) {
    CKEntry *e = drive_->EntryAt(i);
    if (e && e != this && !e->IsDeleted() && e->startCluster_ == startCluster_) return e->GetPath();
  }
  return CKString();
}

namespace {

// The zero byte at the end fills the time up to eight bytes; GetTime has to read it as well to
// stay in step.
bool PutTime(CKRecordStream &s, const sDateTime &t) {
  return s.PutU16(t.year) && s.PutU8(t.month) && s.PutU8(t.day) && s.PutU8(t.hour) && s.PutU8(t.minute) &&
         s.PutU8(t.second) && s.PutU8(0);
}

bool GetTime(CKRecordStream &s, sDateTime &t) {
  u8 pad;
  return s.GetU16(t.year) && s.GetU8(t.month) && s.GetU8(t.day) && s.GetU8(t.hour) && s.GetU8(t.minute) &&
         s.GetU8(t.second) && s.GetU8(pad);
}

// Writes 16 bits per character whichever form the name is stored in, so the record does not depend
// on it.
bool PutRecordName(CKRecordStream &s, const CKCompactName &name) {
  const u16 n = name.Length();
  if (!s.PutU16(n)) return false;
  for (u16 i = 0; i < n; ++i) {
    if (!s.PutU16(name.At(i))) return false;
  }
  return true;
}

bool GetRecordName(CKRecordStream &s, std::u16string &out) {
  u16 n;
  // A longer count could not be kept, because CKCompactName::Set cuts at 0x7FFF characters.
  if (!s.GetU16(n) || n > 0x7FFF) return false;
  out.assign(n, u'\0');
  for (u16 i = 0; i < n; ++i) {
    u16 c;
    if (!s.GetU16(c)) return false;
    out[i] = char16_t(c);
  }
  return true;
}

}  // namespace

bool CKEntry::Save(CKRecordStream &out) const {
  const i32 parent = parent_ ? i32(parent_->Index()) : -1;
  // Keeps "never read" (-1) apart from "read and empty" (-2), so that a loaded drive reads only
  // the folders it has not seen.
  const i32 child = !read_ ? -1 : (firstChild_ ? i32(firstChild_->Index()) : -2);
  return out.PutU64(size_) && PutTime(out, created_) && PutTime(out, accessed_) && PutTime(out, modified_) &&
         out.PutU64(startCluster_) && PutRecordName(out, longName_) && PutRecordName(out, shortName_) && out.PutU32(flags_) &&
         out.PutU32(index_) && out.PutU32(childCount_) && out.PutU32(folderCount_) && out.PutU32(u32(parent)) &&
         out.PutU32(u32(child));
}

bool CKEntry::Load(CKRecordStream &in) {
  std::u16string longName, shortName;
  u32 parent = 0, child = 0;
  if (!(in.GetU64(size_) && GetTime(in, created_) && GetTime(in, accessed_) && GetTime(in, modified_) &&
        in.GetU64(startCluster_) && GetRecordName(in, longName) && GetRecordName(in, shortName) && in.GetU32(flags_) &&
        in.GetU32(index_) && in.GetU32(childCount_) && in.GetU32(folderCount_) && in.GetU32(parent) &&
        in.GetU32(child)))
    return false;
  // An absent and an empty name are both recorded with length 0. Set is skipped for them, so in a
  // new entry both come back as absent.
  if (!longName.empty()) longName_.Set(longName);
  if (!shortName.empty()) shortName_.Set(shortName);
  // These stay plain numbers for now, because the entries they refer to may not have been loaded
  // yet.
  loadedParent_ = i32(parent);
  loadedFirstChild_ = i32(child);
  return true;
}
