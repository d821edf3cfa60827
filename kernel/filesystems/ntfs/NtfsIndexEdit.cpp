#include "kernel/filesystems/ntfs/NtfsIndexEdit.h"

#include <cstring>
#include <set>

#include "kernel/filesystems/ntfs/NtfsIndex.h"

namespace {

constexpr int kMaxDepth = 64;
constexpr size_t kRootHeader = 16, kBlockHeader = 24;
// Index header fields, relative to the header.
constexpr size_t kEntriesOffset = 0, kIndexLength = 4, kAllocatedLength = 8;

u32 Align8(u32 v) { return (v + 7) & ~7u; }

}  // namespace

std::u16string sIndexPlace::Name() const {
  if (key.size() < 66) return {};
  const size_t n = std::min<size_t>(key[64], (key.size() - 66) / 2);
  std::u16string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char16_t(key[66 + 2 * i] | (key[67 + 2 * i] << 8));
  return s;
}

bool sIndexPlace::IsFolder() const { return ByteView(key.data(), key.size()).U32Or(56) & 0x10000000; }

char16_t NtfsUpcase::Fold(char16_t c) const {
  if (table_.size() >= 2 * (size_t(c) + 1)) return char16_t(table_[2 * c] | (table_[2 * c + 1] << 8));
  return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

int NtfsUpcase::Compare(std::u16string_view a, std::u16string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

bool NtfsUpcase::Equal(std::u16string_view a, std::u16string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

struct NtfsFolderIndexEditor::Node {
  bool inRoot = true;
  u64 vcn = 0;
  std::vector<u8> bytes;  // the root's value, or the block fixed up
  size_t header = kRootHeader;
  sIndexNode node;
};

u16 NtfsFolderIndexEditor::LoadRoot(Node &n) {
  if (u16 rc = t_.Parse(folder_, record_)) return rc;
  if (record_.records.size() > 1) return kErrAccessDenied;
  const sFAttribute *root = record_.At(record_.indexRoot);
  if (!root) return kErrPathNotFound;
  haveAllocation_ = false;
  if (const sFAttribute *a = record_.At(record_.indexAllocation); a && record_.At(record_.bitmap)) {
    allocation_ = sNtfsStream::From(*a, folder_);
    haveAllocation_ = true;
  }
  blockSize_ = record_.indexBlockSize;
  n = Node{};
  n.bytes = root->value;
  n.header = kRootHeader;
  if (!ReadIndexNode(ByteView(n.bytes.data(), n.bytes.size()), n.header, n.node)) return kErrInvalidData;
  return kErrSuccess;
}

u16 NtfsFolderIndexEditor::LoadBlock(u64 vcn, Node &n) {
  const NtfsGeometry &g = t_.Geometry();
  if (!haveAllocation_ || blockSize_ < 512 || blockSize_ > 65536 || blockSize_ % 512) return kErrInvalidData;
  const u64 unit = blockSize_ >= g.bytesPerCluster ? g.bytesPerCluster : 512;
  if (vcn > allocation_.dataSize / unit) return kErrInvalidData;
  const u64 offset = vcn * unit;
  if (offset + blockSize_ > allocation_.dataSize) return kErrInvalidData;
  n = Node{};
  n.inRoot = false;
  n.vcn = vcn;
  n.header = kBlockHeader;
  n.bytes.assign(blockSize_, 0);
  if (u16 rc = t_.ReadStreamBytes(allocation_, offset, blockSize_, n.bytes.data())) return rc;
  if (!CheckIndexBlock(n.bytes.data(), blockSize_)) return kErrInvalidData;
  if (!ReadIndexNode(ByteView(n.bytes.data(), n.bytes.size()), n.header, n.node)) return kErrInvalidData;
  return kErrSuccess;
}

u16 NtfsFolderIndexEditor::StoreNode(Node &n) {
  if (n.inRoot) {
    std::vector<u8> *record = nullptr;
    if (u16 rc = t_.Record(folder_, record)) return rc;
    sAttrSpan span;
    if (!FindAttributeSpan(ByteView(record->data(), record->size()), kAttrIndexRoot, u"$I30", span))
      return kErrInvalidData;
    if (!ResizeResidentValue(*record, span.offset, u32(n.bytes.size()))) return kErrAccessDenied;
    const u32 value = ByteView(record->data(), record->size()).U16Or(span.offset + ntfsattr::kValueOffset);
    std::memcpy(record->data() + span.offset + value, n.bytes.data(), n.bytes.size());
    t_.Touch(folder_);
    return kErrSuccess;
  }
  const NtfsGeometry &g = t_.Geometry();
  const u64 unit = blockSize_ >= g.bytesPerCluster ? g.bytesPerCluster : 512;
  std::vector<u8> sealed;
  if (!SealMultiSector(n.bytes, sealed)) return kErrInvalidData;
  return t_.StageStreamBytes(allocation_, n.vcn * unit, sealed.size(), sealed.data());
}

u16 NtfsFolderIndexEditor::WalkNode(Node &n, int depth, const std::function<bool(const sIndexPlace &)> &visit,
                                    bool &stop) {
  if (depth > kMaxDepth) return kErrInvalidData;
  std::vector<sIndexPlace> places;
  const ByteView view(n.bytes.data(), n.bytes.size());
  const bool sound = WalkIndexEntries(view, n.node, [&](const sIndexEntry &e) {
    sIndexPlace p;
    p.inRoot = n.inRoot;
    p.vcn = n.vcn;
    p.reference = e.reference;
    p.hasSubNode = e.hasSubNode;
    p.last = e.last;
    if (e.key.data()) p.key.assign(e.key.data(), e.key.data() + e.key.size());
    places.push_back(std::move(p));
    return true;
  });
  if (!sound) return kErrInvalidData;
  // Offsets of entries without a key (the end entry) come from the walk order.
  size_t at = n.node.entriesStart;
  for (sIndexPlace &p : places) {
    p.entryOffset = u32(at);
    p.entryLength = view.U16Or(at + 8);
    at += p.entryLength;
  }
  for (const sIndexPlace &p : places) {
    if (p.hasSubNode && n.node.large) {
      const u64 vcn = view.U64Or(p.entryOffset + p.entryLength - 8u);
      Node child;
      if (u16 rc = LoadBlock(vcn, child)) return rc;
      if (u16 rc = WalkNode(child, depth + 1, visit, stop)) return rc;
      if (stop) return kErrSuccess;
    }
    if (!visit(p)) {
      stop = true;
      return kErrSuccess;
    }
  }
  return kErrSuccess;
}

u16 NtfsFolderIndexEditor::Walk(const std::function<bool(const sIndexPlace &)> &visit) {
  Node root;
  if (u16 rc = LoadRoot(root)) return rc;
  bool stop = false;
  return WalkNode(root, 0, visit, stop);
}

u16 NtfsFolderIndexEditor::Find(std::u16string_view name, sIndexPlace &place) {
  bool found = false;
  const u16 rc = Walk([&](const sIndexPlace &p) {
    if (p.last || !upcase_.Equal(p.Name(), name)) return true;
    place = p;
    found = true;
    return false;
  });
  if (rc) return rc;
  return found ? kErrSuccess : kErrFileNotFound;
}

u16 NtfsFolderIndexEditor::Remove(const sIndexPlace &place) {
  if (place.hasSubNode || place.last) return kErrAccessDenied;
  Node n;
  if (u16 rc = place.inRoot ? LoadRoot(n) : (LoadRoot(n) ? kErrInvalidData : LoadBlock(place.vcn, n))) return rc;
  ByteView view(n.bytes.data(), n.bytes.size());
  if (place.entryOffset < n.node.entriesStart || u64(place.entryOffset) + place.entryLength > n.node.entriesEnd ||
      view.U64Or(place.entryOffset) != place.reference)
    return kErrInvalidData;
  if (!n.inRoot) {
    // A block keeps at least one entry besides its end entry.
    u32 entries = 0;
    WalkIndexEntries(view, n.node, [&](const sIndexEntry &e) {
      if (!e.last) ++entries;
      return true;
    });
    if (entries <= 1) return kErrAccessDenied;
  }
  const size_t end = n.node.entriesEnd;
  std::memmove(n.bytes.data() + place.entryOffset, n.bytes.data() + place.entryOffset + place.entryLength,
               end - place.entryOffset - place.entryLength);
  std::memset(n.bytes.data() + end - place.entryLength, 0, place.entryLength);
  ByteWriter w(n.bytes.data(), n.bytes.size());
  const u32 length = view.U32Or(n.header + kIndexLength) - place.entryLength;
  w.U32(n.header + kIndexLength, length);
  if (n.inRoot) {
    w.U32(n.header + kAllocatedLength, length);
    n.bytes.resize(n.header + length);
  }
  return StoreNode(n);
}

u16 NtfsFolderIndexEditor::SetKeySizes(const sIndexPlace &place, u64 allocated, u64 size) {
  if (place.last || place.key.size() < 66) return kErrInvalidData;
  Node n;
  if (u16 rc = place.inRoot ? LoadRoot(n) : (LoadRoot(n) ? kErrInvalidData : LoadBlock(place.vcn, n))) return rc;
  ByteView view(n.bytes.data(), n.bytes.size());
  if (u64(place.entryOffset) + 16 + 56 > n.node.entriesEnd || view.U64Or(place.entryOffset) != place.reference)
    return kErrInvalidData;
  ByteWriter w(n.bytes.data(), n.bytes.size());
  w.U64(place.entryOffset + 16 + 40, allocated);
  w.U64(place.entryOffset + 16 + 48, size);
  return StoreNode(n);
}

u16 NtfsFolderIndexEditor::Insert(u64 reference, const std::vector<u8> &fileName) {
  sIndexPlace probe;
  probe.key = fileName;
  const std::u16string name = probe.Name();
  const u32 entryLength = Align8(16 + u32(fileName.size()));
  std::vector<u8> entry(entryLength, 0);
  ByteWriter ew(entry.data(), entry.size());
  ew.U64(0, reference);
  ew.U16(8, u16(entryLength));
  ew.U16(10, u16(fileName.size()));
  ew.Copy(16, fileName.data(), fileName.size());

  Node n;
  if (u16 rc = LoadRoot(n)) return rc;
  std::set<u64> seen;
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    const ByteView view(n.bytes.data(), n.bytes.size());
    // The first entry that sorts after the new name, or the node's end entry.
    size_t at = n.node.entriesStart;
    bool found = false, subNode = false;
    u64 childVcn = 0;
    for (size_t guard = 0; at < n.node.entriesEnd && guard < 65536; ++guard) {
      const u16 length = view.U16Or(at + 8), flags = view.U16Or(at + 12), keyLength = view.U16Or(at + 10);
      if (length < 16 || at + length > n.node.entriesEnd) return kErrInvalidData;
      const bool last = flags & kIndexEntryLast;
      if (!last) {
        sIndexPlace p;
        p.key.assign(view.data() + at + 16, view.data() + at + 16 + std::min<size_t>(keyLength, length - 16));
        const int order = upcase_.Compare(name, p.Name());
        if (order == 0) return kErrFileExists;
        if (order < 0) found = true;
      }
      if (last) found = true;
      if (found) {
        subNode = (flags & kIndexEntrySubNode) && n.node.large;
        if (subNode) childVcn = view.U64Or(at + length - 8);
        break;
      }
      at += length;
    }
    if (!found) return kErrInvalidData;
    if (subNode) {
      if (!seen.insert(childVcn).second) return kErrInvalidData;
      Node child;
      if (u16 rc = LoadBlock(childVcn, child)) return rc;
      n = std::move(child);
      continue;
    }
    const u32 used = view.U32Or(n.header + kIndexLength);
    const u32 allocated = view.U32Or(n.header + kAllocatedLength);
    if (!n.inRoot && u64(used) + entryLength > allocated) return kErrAccessDenied;
    const size_t end = n.node.entriesEnd;
    if (n.inRoot) n.bytes.resize(n.bytes.size() + entryLength);
    std::memmove(n.bytes.data() + at + entryLength, n.bytes.data() + at, end - at);
    std::memcpy(n.bytes.data() + at, entry.data(), entryLength);
    ByteWriter w(n.bytes.data(), n.bytes.size());
    w.U32(n.header + kIndexLength, used + entryLength);
    if (n.inRoot) w.U32(n.header + kAllocatedLength, used + entryLength);
    return StoreNode(n);
  }
  return kErrInvalidData;
}
