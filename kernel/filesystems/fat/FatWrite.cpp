// The FAT drive's own file operations: creating, growing, writing and deleting files,
// and the volume label. They run between BeginAccess and EndAccess; the FAT window is
// written back when the last bracket ends.
#include <algorithm>
#include <cstring>

#include "kernel/core/BootSectorLayout.h"
#include "kernel/core/ByteReader.h"
#include "kernel/devices/TableSector.h"
#include "kernel/devices/boot/FatBootSector.h"
#include "kernel/filesystems/fat/CKDriveFAT.h"
#include "kernel/filesystems/fat/FatSlots.h"

namespace {

constexpr u32 kSector = 512;

// Folds the ASCII letters only, so names that differ in the case of an accented letter do not
// match in SameUpper.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool SameUpper(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Characters a long name may not hold.
bool ValidLongName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c < 32 || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
        c == u'\\' || c == u'|' || c == 127)
      return false;
  }
  return true;
}

// The 11-byte short name of a valid 8.3 name: base cut or padded to 8, extension to 3.
void PlainShortName(std::u16string_view name, u8 *out) {
  // Blanks first, so short parts come out padded: "readme.txt" becomes "README  TXT".
  std::memset(out, ' ', 11);
  const size_t dot = name.find(u'.');
  const std::u16string_view base = name.substr(0, dot);
  const std::u16string_view ext = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
  for (size_t i = 0; i < base.size() && i < 8; ++i) out[i] = UnicodeToAnsi(Upper(base[i]));
  for (size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = UnicodeToAnsi(Upper(ext[i]));
}

// The generated short name: a number in 8 hexadecimal digits, then up to 3 characters of
// what follows the last ".".
void GeneratedShortName(std::u16string_view name, u64 number, u8 *out) {
  static const char kAllowed[] = "!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz{}~";
  static const char kHex[] = "0123456789ABCDEF";
  std::memset(out, ' ', 11);
  // Most significant digit first: number 0x1A2B with the name "my photo.jpeg" gives "00001A2BJPE".
  for (int i = 0; i < 8; ++i) out[i] = u8(kHex[(number >> (4 * (7 - i))) & 15]);
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return;
  const std::u16string_view ext = name.substr(dot + 1);
  for (size_t i = 0; i < ext.size() && i < 3; ++i) {
    const char16_t c = ext[i];
    // The zero test is needed because strchr also finds the string's terminator; the 128 test
    // comes first so that the cast to char keeps the value.
    const bool ok = c < 128 && c && std::strchr(kAllowed, char(c));
    out[8 + i] = ok ? u8(Upper(c)) : u8('~');
  }
}

void PutDos(ByteWriter &w, size_t timeAt, size_t dateAt, const sDateTime &t) {
  const u32 dos = t.ToDos();
  if (timeAt != size_t(-1)) w.U16(timeAt, u16(dos & 0xFFFF));
  w.U16(dateAt, u16(dos >> 16));
}

}  // namespace

bool CKDriveFAT::WritesRefused() const { return !io_ || io_->InUseBySystem() || !g_.valid; }

// Brackets may nest: the count keeps the access open until the outermost EndAccess, and
// CheckAccess, SetFileSize and WriteFile refuse to work while it is 0.
void CKDriveFAT::BeginAccess() {
  if (nesting_ < 254) ++nesting_;
  changed_ = 1;
}

void CKDriveFAT::EndAccess() {
  if (nesting_ == 0) return;
  if (--nesting_ == 0) {
    // Every writer flushes and reports its own result; this flush only empties the
    // window before the access ends.
    (void)FlushFat();
    windowIndex_ = kNotSet;
    changed_ = 1;
  }
}

// Checks the form that WalkToParent relies on, which skips to two characters past the colon
// without testing again. In "C:\a.txt" the colon is at 1 and the names start at 3. What stands
// before the colon is not compared with this drive.
u16 CKDriveFAT::CheckAccess(const CKString &path) const {
  if (nesting_ == 0) return kErrAccessDenied;
  const std::u16string_view v = path.View();
  const size_t colon = v.find(u':');
  if (colon == std::u16string_view::npos || colon + 1 >= v.size() || v[colon + 1] != u'\\') return kErrInvalidDrive;
  return kErrSuccess;
}

// Opens a folder's slots as a stream. The FAT12/16 root is passed as cluster 0, which makes Build
// take the fixed root region; the size of 0 is replaced by what Build finds. Each call follows the
// chain anew, so a folder that has just grown is seen at its new length.
std::unique_ptr<CKHandleFAT> CKDriveFAT::FolderHandle(const FatFolderRef &folder) {
  return std::make_unique<CKHandleFAT>(*this, 0, true, folder.root, false, folder.root && g_.bits != 32 ? 0 : folder.cluster);
}

bool CKDriveFAT::ReadFolderBytes(const FatFolderRef &folder, std::vector<u8> &bytes) {
  auto h = FolderHandle(folder);
  bytes.assign(size_t(h->Size()), 0);
  return h->Size() == 0 || h->Read(0, u32(h->Size()), bytes.data()) == kErrSuccess;
}

u16 CKDriveFAT::WriteFolderBytes(const FatFolderRef &folder, u64 offset, const u8 *bytes, u32 count) {
  auto h = FolderHandle(folder);
  return h->Write(offset, count, bytes);
}

// Walks the slots in order, gathering the long slots that stand before their short slot; either
// the long or the short name may match. On success place spans the whole group: for a 20-character
// long name that is 2 long slots and the short one, so slots is 3 and offset is that of the first
// long slot.
bool CKDriveFAT::FindInFolder(const FatFolderRef &folder, std::u16string_view name, FatSlotPlace &place) {
  std::vector<u8> bytes;
  if (!ReadFolderBytes(folder, bytes)) return false;
  std::u16string longName;
  u32 longSlots = 0;
  u64 longStart = 0;
  for (size_t at = 0; at + kSlotBytes <= bytes.size(); at += kSlotBytes) {
    const ByteView slot(bytes.data() + at, kSlotBytes);
    const u8 lead = slot.U8Or(fatslot::kName), attr = slot.U8Or(fatslot::kAttr);
    if (lead == 0) return false;
    if (lead == kSlotDeleted) {
      // A deleted slot breaks the group: long slots before it do not belong to the short slot
      // after it.
      longName.clear();
      longSlots = 0;
      continue;
    }
    if (attr == kAttrLongName) {
      if (longSlots == kMaxLongNameSlots) {
        longName.clear();
        longSlots = 0;
      }
      if (longSlots == 0) longStart = at;
      PrependLongNamePiece(slot, longName);
      ++longSlots;
      continue;
    }
    const bool label = attr & kEntryLabel;
    if (!label && lead != '.') {
      const CKString shortName = SlotShortName(slot, false, true);
      if ((longSlots && SameUpper(longName, name)) || SameUpper(shortName.View(), name)) {
        place.offset = longSlots ? longStart : at;
        place.slots = longSlots + 1;
        std::memcpy(place.shortSlot, slot.data(), kSlotBytes);
        return true;
      }
    }
    longName.clear();
    longSlots = 0;
  }
  return false;
}

bool CKDriveFAT::ShortNameTaken(const FatFolderRef &folder, const u8 *name11) {
  std::vector<u8> bytes;
  // An unreadable folder counts as taken, since the name cannot be shown to be free.
  if (!ReadFolderBytes(folder, bytes)) return true;
  for (size_t at = 0; at + kSlotBytes <= bytes.size(); at += kSlotBytes) {
    if (bytes[at] == 0) break;
    if (bytes[at] == kSlotDeleted || bytes[at + 11] == kAttrLongName) continue;
    if (std::memcmp(bytes.data() + at, name11, 11) == 0) return true;
  }
  return false;
}

// Walks the folder parts of the path and leaves the last part in name without looking it up, so
// Create can use it for a name that does not exist yet. For "C:\docs\a.txt" it finds "docs" in the
// root and returns that folder with "a.txt". CheckAccess must have passed first.
u16 CKDriveFAT::WalkToParent(const CKString &path, FatFolderRef &parent, std::u16string &name) {
  const std::u16string_view v = path.View();
  std::u16string_view rest = v.substr(v.find(u':') + 2);
  parent = FatFolderRef{g_.bits == 32 ? g_.rootCluster : 0, true};
  for (;;) {
    const size_t sep = rest.find(u'\\');
    if (sep == std::u16string_view::npos) break;
    const std::u16string_view part = rest.substr(0, sep);
    rest = rest.substr(sep + 1);
    if (part.empty()) continue;
    FatSlotPlace place;
    if (!FindInFolder(parent, part, place)) return kErrPathNotFound;
    if (!(place.shortSlot[11] & kEntryFolder)) return kErrPathNotFound;
    const ByteView s(place.shortSlot, kSlotBytes);
    // Only FAT32 keeps the upper half of the cluster number in the slot; on FAT12/16 those bytes
    // are not part of it.
    const u64 cluster = g_.bits == 32 ? SlotCluster(s) : s.U16Or(fatslot::kClusterLow);
    if (!g_.IsCluster(cluster)) return kErrPathNotFound;
    parent = FatFolderRef{cluster, false};
  }
  name.assign(rest);
  return kErrSuccess;
}

u16 CKDriveFAT::Resolve(const CKString &path, FatFolderRef &parent, FatSlotPlace &place, std::u16string &name) {
  if (u16 rc = WalkToParent(path, parent, name)) return rc;
  return FindInFolder(parent, name, place) ? kErrSuccess : kErrFileNotFound;
}

bool CKDriveFAT::Exists(const CKString &path, bool folder) {
  if (CheckAccess(path)) return false;
  FatFolderRef parent;
  FatSlotPlace place;
  std::u16string name;
  if (Resolve(path, parent, place, name)) return false;
  return bool(place.shortSlot[11] & kEntryFolder) == folder;
}

// ---------------------------------------------------------------- clusters

u16 CKDriveFAT::AllocateChain(u64 first, u64 bytes, u64 &firstOut, CKHandleFAT *grown) {
  // Makes the chain from first just long enough for bytes: links that exist are followed, missing
  // clusters are added, and those left over are freed. A first of 0 starts a new chain, whose
  // first cluster comes back in firstOut. With 4096-byte clusters, 10000 bytes need 3: a chain of
  // 2 gains one, a chain of 5 loses two. A size of 0 still keeps one cluster. Newly allocated
  // clusters are also added to grown, when given.
  firstOut = first;
  const u64 clusterBytes = u64(g_.cluster) * kSector;
  if (first == 0) {
    first = FindFreeCluster(boot_.NextFreeHint() == 0xFFFFFFFF ? kNotSet : boot_.NextFreeHint());
    if (first == 0) return kErrDiskFull;
    if (!SetFatEntry(first, kFatEnd)) {
      (void)FlushFat();  // the failure above is the one reported
      return kErrCrc;
    }
    firstOut = first;
    if (grown) grown->AppendCluster(first);
    if (bytes == 0) return FlushFat();
  }
  u64 wanted = bytes == 0 ? 1 : (bytes - 1) / clusterBytes + 1;
  u64 current = first;
  for (u64 steps = 0; wanted > 1; ++steps) {
    // A chain cannot hold more links than the volume has clusters unless it repeats.
    if (steps > g_.highest) {
      (void)FlushFat();  // the failure above is the one reported
      return kErrCrc;  // a looping chain
    }
    const u64 next = GetFatEntry(current);
    if (next == kFatBad || next == kFatReserved || next == kFatFree) {
      (void)FlushFat();  // the failure above is the one reported
      return kErrCrc;
    }
    if (next == kFatEnd || next > g_.highest) {
      const u64 fresh = FindFreeCluster(current);
      if (fresh == 0) {
        (void)FlushFat();  // the failure above is the one reported
        return kErrDiskFull;
      }
      // The new cluster is marked as the end before the old tail points to it, so a failure
      // between the two leaves the old chain as it was.
      if (!SetFatEntry(fresh, kFatEnd) || !SetFatEntry(current, fresh)) {
        (void)FlushFat();  // the failure above is the one reported
        return kErrCrc;
      }
      if (grown) grown->AppendCluster(fresh);
      current = fresh;
    } else {
      current = next;
    }
    --wanted;
  }
  // The last wanted cluster ends the chain; whatever followed is freed.
  const u64 after = GetFatEntry(current);
  // The old link was read into after first, because this write removes the only record of the rest
  // of the chain.
  if (!SetFatEntry(current, kFatEnd)) {
    (void)FlushFat();  // the failure above is the one reported
    return kErrCrc;
  }
  if (g_.IsCluster(after)) {
    if (u16 rc = FreeChain(after)) return rc;
  }
  return FlushFat();
}

u16 CKDriveFAT::FreeChain(u64 first) {
  // Every cluster of the chain, the last one included.
  u64 c = first;
  for (u64 steps = 0; g_.IsCluster(c) && steps <= g_.highest; ++steps) {
    // The link is read before the entry is cleared. The last cluster's end mark stops the loop
    // only after that cluster is freed, and a chain that loops back stops at an entry already
    // free.
    const u64 next = GetFatEntry(c);
    if (next == kFatFree) break;
    if (!SetFatEntry(c, kFatFree)) {
      (void)FlushFat();  // the failure above is the one reported
      return kErrCrc;
    }
    c = next;
  }
  return kErrSuccess;
}

// Finds room for count slots at the folder's end mark, growing the folder when too little is left
// behind it; deleted slots are not used again. Example with 4096-byte clusters: an end mark at
// 4064 leaves room for 1 slot, so a count of 3 asks for 4160 bytes, the folder grows to 8192, and
// bytes 4064 to 8191 are zeroed.
u16 CKDriveFAT::FindFreeSlots(FatFolderRef &folder, u32 count, u64 &offset) {
  std::vector<u8> bytes;
  if (!ReadFolderBytes(folder, bytes)) return kErrCrc;
  size_t at = 0;
  while (at + kSlotBytes <= bytes.size() && bytes[at] != 0) at += kSlotBytes;
  offset = at;
  if (bytes.size() >= at && (bytes.size() - at) / kSlotBytes >= count) return kErrSuccess;
  if (folder.root && g_.bits != 32) return kErrInvalidFunction;  // the root region cannot grow
  u64 first = 0;
  const u64 needed = at + u64(count) * kSlotBytes;
  if (u16 rc = AllocateChain(folder.cluster, needed, first, nullptr)) return rc == kErrDiskFull ? rc : kErrCrc;
  // Zeroed slots from the place to the folder's new end.
  auto h = FolderHandle(folder);
  const u64 end = h->Size();
  // A newly taken cluster may still hold old data, which would be read as slots without the zeros.
  std::vector<u8> zeros(size_t(end - at), 0);
  if (!zeros.empty()) {
    if (u16 rc = h->Write(at, u32(zeros.size()), zeros.data())) return rc;
  }
  return kErrSuccess;
}

// ---------------------------------------------------------------- files

u16 CKDriveFAT::Create(const CKString &path, u64 size, u32 attributes, const sDateTime &created,
                       const sDateTime &accessed, const sDateTime &modified) {
  if (u16 rc = CheckAccess(path)) return rc;
  if (WritesRefused()) return kErrAccessDenied;
  FatFolderRef parent;
  std::u16string name;
  if (WalkToParent(path, parent, name)) return kErrPathNotFound;
  FatSlotPlace existing;
  if (FindInFolder(parent, name, existing)) return kErrFileExists;
  if (!ValidLongName(name)) return kErrInvalidName;
  const CKString nameText{std::u16string_view(name)};
  const bool plain = nameText.IsShortName(true);
  // A long name takes a slot for each 13 characters begun, plus the short slot: 13 characters give
  // 2, 14 give 3, and 273 give 22, the most allowed.
  const u32 slots = plain ? 1 : u32((name.size() - 1) / 13 + 2);
  if (slots > kMaxLongNameSlots + 1) return kErrInvalidName;
  u64 place = 0;
  if (u16 rc = FindFreeSlots(parent, slots, place)) return rc == kErrDiskFull ? rc : kErrInvalidFunction;

  // An empty file owns no cluster (a cluster under a size of 0 is what fsck.fat
  // truncates); it gets its first one when it grows. A folder needs one for "." and "..".
  const bool folder = attributes & kEntryFolder;
  const u64 bytes = folder ? 1 : size;
  const u64 clusterBytes = u64(g_.cluster) * kSector;
  u64 first = 0;
  if (bytes) {
    if (u64(boot_.FreeClusters()) < (bytes - 1) / clusterBytes + 1) return kErrDiskFull;
    if (u16 rc = AllocateChain(0, bytes, first, nullptr)) return rc;
  }

  if (folder) {
    std::vector<u8> cluster(size_t(clusterBytes), 0);
    for (int k = 0; k < 2; ++k) {
      ByteWriter w(cluster.data() + k * kSlotBytes, kSlotBytes);
      std::memset(cluster.data() + k * kSlotBytes, ' ', 11);
      cluster[k * kSlotBytes] = '.';
      if (k == 1) cluster[k * kSlotBytes + 1] = '.';
      w.U8(fatslot::kAttr, u8(attributes & 0x3F));
      PutDos(w, fatslot::kCreatedTime, fatslot::kCreatedDate, created);
      PutDos(w, size_t(-1), fatslot::kAccessedDate, accessed);
      PutDos(w, fatslot::kModifiedTime, fatslot::kModifiedDate, modified);
      // "." points to the folder itself and ".." to its parent, where the root is written as 0
      // even on FAT32, whose root has a cluster number.
      const u64 c = k == 0 ? first : (parent.root ? 0 : parent.cluster);
      w.U16(fatslot::kClusterHigh, g_.bits == 32 ? u16(c >> 16) : 0);
      w.U16(fatslot::kClusterLow, u16(c));
    }
    if (u16 rc = WriteSectors(ClusterToSector(first), g_.cluster, cluster.data())) return rc;
  }

  u8 shortName[11];
  if (nameText.IsShortName(false)) {
    PlainShortName(name, shortName);
  } else {
    // A number no other generated name has; checked against the folder, since a file
    // may carry such a name of its own.
    u64 number = first ? first : FindFreeCluster(boot_.NextFreeHint() == 0xFFFFFFFF ? kNotSet : boot_.NextFreeHint());
    GeneratedShortName(name, number, shortName);
    for (u32 tries = 0; ShortNameTaken(parent, shortName) && tries < 4096; ++tries)
      GeneratedShortName(name, ++number, shortName);
  }
  std::vector<u8> group(size_t(slots) * kSlotBytes, 0);
  u8 *shortSlot = group.data() + (slots - 1) * kSlotBytes;
  std::memcpy(shortSlot, shortName, 11);
  // As a first byte, 0xE5 would mark the slot deleted; ShortName turns 0x05 back when the name is
  // read.
  if (shortSlot[0] == kSlotDeleted) shortSlot[0] = 0x05;
  ByteWriter w(shortSlot, kSlotBytes);
  w.U8(fatslot::kAttr, u8(attributes & 0x3F));
  PutDos(w, fatslot::kCreatedTime, fatslot::kCreatedDate, created);
  PutDos(w, size_t(-1), fatslot::kAccessedDate, accessed);
  PutDos(w, fatslot::kModifiedTime, fatslot::kModifiedDate, modified);
  w.U16(fatslot::kClusterHigh, g_.bits == 32 ? u16(first >> 16) : 0);
  w.U16(fatslot::kClusterLow, u16(first));
  w.U32(fatslot::kSize, folder ? 0 : u32(size));
  if (slots > 1) {
    // A name that does not fill its last slot is ended by a zero and filled up with 0xFFFF. For
    // exactly 13 characters the zero falls beyond the single long slot and is not written.
    std::u16string padded = name;
    padded.push_back(0);
    while (padded.size() % lfnslot::kChars) padded.push_back(0xFFFF);
    const u8 checksum = ShortNameChecksum(shortName);
    using namespace lfnslot;
    static constexpr size_t kOffsets[kChars] = {kName1,     kName1 + 2, kName1 + 4, kName1 + 6, kName1 + 8,
                                                kName2,     kName2 + 2, kName2 + 4, kName2 + 6, kName2 + 8,
                                                kName2 + 10, kName3,    kName3 + 2};
    for (u32 k = 1; k < slots; ++k) {
      // Ordinal 1 stands next to the short slot.
      u8 *s = group.data() + (slots - 1 - k) * kSlotBytes;
      ByteWriter lw(s, kSlotBytes);
      // With 3 slots in the group, the folder holds ordinal 0x42 first, then 1, then the short
      // slot.
      lw.U8(lfnslot::kOrdinal, u8(k | (k == slots - 1 ? lfnslot::kLastOrdinal : 0)));
      lw.U8(lfnslot::kAttr, kAttrLongName);
      lw.U8(lfnslot::kChecksum, checksum);
      for (size_t i = 0; i < lfnslot::kChars; ++i) {
        const size_t at = (k - 1) * lfnslot::kChars + i;
        lw.U16(kOffsets[i], at < padded.size() ? padded[at] : 0xFFFF);
      }
    }
  }
  // Written last: the clusters and a new folder's own slots are in place by now, and a failure
  // before this point leaves no entry behind.
  return WriteFolderBytes(parent, place, group.data(), u32(group.size()));
}

// Creates the open-file object that CloseFile deletes. The caller must pass a null slot, so an
// open file is not lost by being overwritten. The place of the short slot is kept, as SetFileSize
// and GetFileTime go back to it.
u16 CKDriveFAT::OpenFile(const CKString &path, CKOpenFile *&slot) {
  if (u16 rc = CheckAccess(path)) return rc;
  if (slot) return kErrInvalidHandle;
  FatFolderRef parent;
  FatSlotPlace place;
  std::u16string name;
  if (u16 rc = Resolve(path, parent, place, name)) return rc;
  if (place.shortSlot[11] & kEntryFolder) return kErrInvalidName;
  const ByteView s(place.shortSlot, kSlotBytes);
  auto *file = new CKOpenFileFAT();
  file->parent = parent;
  file->shortOffset = place.ShortOffset();
  file->firstCluster = g_.bits == 32 ? SlotCluster(s) : s.U16Or(fatslot::kClusterLow);
  file->handle = std::make_unique<CKHandleFAT>(*this, s.U32Or(fatslot::kSize), false, false, false, file->firstCluster);
  slot = file;
  return kErrSuccess;
}

u16 CKDriveFAT::GetFileTime(CKOpenFile *f, sDateTime &time) {
  auto *file = static_cast<CKOpenFileFAT *>(f);
  if (!file) return kErrInvalidHandle;
  u8 slot[kSlotBytes];
  auto h = FolderHandle(file->parent);
  if (u16 rc = h->Read(file->shortOffset, kSlotBytes, slot)) return rc;
  const ByteView s(slot, kSlotBytes);
  time.FromDos((u32(s.U16Or(fatslot::kModifiedDate)) << 16) | s.U16Or(fatslot::kModifiedTime));
  return kErrSuccess;
}

// Brings the cluster chain to the new size first, then records size and first cluster in the short
// slot, and updates the open handle last. A new size that needs just the clusters already held
// leaves the FAT untouched.
u16 CKDriveFAT::SetFileSize(CKOpenFile *f, u64 size) {
  auto *file = static_cast<CKOpenFileFAT *>(f);
  if (!file) return kErrInvalidHandle;
  if (nesting_ == 0 || WritesRefused()) return kErrAccessDenied;
  if (size > 0xFFFFFFFFull) return kErrDiskFull;
  const u64 clusterBytes = u64(g_.cluster) * kSector;
  const u64 allocated = file->handle->ClusterCount() * clusterBytes;
  u64 first = file->firstCluster;
  if (size > allocated) {
    if (!g_.IsCluster(first)) {
      if (u16 rc = AllocateChain(0, size, first, file->handle.get())) return rc;
    } else {
      // AllocateChain starts from the last cluster and counts it too, hence more + 1. With
      // 4096-byte clusters, 8192 bytes held and 10000 wanted, more is 1 and the request is for 2
      // clusters: the present last one and a new one.
      const u64 more = (size - allocated - 1) / clusterBytes + 1;
      u64 unused = 0;
      if (u16 rc = AllocateChain(file->handle->LastCluster(), (more + 1) * clusterBytes, unused, file->handle.get()))
        return rc;
    }
  } else if (size == 0 && g_.IsCluster(first)) {
    if (u16 rc = FreeChain(first)) return rc;
    first = 0;
  } else if (g_.IsCluster(first) && (size - 1) / clusterBytes + 1 < file->handle->ClusterCount()) {
    // Fewer clusters are needed: 5000 bytes take 2 of 3 clusters of 4096, and AllocateChain frees
    // the third.
    u64 unused = 0;
    if (u16 rc = AllocateChain(first, size, unused, nullptr)) return rc;
  }
  // The short slot records the size, and the first cluster when the file had none.
  u8 slot[kSlotBytes];
  auto h = FolderHandle(file->parent);
  if (u16 rc = h->Read(file->shortOffset, kSlotBytes, slot)) return rc;
  ByteWriter w(slot, kSlotBytes);
  w.U32(fatslot::kSize, u32(size));
  w.U16(fatslot::kClusterHigh, g_.bits == 32 ? u16(first >> 16) : ByteView(slot, kSlotBytes).U16Or(fatslot::kClusterHigh));
  w.U16(fatslot::kClusterLow, u16(first));
  if (u16 rc = h->Write(file->shortOffset, kSlotBytes, slot)) return rc;
  // AppendCluster can add to a handle's runs but nothing takes clusters away, so a shorter file,
  // or one with another first cluster, gets a new handle.
  if (first != file->firstCluster || size < file->handle->Size()) {
    file->firstCluster = first;
    file->handle = std::make_unique<CKHandleFAT>(*this, size, false, false, false, first);
  } else {
    file->handle->SetSize(size);
  }
  return kErrSuccess;
}

u16 CKDriveFAT::GetFileSize(CKOpenFile *f, u64 &size) {
  auto *file = static_cast<CKOpenFileFAT *>(f);
  if (!file) return kErrInvalidHandle;
  size = file->handle->Size();
  return kErrSuccess;
}

u16 CKDriveFAT::SetFilePosition(CKOpenFile *f, u64 position) {
  auto *file = static_cast<CKOpenFileFAT *>(f);
  if (!file) return kErrInvalidHandle;
  file->position = position;
  return kErrSuccess;
}

u16 CKDriveFAT::GetFilePosition(CKOpenFile *f, u64 &position) {
  auto *file = static_cast<CKOpenFileFAT *>(f);
  if (!file) return kErrInvalidHandle;
  position = file->position;
  return kErrSuccess;
}

u16 CKDriveFAT::ReadFile(CKOpenFile *f, void *buffer, u32 count) {
  auto *file = static_cast<CKOpenFileFAT *>(f);
  if (!file) return kErrInvalidHandle;
  const u16 rc = file->handle->Read(file->position, count, buffer);
  // The position moves by count even when the read fails, but not past the end. With size 100 and
  // position 90, a read of 20 gives kErrHandleEof and leaves the position at 100.
  file->position = std::min(file->position + count, file->handle->Size());
  return rc;
}

u16 CKDriveFAT::WriteFile(CKOpenFile *f, const void *buffer, u32 count) {
  auto *file = static_cast<CKOpenFileFAT *>(f);
  if (!file) return kErrInvalidHandle;
  if (nesting_ == 0 || WritesRefused()) return kErrAccessDenied;
  // The file is grown first, because Transfer refuses to go past the handle's size. SetFileSize
  // also updates the slot, so CloseFile has nothing to write.
  if (file->position + count > file->handle->Size()) {
    if (u16 rc = SetFileSize(f, file->position + count)) return rc;
  }
  const u16 rc = file->handle->Write(file->position, count, buffer);
  file->position = std::min(file->position + count, file->handle->Size());
  return rc;
}

u16 CKDriveFAT::CloseFile(CKOpenFile *f) {
  if (!f) return kErrInvalidHandle;
  delete f;
  return kErrSuccess;
}

u16 CKDriveFAT::Delete(const CKString &path, bool folder) {
  if (u16 rc = CheckAccess(path)) return rc;
  if (folder) return kErrInvalidFunction;
  if (WritesRefused()) return kErrAccessDenied;
  FatFolderRef parent;
  FatSlotPlace place;
  std::u16string name;
  if (u16 rc = Resolve(path, parent, place, name)) return rc;
  if (place.shortSlot[11] & kEntryFolder) return kErrInvalidName;
  auto h = FolderHandle(parent);
  std::vector<u8> slots(size_t(place.slots) * kSlotBytes);
  if (u16 rc = h->Read(place.offset, u32(slots.size()), slots.data())) return rc;
  // Only the first byte of each slot changes; the rest of the name and the start cluster stay
  // readable in the deleted slots.
  for (u32 k = 0; k < place.slots; ++k) slots[size_t(k) * kSlotBytes] = kSlotDeleted;
  if (u16 rc = h->Write(place.offset, u32(slots.size()), slots.data())) return rc;
  const ByteView s(place.shortSlot, kSlotBytes);
  const u64 first = g_.bits == 32 ? SlotCluster(s) : s.U16Or(fatslot::kClusterLow);
  // The slots were marked deleted before this, so a failure here can leave clusters in use but no
  // live entry that points to free ones. An empty file has cluster 0, for which FreeChain does
  // nothing.
  if (u16 rc = FreeChain(first)) return rc;
  return FlushFat();
}

// ---------------------------------------------------------------- label

bool CKDriveFAT::SetLabel(const CKString &text) {
  if (WritesRefused()) return false;
  CKString label = text;
  if (label.Length() > 11) label.Keep(0, 11);
  label.ToUpper();
  static const char16_t kRefused[] = u"\"*+,./:;<=>?[\\]|";
  for (u16 i = 0; i < label.Length(); ++i) {
    const char16_t c = label[i];
    if (c < 32 || c >= 127) return false;
    for (const char16_t *r = kRefused; *r; ++r) {
      if (c == *r) return false;
    }
  }
  // Needed because FindFreeSlots may change the FAT when a FAT32 root grows. From here there is no
  // early return, so the matching EndAccess is reached; failures are carried in ok.
  BeginAccess();
  FatFolderRef root{g_.bits == 32 ? g_.rootCluster : 0, true};
  std::vector<u8> bytes;
  bool ok = ReadFolderBytes(root, bytes);
  u64 at = kNotSet;
  for (size_t i = 0; ok && i + kSlotBytes <= bytes.size(); i += kSlotBytes) {
    if (bytes[i] == 0) break;
    // A long-name slot has the label bit in its attribute too, so it is ruled out first.
    if (bytes[i] != kSlotDeleted && bytes[i + 11] != kAttrLongName && (bytes[i + 11] & kEntryLabel)) {
      at = i;
      break;
    }
  }
  u8 slot[kSlotBytes]{};
  if (ok && at == kNotSet) {
    ok = FindFreeSlots(root, 1, at) == kErrSuccess;
    if (ok) {
      ByteWriter w(slot, kSlotBytes);
      w.U8(fatslot::kAttr, kEntryLabel);
      PutDos(w, fatslot::kModifiedTime, fatslot::kModifiedDate, sDateTime::Now());
    }
  } else if (ok) {
    std::memcpy(slot, bytes.data() + at, kSlotBytes);
  }
  if (ok) {
    std::memset(slot, ' ', 11);
    for (u16 i = 0; i < label.Length(); ++i) slot[i] = u8(label[i]);
    ok = WriteFolderBytes(root, at, slot, kSlotBytes) == kErrSuccess;
  }
  if (ok) {
    // The boot sector (and on FAT32 its backup) names the label too; all say the same
    // afterwards.
    const size_t ext = g_.bits == 32 ? fatext::kAtFat32 : fatext::kAtFat16;
    const size_t field = ext + fatext::kLabel;
    const size_t signature = ext + fatext::kSignature;
    // FAT12/16 has no second boot sector to update, so the break below ends the loop after the
    // first value.
    for (u64 sector : {u64(0), g_.bits == 32 ? BootCopySector() : u64(0)}) {
      u8 boot[kSector];
      if (ReadSectors(sector, 1, boot) == kErrSuccess && HasBootSignature(ByteView(boot, kSector)) &&
          boot[signature] == fatext::kSignatureValue) {
        std::memcpy(boot + field, slot, fatext::kLabelBytes);
        if (WriteSectors(sector, 1, boot) != kErrSuccess) ok = false;
      }
      if (g_.bits != 32) break;
    }
    boot_.SetLabel(label);
  }
  EndAccess();
  return ok;
}

// ---------------------------------------------------------------- sizes

u64 CKDriveFAT::GetMaxVolumeSize(bool remount) {
  if (remount) Mount(activeCopy_);
  return g_.bits == 12 ? 0x3FFE00ull : g_.bits == 16 ? 0x7FFFFE00ull : 0x1FFFFFFFE00ull;
}

// Estimates the smallest size, in bytes, for the clusters in use, trying a table's cluster sizes
// in rising order until the total is below the row's limit; INT64_MAX means no answer. Example:
// FAT16, 4-sector clusters, 1 reserved sector, 2 FATs, a 32-sector root, 1000 clusters in use. The
// first row gives 2002 entries, thus 8 sectors per FAT; the total of 4049 is below 32680 and is
// raised to 8400 sectors, or 4300800 bytes.
u64 CKDriveFAT::GetMinVolumeSize(bool remount) {
  if (remount) Mount(activeCopy_);
  if (!g_.valid) return u64(INT64_MAX);
  struct Row {
    u64 limit;
    u32 cluster;
  };
  static const Row kFat12[] = {{4200, 1}, {8400, 2}};
  static const Row kFat16[] = {{32680, 2}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {4194304, 64}};
  static const Row kFat32[] = {{532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}, {0xFFFFFFFF, 64}};
  const Row *rows = g_.bits == 12 ? kFat12 : g_.bits == 16 ? kFat16 : kFat32;
  const size_t count = g_.bits == 12 ? 2 : g_.bits == 16 ? 6 : 5;
  const u64 free = boot_.FreeClusters();
  // The volume has highest - 1 clusters, as numbering starts at 2; the test keeps an oversized
  // free count from wrapping below 0.
  u64 inUse = g_.highest > free + 1 ? (g_.highest - free - 1) * g_.cluster : 0;
  for (size_t i = 0; i < count; ++i) {
    if (g_.cluster < rows[i].cluster) inUse *= 2;
    const u64 entries = inUse / rows[i].cluster + 2;
    // A FAT12 entry takes one and a half bytes, rounded up in total: 5 entries need 8.
    const u64 fatBytes = g_.bits == 12 ? (entries * 3 + 1) / 2 : entries * (g_.bits / 8);
    const u64 fatSectors = (fatBytes + kSector - 1) / kSector * g_.fats;
    const u64 total = g_.reserved + g_.rootSectors + fatSectors + inUse;
    if (rows[i].limit > total) {
      u64 result = total;
      if (g_.bits == 16 && result < 8400) result = 8400;
      if (g_.bits == 32 && result < 66600) result = 66600;
      return result * kSector;
    }
  }
  return u64(INT64_MAX);
}

bool CKDriveFAT::BuildBootSector(u8 *buffer, u64 &copySector) {
  // Set before the check, so the caller gets it even when the geometry is not valid.
  copySector = g_.bits == 32 ? 6 : 0;
  if (!g_.valid) return false;
  sFatBootParameters p;
  p.fileSystem = fileSystem_;
  p.bytesPerSector = 512;
  p.sectorsPerCluster = u8(g_.cluster);
  p.reservedSectors = u16(g_.reserved);
  p.fatCount = u8(g_.fats);
  p.rootEntries = u16(g_.rootEntries);
  p.totalSectors = boot_.totalSectors;
  p.media = 0xF8;
  p.sectorsPerFat = g_.fatSectors;
  p.sectorsPerTrack = boot_.sectorsPerTrack;
  p.heads = boot_.heads;
  p.hiddenSectors = boot_.hiddenSectors;
  p.driveNumber = 0x80;
  p.serial = boot_.serial;
  p.rootCluster = u32(g_.rootCluster);
  // The label, padded with blanks; a character outside 32..127 gives "NO NAME".
  const CKString label = GetLabel();
  std::string text;
  bool plain = true;
  for (u16 i = 0; i < label.Length() && i < 11; ++i) {
    const char16_t c = label[i];
    if (c < 32 || c > 127) plain = false;
    text += char(c);
  }
  p.SetLabel(plain ? text : std::string("NO NAME"));
  // FAT16 and FAT32 loaders need a second stage in the reserved area that a repaired
  // volume may not hold: those volumes get the sector that says there is no system.
  const eFatBootProgram program = g_.bits == 12 ? eFatBootProgram::Loader : eFatBootProgram::NonSystem;
  // The buffer must hold at least 512 bytes, since the span is made without knowing its real
  // length.
  return BuildFatBootSector(p, program, std::span<u8>(buffer, kSector));
}
