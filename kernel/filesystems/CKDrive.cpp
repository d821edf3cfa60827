/*
 * Holds one volume's geometry and its flat vector of entries, and carries its sector traffic.
 * ReadSectors lays boot sectors that were set without commit over what the device holds, and Route
 * cuts requests into pieces the platform takes. Adding, sorting, removing and loading entries all
 * keep one rule: an entry's index equals its position in entries_, and the children of a folder
 * stand in one unbroken run. Save and Load share one field order, and LinkLoadedEntries must
 * accept the loaded entries before they can serve as a tree.
 */
#include "kernel/filesystems/CKDrive.h"

#include <algorithm>
#include <cstring>

#include "kernel/devices/CKPartition.h"
#include "kernel/filesystems/CKRecordStream.h"

void RegisterKernelDriveFiles();  // KernelDriveFiles.cpp

namespace {

constexpr u32 kBootBytes = 512;

// Tries 1, 2, 4 up to 128 and moves only to a strictly closer value, so a tie keeps the smaller
// one: 6 is two away from both 4 and 8 and gives 4, while 7 gives 8. Zero gives 1, which keeps the
// cluster arithmetic away from a zero divisor.
u8 NearestPowerOfTwo(u8 v) {
  if (v <= 1) return 1;
  u8 best = 1;
  for (u32 p = 1; p <= 128; p <<= 1) {
    const u32 d = p > v ? p - v : v - p;
    const u32 bd = best > v ? best - v : v - best;
    if (d < bd) best = u8(p);
  }
  return best;
}

}  // namespace

CKDrive::CKDrive(CKSectorIO *io, CKPartition *partition, const sBootInfo *boot, u8 fileSystem)
    : io_(io), partition_(partition), fileSystem_(fileSystem) {
  // This system has no drive letters: every drive is reached through a display number.
  // Numbers are never reused within a run, so a stale short name never reaches another
  // drive.
  static i32 nextDisplayNumber = 1;
  // Kernel paths reach drives only once one exists.
  RegisterKernelDriveFiles();
  displayNumber_ = nextDisplayNumber++;
  // The name by which the system reaches the volume: where it is mounted, if anywhere.
  if (partition_) volumeName_ = partition_->MountPoint();
  if (boot) {
    boot_ = *boot;
  } else {
    boot_ = sBootInfo();
    boot_.fileSystem = fileSystem;
  }
  const u32 deviceSector = io_ ? io_->BytesPerSector() : 512;
  // UDF describes its own block size (checked against the device by its driver), and
  // lives on 2048-byte optical sectors as well as on 512-byte disks.
  const u32 wanted = fileSystem == fsCDFS ? 2048 : fileSystem == fsUDF ? deviceSector : 512;
  // A sector size that does not suit the file system makes the drive fsUnknown. Only fileSystem_
  // changes here; boot_.fileSystem keeps the value it was given.
  if ((boot && boot_.bytesPerSector != wanted) || deviceSector != wanted) fileSystem_ = fsUnknown;
  if (wanted == 512 && boot) boot_.sectorsPerCluster = NearestPowerOfTwo(boot_.sectorsPerCluster);
}

CKDrive::~CKDrive() { ClearEntries(); }

u64 CKDrive::GetTotalSectors() { return boot_.totalSectors; }

u64 CKDrive::ClusterToSector(u64 cluster) { return cluster * SectorsPerCluster(); }

u64 CKDrive::SectorToCluster(u64 sector) { return SectorsPerCluster() ? sector / SectorsPerCluster() : 0; }

// Counts the whole clusters from the start of cluster 2 to the end of the volume. With the mapping
// above, 1000 sectors and 8 per cluster, cluster 2 starts at sector 16, and 984 / 8 + 1 gives 124,
// which covers sectors 992 to 999. A driver that overrides ClusterToSector shifts the start and
// the result follows. A volume that ends exactly where cluster 2 would start gives 1, meaning no
// cluster at all.
u64 CKDrive::GetHighestCluster() {
  const u32 c = SectorsPerCluster();
  if (c == 0) return 0;
  const u64 total = GetTotalSectors(), first = ClusterToSector(2);
  if (total < first) return 0;
  return (total - first) / c + 1;
}

u64 CKDrive::BootCopySector() const { return fileSystem_ == fsFAT32 ? 6 : 0; }

// Goes on after a failed piece, so the later sectors are still transferred and the last non-zero
// error is returned. A request for 600 sectors becomes pieces of 255, 255 and 90.
u16 CKDrive::Route(bool write, u64 sector, u32 count, void *buffer) {
  if (!io_) return kErrUnknown;
  // The platform layer moves at most 255 sectors per call.
  u8 *p = static_cast<u8 *>(buffer);
  const u32 bps = BytesPerSector();
  u16 last = kErrSuccess;
  while (count) {
    const u32 n = count > 255 ? 255 : count;
    const u16 rc = write ? io_->WriteSectors(sector, n, p) : io_->ReadSectors(sector, n, p);
    if (rc) last = rc;
    sector += n;
    count -= n;
    p += size_t(n) * bps;
  }
  return last;
}

u16 CKDrive::ReadSectors(u64 sector, u32 count, void *buffer) {
  if (count == 0) return kErrSuccess;
  const u64 copy = BootCopySector();
  const bool touchesPrimary = replacementPrimary_ && sector == 0;
  // Testing copy >= sector first keeps the subtraction from wrapping, and the difference form
  // avoids an overflow of sector + count near the top of the range.
  const bool touchesCopy = replacementCopy_ && copy >= sector && copy - sector < count;
  if (!touchesPrimary && !touchesCopy) return Route(false, sector, count, buffer);
  u8 *p = static_cast<u8 *>(buffer);
  const u32 bps = BytesPerSector();
  u16 last = kErrSuccess;
  // Once a replacement is involved the request is served sector by sector, so that only the
  // replaced sectors come from memory and an error in one does not stop the others.
  for (u32 i = 0; i < count; ++i, p += bps) {
    const u64 s = sector + i;
    if (s == 0 && replacementPrimary_) {
      std::memcpy(p, replacementPrimary_.get(), std::min<u32>(bps, kBootBytes));
    } else if (s == copy && replacementCopy_) {
      std::memcpy(p, replacementCopy_.get(), std::min<u32>(bps, kBootBytes));
    } else if (u16 rc = Route(false, s, 1, p)) {
      last = rc;
    }
  }
  return last;
}

u16 CKDrive::WriteSectors(u64 sector, u32 count, const void *buffer) {
  if (count == 0) return kErrSuccess;
  // A real write over a boot sector makes its replacement stale. It is dropped before the write,
  // even if the write then fails, so that later reads show what the device holds.
  if (sector == 0) replacementPrimary_.reset();
  const u64 copy = BootCopySector();
  if (copy != 0 && copy >= sector && copy - sector < count) replacementCopy_.reset();
  return Route(true, sector, count, const_cast<void *>(buffer));
}

u16 CKDrive::ReadBootSector(bool primary, u8 *buffer) {
  // A device sector may be larger than the 512 bytes the caller provides, so the read goes through
  // a buffer of full sector size. The copy is made even after an error; the result tells whether
  // the bytes count.
  std::vector<u8> sector(BytesPerSector());
  const u16 rc = ReadSectors(primary ? 0 : BootCopySector(), 1, sector.data());
  std::memcpy(buffer, sector.data(), kBootBytes);
  return rc;
}

u16 CKDrive::WriteBootSector(bool primary, const u8 *buffer, bool commit) {
  if (!commit) {
    // Without commit nothing reaches the device: the drive keeps its own copy of the 512 bytes,
    // and ReadSectors returns it until a write to that sector or a commit discards it.
    auto &slot = primary ? replacementPrimary_ : replacementCopy_;
    slot.reset(new u8[kBootBytes]);
    std::memcpy(slot.get(), buffer, kBootBytes);
    return kErrSuccess;
  }
  std::vector<u8> sector(BytesPerSector(), 0);
  std::memcpy(sector.data(), buffer, kBootBytes);
  const u64 at = primary ? 0 : BootCopySector();
  (primary ? replacementPrimary_ : replacementCopy_).reset();
  const u16 rc = WriteSectors(at, 1, sector.data());
  // Only a committed and successful change of the primary sector gets here. By default it mounts
  // the volume again, so entry pointers held by callers must not be used afterwards.
  if (rc == kErrSuccess && primary) BootSectorChanged();
  return rc;
}

bool CKDrive::BuildBootSector(u8 *, u64 &copySector) {
  copySector = 0;
  return false;
}

// On a drive without a letter the display number takes its place, so drive 3 reads "3:".
CKString CKDrive::GetShortName() const {
  CKString name;
  if (letter_ < 26) {
    name.Append(char16_t(u'A' + letter_));
  } else {
    name = CKString(u"%d");
    name.FillD(u64(i64(displayNumber_)));
  }
  name.Append(u':');
  return name;
}

// Joins label, result number and short name, as in "Local Disk #2 (3:)". The number appears only
// for a partition that reports itself as found.
CKString CKDrive::GetDisplayName() const {
  CKString name = GetLabel();
  if (name.IsEmpty()) name = CKString(u"Local Disk");
  if (partition_ && partition_->IsFound()) {
    CKString number(u" #%d");
    number.FillD(u64(i64(resultNumber_)));
    name.Append(number);
  }
  name.Append(u" (");
  name.Append(GetShortName());
  name.Append(u")");
  return name;
}

u64 CKDrive::GetStartSector() const { return partition_ ? partition_->StartSector() : kNotSet; }

u64 CKDrive::GetPartitionSectors() const { return partition_ ? partition_->SectorCount() : kNotSet; }

CKString CKDrive::GetSerialText() const {
  CKString text(u"%x-%x");
  text.FillX(boot_.serial >> 16, 4);
  text.FillX(boot_.serial & 0xFFFF, 4);
  text.ToUpper();
  return text;
}

CKEntry *CKDrive::GetEntry(u32 index) {
  // Element 0 is the root, so an empty vector means that the volume has not been mounted yet.
  if (entries_.Count() == 0) Open(cmScanned);
  return entries_.Get(index);
}

void CKDrive::AddEntry(CKEntry *entry) {
  // The index is taken before the push, when the count is still the position the entry will get.
  entry->SetIndex(entries_.Count());
  if (!entries_.PushBack(entry)) {
    // The drive owns the entry from the call on, so it has to free it here before throwing.
    delete entry;
    throw std::bad_alloc();
  }
}

void CKDrive::ClearEntries() {
  for (u32 i = 0; i < entries_.Count(); ++i) delete entries_.Get(i);
  entries_.Clear();
}

void CKDrive::RemoveIndexes(const std::vector<u32> &indexes) {
  if (indexes.empty()) return;
  // Slots are emptied first and closed up later, so the given indexes stay valid throughout. A
  // repeated index finds a null pointer, and deleting that does nothing.
  for (u32 i : indexes) {
    if (i < entries_.Count()) {
      delete entries_.Get(i);
      entries_.Set(i, nullptr);
    }
  }
  // Survivors move down in their old order, so runs stay unbroken. Removing 1 and 3 from six
  // entries moves 2 to 1, 4 to 2 and 5 to 3. Links between entries are pointers and survive the
  // move; indexes kept by callers do not.
  u32 out = 0;
  for (u32 i = 0; i < entries_.Count(); ++i) {
    CKEntry *e = entries_.Get(i);
    if (!e) continue;
    if (out != i) entries_.Set(out, e);
    e->SetIndex(out);
    ++out;
  }
  entries_.SetCount(out);
}

namespace {

struct SortContext {
  tVECTOR<CKEntry *> *entries;
  u32 base;
};

// Same order as CKCompactName::Compare, reading through At. A change to the folding must be made
// in both, and in CompareKernelNames.
int CompareNames(const CKCompactName &a, const CKCompactName &b) {
  const u16 na = a.Length(), nb = b.Length();
  const u16 n = na < nb ? na : nb;
  for (u16 i = 0; i < n; ++i) {
    char16_t x = a.At(i), y = b.At(i);
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

i16 CompareEntries(void *context, u32 i, u32 j) {
  auto *c = static_cast<SortContext *>(context);
  const CKEntry *a = c->entries->Get(i), *b = c->entries->Get(j);
  if (a->IsFolder() != b->IsFolder()) return a->IsFolder() ? -1 : 1;
  return i16(CompareNames(a->Name(), b->Name()));
}

void SwapEntries(void *context, u32 i, u32 j) {
  auto *c = static_cast<SortContext *>(context);
  CKEntry *a = c->entries->Get(i), *b = c->entries->Get(j);
  c->entries->Set(i, b);
  c->entries->Set(j, a);
  // The indexes move with the pointers, so position and index agree at every step of the sort.
  b->SetIndex(i);
  a->SetIndex(j);
}

}  // namespace

// Must run before a folder's first-child pointer is set: sorting may put another entry at the head
// of the run, and the pointer would then skip part of it.
void CKDrive::SortRun(u32 first, u32 count) {
  if (count < 2 || first + count > entries_.Count()) return;
  SortContext context{&entries_, first};
  KSort(&context, first, first + count - 1, true, CompareEntries, SwapEntries);
}

bool CKDrive::Save(CKRecordStream &out) {
  u8 block[sBootInfo::kSize];
  boot_.Store(block);
  if (!(out.PutU8(fileSystem_) && out.Write(block, sizeof block) && out.PutU8(activeCopy_) &&
        out.PutU8(contentsMode_)))
    return false;
  if (!SaveDriverPart(out)) return false;
  if (!out.PutU32(entries_.Count())) return false;
  for (u32 i = 0; i < entries_.Count(); ++i) {
    if (!entries_.Get(i)->Save(out)) return false;
  }
  return true;
}

bool CKDrive::Load(CKRecordStream &in) {
  u8 fs = 0, copy = 0, mode = 0;
  u8 block[sBootInfo::kSize];
  u32 count = 0;
  bool ok = in.GetU8(fs) && in.Read(block, sizeof block) && in.GetU8(copy) && in.GetU8(mode);
  // The base part is checked as a whole before any member changes, and a record of another file
  // system is refused.
  ok = ok && fs == fileSystem_ && (copy == 1 || copy == 2) && mode <= cmScanned;
  sBootInfo loaded;
  ok = ok && loaded.Load(ByteView(block, sizeof block));
  if (ok) {
    boot_ = loaded;
    activeCopy_ = copy;
    contentsMode_ = mode;
  }
  ok = ok && LoadDriverPart(in) && in.GetU32(count) && count >= 1;
  ClearEntries();
  for (u32 i = 0; ok && i < count; ++i) {
    CKEntry *entry = NewEntry(nullptr);
    // The entry is added before it is read, so the drive already owns it if reading fails. Its
    // Load then overwrites the index, and the comparison with i proves that the record holds the
    // entries in order.
    AddEntry(entry);
    ok = entry->Load(in) && entry->Index() == i;
  }
  ok = ok && LinkLoadedEntries();
  if (!ok) ResetToRoot();
  return ok;
}

bool CKDrive::LinkLoadedEntries() {
  // Every index and count must describe one tree: the root at 0 without a parent, each
  // other entry inside its parent's run of children, runs sorted folders first.
  const u32 n = entries_.Count();
  CKEntry *root = entries_.Get(0);
  if (!root || root->loadedParent_ != -1 || !root->IsFolder()) return false;
  for (u32 i = 0; i < n; ++i) {
    CKEntry *e = entries_.Get(i);
    e->drive_ = this;
    const i32 p = e->loadedParent_;
    if (i == 0) {
      e->parent_ = nullptr;
    } else {
      if (p < 0 || u32(p) >= n || u32(p) == i) return false;
      e->parent_ = entries_.Get(u32(p));
      if (!e->parent_->IsFolder()) return false;
    }
    const i32 c = e->loadedFirstChild_;
    const u32 children = e->ChildCount(), folders = e->FolderChildCount();
    // These are the two marks CKEntry::Save writes: -1 for children never read, -2 for a folder
    // read and found empty. Both demand zero counts.
    if (c == -1 || c == -2) {
      if (children || folders || (c == -2 && !e->IsFolder())) return false;
      if (c == -1) e->MarkUnread();
      else e->SetChildren(nullptr, 0, 0);
      continue;
    }
    // Comparing children with n - c, after c < n is known, avoids the overflow that c + children
    // could have.
    if (c < 0 || !e->IsFolder() || children == 0 || folders > children || u32(c) >= n || children > n - u32(c))
      return false;
    e->SetChildren(entries_.Get(u32(c)), children, folders);
  }
  // This needs a pass of its own, because a child may stand after its parent and gets its parent_
  // only when the first pass reaches it.
  for (u32 i = 0; i < n; ++i) {
    CKEntry *e = entries_.Get(i);
    if (!e->FirstChild()) continue;
    const u32 first = e->FirstChild()->Index();
    for (u32 k = 0; k < e->ChildCount(); ++k) {
      CKEntry *child = entries_.Get(first + k);
      if (child->parent_ != e || child->IsFolder() != (k < e->FolderChildCount())) return false;
    }
  }
  for (u32 i = 1; i < n; ++i) {
    // Each entry's parent must have it in its run (which also rules out parent loops,
    // since the chain then only climbs to entries whose runs were checked above, and a
    // loop would need an entry inside two runs).
    CKEntry *e = entries_.Get(i);
    CKEntry *p = e->parent_;
    if (!p->FirstChild()) return false;
    const u32 first = p->FirstChild()->Index();
    if (i < first || i - first >= p->ChildCount()) return false;
  }
  // A loop among entries that sit inside each other's runs is still possible: walk
  // every chain up to the root, remembering what already reached it.
  std::vector<u8> state(n, 0);  // 0 unknown, 1 reaches the root, 2 on the current walk
  state[0] = 1;
  std::vector<u32> walk;
  for (u32 i = 1; i < n; ++i) {
    walk.clear();
    u32 at = i;
    while (state[at] == 0) {
      state[at] = 2;
      walk.push_back(at);
      at = entries_.Get(at)->parent_->Index();
    }
    // Meeting a 2 means the walk came back to itself. Folders 3 and 4, each the only child of the
    // other, pass the checks above: the walk from 3 marks both and arrives at 3 again. Finished
    // walks become 1, so each entry is walked only once.
    if (state[at] == 2) return false;
    for (u32 w : walk) state[w] = 1;
  }
  return true;
}
