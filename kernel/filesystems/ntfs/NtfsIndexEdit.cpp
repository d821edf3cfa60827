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

u16 NtfsFolderIndexEditor::MakeLarge() {
  Node root;
  if (u16 rc = LoadRoot(root)) return rc;
  if (root.node.large || haveAllocation_ || record_.At(record_.bitmap)) return kErrAccessDenied;
  const NtfsGeometry &g = t_.Geometry();
  const u32 block = blockSize_;
  if (block < 512 || block > 65536 || block % 512) return kErrInvalidData;
  const u64 bpc = g.bytesPerCluster;
  std::vector<sNtfsRun> runs;
  // The clusters file creation keeps in reserve are there for this.
  if (u16 rc = t_.AllocateClusters((block + bpc - 1) / bpc, 0, 0, runs)) return rc;

  // The block: the root's entries, the end entry included, as a leaf at VCN 0.
  const ByteView rv(root.bytes.data(), root.bytes.size());
  const size_t entries = root.node.entriesEnd - root.node.entriesStart;
  const u32 usaCount = block / 512 + 1;
  const u32 entriesAt = (40 + 2 * usaCount + 7) & ~7u;
  if (entriesAt + entries > block) return kErrAccessDenied;
  std::vector<u8> b(block, 0);
  ByteWriter bw(b.data(), b.size());
  bw.Copy(0, "INDX", 4);
  bw.U16(4, 40);
  bw.U16(6, u16(usaCount));
  bw.U16(40, 1);
  bw.U64(16, 0);
  bw.U32(kBlockHeader + kEntriesOffset, entriesAt - u32(kBlockHeader));
  bw.U32(kBlockHeader + kIndexLength, entriesAt - u32(kBlockHeader) + u32(entries));
  bw.U32(kBlockHeader + kAllocatedLength, block - u32(kBlockHeader));
  bw.Copy(entriesAt, rv.data() + root.node.entriesStart, entries);

  sNtfsStream allocation;
  allocation.runs.AppendRuns(runs);
  allocation.dataSize = allocation.initializedSize = block;
  allocation.allocatedSize = allocation.runs.TotalClusters() * bpc;
  allocation.recordNumber = folder_;
  std::vector<u8> sealed;
  if (!SealMultiSector(b, sealed)) return kErrInvalidData;
  // Every sector of the new clusters is written: what the block does not fill is zero.
  std::vector<u8> whole(size_t(allocation.allocatedSize), 0);
  std::copy(sealed.begin(), sealed.end(), whole.begin());
  if (u16 rc = t_.StageStreamBytes(allocation, 0, whole.size(), whole.data())) return rc;

  // The root keeps one end entry pointing down to the block.
  std::vector<u8> value(root.bytes.begin(), root.bytes.begin() + kRootHeader + 16);
  value.resize(kRootHeader + 16 + 24, 0);
  ByteWriter vw(value.data(), value.size());
  vw.U32(kRootHeader + kEntriesOffset, 16);
  vw.U32(kRootHeader + kIndexLength, 16 + 24);
  vw.U32(kRootHeader + kAllocatedLength, 16 + 24);
  vw.U8(kRootHeader + 12, 1);
  vw.U16(kRootHeader + 16 + 8, 24);
  vw.U16(kRootHeader + 16 + 12, kIndexEntryLast | kIndexEntrySubNode);
  vw.U64(kRootHeader + 16 + 16, 0);
  root.bytes = value;
  if (u16 rc = StoreNode(root)) return rc;

  std::vector<u8> *record = nullptr;
  if (u16 rc = t_.Record(folder_, record)) return rc;
  u32 at = 0;
  const u8 used[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  if (!InsertAttribute(*record,
                       BuildNonResidentAttribute(kAttrIndexAllocation, u"$I30", 0, runs, block, block, u32(bpc)), at) ||
      !InsertAttribute(*record, BuildResidentAttribute(kAttrBitmap, u"$I30", used, 8), at))
    return kErrAccessDenied;
  t_.Touch(folder_);
  return kErrSuccess;
}

bool NtfsFolderIndexEditor::PutEntry(Node &n, size_t at, const std::vector<u8> &entry) {
  const ByteView view(n.bytes.data(), n.bytes.size());
  const u32 length = u32(entry.size());
  const u32 used = view.U32Or(n.header + kIndexLength);
  const u32 allocated = view.U32Or(n.header + kAllocatedLength);
  if (!n.inRoot && u64(used) + length > allocated) return false;
  const size_t end = n.node.entriesEnd;
  if (n.inRoot) n.bytes.resize(n.bytes.size() + length);
  std::memmove(n.bytes.data() + at + length, n.bytes.data() + at, end - at);
  std::memcpy(n.bytes.data() + at, entry.data(), length);
  ByteWriter w(n.bytes.data(), n.bytes.size());
  w.U32(n.header + kIndexLength, used + length);
  if (n.inRoot) w.U32(n.header + kAllocatedLength, used + length);
  n.node.entriesEnd += length;
  return true;
}

u16 NtfsFolderIndexEditor::NewBlock(u64 &vcn) {
  const NtfsGeometry &g = t_.Geometry();
  const u64 bpc = g.bytesPerCluster;
  const u64 unit = blockSize_ >= bpc ? bpc : 512;
  std::vector<u8> *record = nullptr;
  if (u16 rc = t_.Record(folder_, record)) return rc;
  sAttrSpan bits, alloc;
  if (!FindAttributeSpan(ByteView(record->data(), record->size()), kAttrBitmap, u"$I30", bits) ||
      ByteView(record->data(), record->size()).U8Or(bits.offset + ntfsattr::kNonResident))
    return kErrAccessDenied;
  const u32 valueAt = bits.offset + ByteView(record->data(), record->size()).U16Or(bits.offset + ntfsattr::kValueOffset);
  const u32 valueLength = ByteView(record->data(), record->size()).U32Or(bits.offset + ntfsattr::kValueLength);
  const u64 blocks = allocation_.dataSize / blockSize_;
  u64 index = kNotSet;
  for (u64 i = 0; i < blocks && i < u64(valueLength) * 8; ++i)
    if (!((*record)[valueAt + i / 8] >> (i % 8) & 1)) {
      index = i;
      break;
    }
  if (index == kNotSet) {
    // One more block at the end of the allocation.
    index = blocks;
    if (index >= u64(valueLength) * 8) return kErrAccessDenied;
    const u64 newSize = (index + 1) * blockSize_;
    std::vector<sNtfsRun> runs = allocation_.runs.Runs();
    if (newSize > allocation_.runs.TotalClusters() * bpc) {
      u64 hint = 0;
      for (const sNtfsRun &r : runs)
        if (r.kind == kRunAllocated) hint = r.lcn + r.length;
      std::vector<sNtfsRun> more;
      if (u16 rc = t_.AllocateClusters((newSize - allocation_.runs.TotalClusters() * bpc + bpc - 1) / bpc, hint, 0, more))
        return rc;
      for (const sNtfsRun &m : more) {
        if (!runs.empty() && runs.back().kind == kRunAllocated && runs.back().lcn + runs.back().length == m.lcn)
          runs.back().length += m.length;
        else
          runs.push_back(m);
      }
    }
    if (!FindAttributeSpan(ByteView(record->data(), record->size()), kAttrIndexAllocation, u"$I30", alloc) ||
        !ReplaceAttribute(*record, alloc.offset,
                          BuildNonResidentAttribute(kAttrIndexAllocation, u"$I30", 0, runs, newSize, newSize, u32(bpc))))
      return kErrAccessDenied;
    allocation_.runs = NtfsRunList();
    allocation_.runs.AppendRuns(runs);
    allocation_.dataSize = allocation_.initializedSize = newSize;
    allocation_.allocatedSize = allocation_.runs.TotalClusters() * bpc;
    // The bitmap may have moved with the attribute before it.
    if (!FindAttributeSpan(ByteView(record->data(), record->size()), kAttrBitmap, u"$I30", bits)) return kErrInvalidData;
  }
  const u32 at = bits.offset + ByteView(record->data(), record->size()).U16Or(bits.offset + ntfsattr::kValueOffset);
  (*record)[at + index / 8] = u8((*record)[at + index / 8] | (1u << (index % 8)));
  t_.Touch(folder_);
  vcn = index * blockSize_ / unit;
  return kErrSuccess;
}

u16 NtfsFolderIndexEditor::SplitLeaf(Node &leaf, size_t at, const std::vector<u8> &entry, Node &parent,
                                     size_t parentAt) {
  // The leaf's entries with the new one in its place, then cut in two around a median
  // that moves up into the parent, pointing down to the left half.
  const ByteView view(leaf.bytes.data(), leaf.bytes.size());
  std::vector<std::vector<u8>> entries;
  for (size_t pos = leaf.node.entriesStart; pos < leaf.node.entriesEnd;) {
    if (pos == at) entries.push_back(entry);
    const u16 length = view.U16Or(pos + 8);
    if (length < 16 || pos + length > leaf.node.entriesEnd) return kErrInvalidData;
    if (view.U16Or(pos + 12) & kIndexEntryLast) break;
    entries.emplace_back(view.data() + pos, view.data() + pos + length);
    pos += length;
  }
  if (entries.size() < 3) return kErrAccessDenied;
  const size_t middle = entries.size() / 2;
  u64 rightVcn = 0;
  if (u16 rc = NewBlock(rightVcn)) return rc;

  auto build = [&](Node &node, u64 vcn, size_t from, size_t to) {
    const u32 entriesAt = u32(kBlockHeader) + ByteView(node.bytes.data(), node.bytes.size()).U32Or(kBlockHeader);
    std::fill(node.bytes.begin() + entriesAt, node.bytes.end(), 0);
    size_t pos = entriesAt;
    for (size_t i = from; i < to; ++i) {
      std::copy(entries[i].begin(), entries[i].end(), node.bytes.begin() + pos);
      pos += entries[i].size();
    }
    ByteWriter w(node.bytes.data(), node.bytes.size());
    w.U16(pos + 8, 16);
    w.U16(pos + 12, kIndexEntryLast);
    pos += 16;
    w.U32(kBlockHeader + kIndexLength, u32(pos - kBlockHeader));
    w.U64(16, vcn);
    node.vcn = vcn;
    node.inRoot = false;
    return pos <= node.bytes.size();
  };
  Node right = leaf;
  if (!build(leaf, leaf.vcn, 0, middle) || !build(right, rightVcn, middle + 1, entries.size())) return kErrInvalidData;
  if (u16 rc = StoreNode(leaf)) return rc;
  if (u16 rc = StoreNode(right)) return rc;

  // The parent's entry that led down now leads to the right half; the median goes in
  // before it, leading to the left half.
  ByteWriter pw(parent.bytes.data(), parent.bytes.size());
  const u16 downLength = ByteView(parent.bytes.data(), parent.bytes.size()).U16Or(parentAt + 8);
  pw.U64(parentAt + downLength - 8, rightVcn);
  std::vector<u8> up = entries[middle];
  const u16 length = u16(up.size() + 8);
  up.resize(length, 0);
  ByteWriter uw(up.data(), up.size());
  uw.U16(8, length);
  uw.U16(12, u16(ByteView(up.data(), up.size()).U16Or(12) | kIndexEntrySubNode));
  uw.U64(length - 8, leaf.vcn);
  if (!PutEntry(parent, parentAt, up)) return kErrAccessDenied;  // a parent split is not made
  return StoreNode(parent);
}

u16 NtfsFolderIndexEditor::Insert(u64 reference, const std::vector<u8> &fileName) {
  u16 rc = InsertOnce(reference, fileName);
  if (rc != kErrAccessDenied || !rootFull_) return rc;
  if (u16 large = MakeLarge()) return large;
  return InsertOnce(reference, fileName);
}

u16 NtfsFolderIndexEditor::InsertOnce(u64 reference, const std::vector<u8> &fileName) {
  rootFull_ = false;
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
  Node parent;
  size_t parentAt = 0;
  bool haveParent = false;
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
      parent = std::move(n);
      parentAt = at;
      haveParent = true;
      n = std::move(child);
      continue;
    }
    if (!PutEntry(n, at, entry)) {
      if (n.inRoot || !haveParent) return kErrAccessDenied;
      return SplitLeaf(n, at, entry, parent, parentAt);
    }
    const u16 stored = StoreNode(n);
    rootFull_ = stored == kErrAccessDenied && n.inRoot && !n.node.large;
    return stored;
  }
  return kErrInvalidData;
}
