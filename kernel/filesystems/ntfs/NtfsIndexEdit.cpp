/*
 * Edits a folder's B-tree index one node at a time, on copies that StoreNode writes back. LoadRoot
 * comes first in every edit, because it also sets the record, stream and block size that the block
 * methods use. Walk and Find hand out places, which Remove and RewriteKey check against the
 * freshly loaded node. Insert goes down to a leaf and keeps the path, so that a full block can be
 * split and its median placed one level up. A root that cannot grow is pushed down a level, or
 * first made large by MakeLarge.
 */
#include "kernel/filesystems/ntfs/NtfsIndexEdit.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "kernel/filesystems/ntfs/NtfsAttributeLayout.h"
#include "kernel/filesystems/ntfs/NtfsFileNameLayout.h"
#include "kernel/filesystems/ntfs/NtfsIndex.h"

namespace {

// Bounds the recursion of WalkNode and the descents of RemoveInner and InsertOnce, so that links
// forming a loop end in kErrInvalidData.
constexpr int kMaxDepth = 64;
constexpr size_t kRootHeader = 16, kBlockHeader = 24;
// Index header fields, relative to the header.
constexpr size_t kEntriesOffset = 0, kIndexLength = 4, kAllocatedLength = 8;

u32 Align8(u32 v) { return (v + 7) & ~7u; }

// An index root value (its 16-byte head kept) whose only entry is the end entry,
// pointing down to the block at vcn.
std::vector<u8> RootPointingDown(const std::vector<u8> &root, u64 vcn) {
  std::vector<u8> value(root.begin(), root.begin() + long(std::min(root.size(), kRootHeader)));
  // The value is 56 bytes: the 16-byte head, a 16-byte node header and a 24-byte end entry whose
  // last 8 bytes are the VCN. Both lengths count from the node header, hence 40.
  value.resize(kRootHeader + 16 + 24, 0);
  ByteWriter vw(value.data(), value.size());
  vw.U32(kRootHeader + kEntriesOffset, 16);
  vw.U32(kRootHeader + kIndexLength, 16 + 24);
  vw.U32(kRootHeader + kAllocatedLength, 16 + 24);
  // Bit 0 of this byte is what ReadIndexNode reports as large; without it the link below would not
  // be followed.
  vw.U8(kRootHeader + 12, 1);
  vw.U16(kRootHeader + 16 + 8, 24);
  vw.U16(kRootHeader + 16 + 12, kIndexEntryLast | kIndexEntrySubNode);
  vw.U64(kRootHeader + 16 + 16, vcn);
  return value;
}

bool CutEntries(ByteView view, const sIndexNode &node, std::vector<std::vector<u8>> &entries,
                std::vector<u8> &endEntry);
u64 SubNodeOf(const std::vector<u8> &entry);

}  // namespace

// The length byte is cut to the characters the key really holds: a 70-byte key whose length byte
// says 5 yields (70 - 66) / 2 = 2 characters. A key shorter than the fixed part yields an empty
// name.
std::u16string sIndexPlace::Name() const {
  if (key.size() < ntfsname::kName) return {};
  const size_t n = std::min<size_t>(key[ntfsname::kNameLength], (key.size() - ntfsname::kName) / 2);
  std::u16string s(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const size_t at = ntfsname::kName + 2 * i;
    s[i] = char16_t(key[at] | (key[at + 1] << 8));
  }
  return s;
}

// Offset 56 is ntfsname::kFlags, and the bit is the one that marks a folder in a $FILE_NAME value.
bool sIndexPlace::IsFolder() const { return ByteView(key.data(), key.size()).U32Or(56) & 0x10000000; }

// The table holds two bytes per character, low byte first: 'a' (97) needs bytes 194 and 195, so a
// table of at least 196 bytes. Characters past the table's end fall back to plain ASCII folding.
char16_t NtfsUpcase::Fold(char16_t c) const {
  if (table_.size() >= 2 * (size_t(c) + 1)) return char16_t(table_[2 * c] | (table_[2 * c + 1] << 8));
  return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// Folded characters decide first, then length, then the raw characters. The last step puts "Ab"
// before "ab", so 0 comes back for identical names alone and the order of the index stays strict.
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

// Unlike Compare, this treats names that differ just in case as the same; Find matches with it.
bool NtfsUpcase::Equal(std::u16string_view a, std::u16string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// One loaded node as a private copy; changes to bytes reach the volume through StoreNode. The
// offsets in node describe bytes, so code that replaces bytes and goes on using the node must read
// them again.
struct NtfsFolderIndexEditor::Node {
  bool inRoot = true;
  u64 vcn = 0;
  std::vector<u8> bytes;  // the root's value, or the block fixed up
  // Where the node header starts: 16 in a root, 24 in a block. The lengths stored in the header
  // count from here.
  size_t header = kRootHeader;
  sIndexNode node;
};

// One step of the way down during an insert. The offset at points into node.bytes: in the lowest
// node it is where the new entry goes, in the nodes above it is the entry whose link was followed.
struct NtfsFolderIndexEditor::Frame {
  Node node;
  size_t at = 0;
};

// Besides filling n, this sets record_, allocation_, haveAllocation_ and blockSize_, so it has to
// run before LoadBlock even when the root's own entries are of no interest.
u16 NtfsFolderIndexEditor::LoadRoot(Node &n) {
  if (u16 rc = t_.Parse(folder_, record_)) return rc;
  // StoreNode and NewBlock look for the index attributes in the folder's own record, so a folder
  // with further records passes only if IndexWithinBaseRecord accepts it.
  if (record_.records.size() > 1 && !IndexWithinBaseRecord(record_)) return kErrAccessDenied;
  const sFAttribute *root = record_.At(record_.indexRoot);
  if (!root) return kErrPathNotFound;
  haveAllocation_ = false;
  // An allocation without its bitmap does not count, since NewBlock could not tell which blocks
  // are free.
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

// Needs the state LoadRoot sets. The VCN is checked against the stream before anything is read,
// and n is replaced only after those checks.
u16 NtfsFolderIndexEditor::LoadBlock(u64 vcn, Node &n) {
  const NtfsGeometry &g = t_.Geometry();
  if (!haveAllocation_ || blockSize_ < 512 || blockSize_ > 65536 || blockSize_ % 512) return kErrInvalidData;
  // StoreNode and NewBlock must use this same unit. With 4096-byte blocks, byte 12288 is VCN 3 on
  // 4096-byte clusters but VCN 24 on 65536-byte ones, where the unit is 512.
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

// A root is copied into its resident attribute, which is first resized to fit; a block is written
// to its place in the allocation.
u16 NtfsFolderIndexEditor::StoreNode(Node &n) {
  if (n.inRoot) {
    std::vector<u8> *record = nullptr;
    if (u16 rc = t_.Record(folder_, record)) return rc;
    sAttrSpan span;
    if (!FindAttributeSpan(ByteView(record->data(), record->size()), kAttrIndexRoot, u"$I30", span))
      return kErrInvalidData;
    // Place takes this kErrAccessDenied as the sign that the root has no room to grow.
    if (!ResizeResidentValue(*record, span.offset, u32(n.bytes.size()))) return kErrAccessDenied;
    const u32 value = ByteView(record->data(), record->size()).U16Or(span.offset + ntfsattr::kValueOffset);
    std::memcpy(record->data() + span.offset + value, n.bytes.data(), n.bytes.size());
    t_.Touch(folder_);
    return kErrSuccess;
  }
  const NtfsGeometry &g = t_.Geometry();
  const u64 unit = blockSize_ >= g.bytesPerCluster ? g.bytesPerCluster : 512;
  std::vector<u8> sealed;
  // Blocks are held in memory with their fixups undone, so the update sequence has to go back into
  // the sector ends before writing.
  if (!SealMultiSector(n.bytes, sealed)) return kErrInvalidData;
  return t_.StageStreamBytes(allocation_, n.vcn * unit, sealed.size(), sealed.data());
}

// Works in two passes: the node's places are collected first, then links are followed and places
// visited. A malformed node is thus refused before any of its entries reaches visit. A stop is
// reported through the stop flag, with kErrSuccess as the result.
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
    // The place owns a copy of the key, so it can outlive the node's bytes.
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
      // The link is the last 8 bytes of the entry, whatever the length of its key.
      const u64 vcn = view.U64Or(p.entryOffset + p.entryLength - 8u);
      Node child;
      if (u16 rc = LoadBlock(vcn, child)) return rc;
      if (u16 rc = WalkNode(child, depth + 1, visit, stop)) return rc;
      // Without this check the entries of the nodes above would still be visited after a stop.
      if (stop) return kErrSuccess;
    }
    if (!visit(p)) {
      stop = true;
      return kErrSuccess;
    }
  }
  return kErrSuccess;
}

// Starts from a freshly loaded root each time. Places from an earlier walk hold offsets that an
// edit in between may have shifted.
u16 NtfsFolderIndexEditor::Walk(const std::function<bool(const sIndexPlace &)> &visit) {
  Node root;
  if (u16 rc = LoadRoot(root)) return rc;
  bool stop = false;
  return WalkNode(root, 0, visit, stop);
}

// Goes through the index in order rather than down by comparison, because the match ignores case
// while the order of the tree does not. The first match wins, and place is left alone when there
// is none.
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

// An entry with a sub-node separates two subtrees, so another key has to take its slot. Both nodes
// are changed in memory before either is stored, so a refusal by the checks leaves the index as it
// was.
u16 NtfsFolderIndexEditor::RemoveInner(const sIndexPlace &place) {
  // The entry's place is taken by the greatest key below it (the last entry of the
  // rightmost leaf of its sub-node) or, when that leaf has no other, by the least key
  // after it (the first entry of the leftmost leaf right of it), which leaves its leaf.
  Node n;
  // LoadRoot runs in both cases for the state it sets; for a block, its result in n is then
  // replaced by LoadBlock.
  if (u16 rc = place.inRoot ? LoadRoot(n) : (LoadRoot(n) ? kErrInvalidData : LoadBlock(place.vcn, n))) return rc;
  const ByteView view(n.bytes.data(), n.bytes.size());
  // The stored reference must match the place, which catches a place that an earlier edit has made
  // stale. An entry with a link is at least 24 bytes, 16 of header and 8 of VCN.
  if (!n.node.large || place.entryOffset < n.node.entriesStart ||
      u64(place.entryOffset) + place.entryLength > n.node.entriesEnd || place.entryLength < 24 ||
      view.U64Or(place.entryOffset) != place.reference)
    return kErrInvalidData;
  const u64 leftVcn = view.U64Or(place.entryOffset + place.entryLength - 8u);
  Node leaf;
  std::vector<std::vector<u8>> entries;
  std::vector<u8> endEntry;
  // Follows end entries to the rightmost leaf, or first entries to the leftmost one; a node
  // without other entries is left through its end entry. The result stays in leaf, entries and
  // endEntry.
  auto descend = [&](u64 vcn, bool rightmost) -> u16 {
    std::set<u64> seen;
    for (int depth = 0;; ++depth) {
      if (depth > kMaxDepth || !seen.insert(vcn).second) return kErrInvalidData;
      if (u16 rc = LoadBlock(vcn, leaf)) return rc;
      entries.clear();
      if (!CutEntries(ByteView(leaf.bytes.data(), leaf.bytes.size()), leaf.node, entries, endEntry))
        return kErrInvalidData;
      if (!leaf.node.large) return kErrSuccess;
      const std::vector<u8> &down = rightmost || entries.empty() ? endEntry : entries.front();
      if (down.size() < 24 || !(ByteView(down.data(), down.size()).U16Or(12) & kIndexEntrySubNode))
        return kErrInvalidData;
      vcn = SubNodeOf(down);
    }
  };
  if (u16 rc = descend(leftVcn, true)) return rc;
  // Wraps when the leaf is empty, but the branch below then sets take to 0 or returns.
  size_t take = entries.size() - 1;
  // A leaf keeps at least one entry besides its end entry.
  if (entries.size() < 2) {
    const size_t nextAt = place.entryOffset + place.entryLength;
    // The entry after the removed one, possibly the end entry, has the next greater keys below it.
    // Their least key still sorts after the whole left subtree.
    const u16 nextLength = view.U16Or(nextAt + 8);
    if (nextLength < 24 || nextAt + nextLength > n.node.entriesEnd || !(view.U16Or(nextAt + 12) & kIndexEntrySubNode))
      return kErrAccessDenied;
    if (u16 rc = descend(view.U64Or(nextAt + nextLength - 8u), false)) return rc;
    if (entries.size() < 2) return kErrAccessDenied;
    take = 0;
  }
  std::vector<u8> moved = entries[take];
  const u16 movedLength = u16(moved.size());

  // The node above gets the moved key with the removed entry's sub-node.
  std::vector<u8> up = moved;
  // A leaf entry has no link, so it grows by 8 bytes: 88 becomes 96, with the flag set and the VCN
  // at the end. The key length field does not change.
  up.resize(up.size() + 8, 0);
  ByteWriter uw(up.data(), up.size());
  uw.U16(8, u16(up.size()));
  uw.U16(12, u16(ByteView(up.data(), up.size()).U16Or(12) | kIndexEntrySubNode));
  uw.U64(up.size() - 8, leftVcn);
  const u32 used = view.U32Or(n.header + kIndexLength), allocated = view.U32Or(n.header + kAllocatedLength);
  // The new key may be longer than the old one. If a 96-byte entry gives way to a 120-byte one, a
  // block needs 24 spare bytes; without them the removal is refused.
  if (!n.inRoot && u64(used) - place.entryLength + up.size() > allocated) return kErrAccessDenied;
  const size_t end = n.node.entriesEnd;
  std::vector<u8> bytes(n.bytes.begin(), n.bytes.begin() + long(place.entryOffset));
  bytes.insert(bytes.end(), up.begin(), up.end());
  bytes.insert(bytes.end(), n.bytes.begin() + long(place.entryOffset + place.entryLength),
               n.bytes.begin() + long(end));
  // A block keeps its full size, with zeros after the entries; a root is trimmed to its used
  // length below.
  bytes.resize(n.inRoot ? bytes.size() + n.bytes.size() - end : n.bytes.size(), 0);
  n.bytes = std::move(bytes);
  ByteWriter w(n.bytes.data(), n.bytes.size());
  const u32 length = u32(used - place.entryLength + up.size());
  w.U32(n.header + kIndexLength, length);
  // The allocated length of a root follows its used length, while that of a block stays fixed.
  if (n.inRoot) {
    w.U32(n.header + kAllocatedLength, length);
    n.bytes.resize(n.header + length);
  }

  // The leaf without the key that moved up.
  const size_t leafEnd = leaf.node.entriesEnd;
  size_t from = leaf.node.entriesStart;
  // Entries lie one after another, so the lengths before the taken one add up to its offset.
  for (size_t i = 0; i < take; ++i) from += entries[i].size();
  if (from + movedLength > leafEnd) return kErrInvalidData;
  std::memmove(leaf.bytes.data() + from, leaf.bytes.data() + from + movedLength, leafEnd - from - movedLength);
  std::memset(leaf.bytes.data() + leafEnd - movedLength, 0, movedLength);
  ByteWriter lw(leaf.bytes.data(), leaf.bytes.size());
  lw.U32(leaf.header + kIndexLength,
         ByteView(leaf.bytes.data(), leaf.bytes.size()).U32Or(leaf.header + kIndexLength) - movedLength);
  if (u16 rc = StoreNode(leaf)) return rc;
  return StoreNode(n);
}

// An entry without a link can simply be cut out; one with a link goes to RemoveInner. The end
// entry is refused, since a node without it does not pass WalkIndexEntries.
u16 NtfsFolderIndexEditor::Remove(const sIndexPlace &place) {
  if (place.last) return kErrAccessDenied;
  if (place.hasSubNode) return RemoveInner(place);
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
  // Closes the gap, with the end entry moving along. For a 96-byte entry at 64 in a node ending at
  // 256, bytes 160 to 255 move to 64, and the 96 bytes from 160 on are then cleared.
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

// Overwrites a key of the same length where it stands. The entry does not move, so the new key has
// to sort where the old one did.
u16 NtfsFolderIndexEditor::RewriteKey(const sIndexPlace &place, const std::vector<u8> &key) {
  if (place.last || key.size() != place.key.size()) return kErrInvalidData;
  Node n;
  if (u16 rc = place.inRoot ? LoadRoot(n) : (LoadRoot(n) ? kErrInvalidData : LoadBlock(place.vcn, n))) return rc;
  ByteView view(n.bytes.data(), n.bytes.size());
  // Besides the reference, the stored key length must match, so that the copy covers exactly the
  // old key.
  if (place.entryOffset < n.node.entriesStart || u64(place.entryOffset) + 16 + key.size() > n.node.entriesEnd ||
      view.U64Or(place.entryOffset) != place.reference || view.U16Or(place.entryOffset + 10) != key.size())
    return kErrInvalidData;
  std::memcpy(n.bytes.data() + place.entryOffset + 16, key.data(), key.size());
  return StoreNode(n);
}

// Turns an index held wholly in the root into one with a single block. The root is shrunk before
// the two new attributes go in, because they need room in the same record.
u16 NtfsFolderIndexEditor::MakeLarge() {
  Node root;
  if (u16 rc = LoadRoot(root)) return rc;
  if (root.node.large || haveAllocation_ || record_.At(record_.bitmap)) return kErrAccessDenied;
  const NtfsGeometry &g = t_.Geometry();
  const u32 block = blockSize_;
  if (block < 512 || block > 65536 || block % 512) return kErrInvalidData;
  // Cluster counts are rounded up: a 4096-byte block takes four 1024-byte clusters, or one cluster
  // of 65536 bytes.
  const u64 bpc = g.bytesPerCluster;
  std::vector<sNtfsRun> runs;
  // The clusters file creation keeps in reserve are there for this.
  if (u16 rc = t_.AllocateClusters((block + bpc - 1) / bpc, 0, 0, runs)) return rc;

  // The block: the root's entries, the end entry included, as a leaf at VCN 0.
  const ByteView rv(root.bytes.data(), root.bytes.size());
  // BlockImage copies the entries, so the root's bytes can be replaced afterwards.
  const std::vector<u8> b =
      BlockImage(0, false, rv.data() + root.node.entriesStart, root.node.entriesEnd - root.node.entriesStart);
  if (b.empty()) return kErrAccessDenied;

  // A local stream, because allocation_ is not set for a small index. The LoadRoot of the next
  // attempt finds the new stream in the record.
  sNtfsStream allocation;
  allocation.runs.AppendRuns(runs);
  allocation.dataSize = allocation.initializedSize = block;
  allocation.allocatedSize = allocation.runs.TotalClusters() * bpc;
  allocation.recordNumber = folder_;
  std::vector<u8> sealed, fixedUp = b;
  if (!SealMultiSector(fixedUp, sealed)) return kErrInvalidData;
  // Every sector of the new clusters is written: what the block does not fill is zero.
  std::vector<u8> whole(size_t(allocation.allocatedSize), 0);
  std::copy(sealed.begin(), sealed.end(), whole.begin());
  if (u16 rc = t_.StageStreamBytes(allocation, 0, whole.size(), whole.data())) return rc;

  // The root keeps one end entry pointing down to the block.
  root.bytes = RootPointingDown(root.bytes, 0);
  if (u16 rc = StoreNode(root)) return rc;

  std::vector<u8> *record = nullptr;
  if (u16 rc = t_.Record(folder_, record)) return rc;
  u32 at = 0;
  // The first bit marks block 0 as used; 8 bytes leave room for 64 blocks.
  const u8 used[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  if (!InsertAttribute(*record,
                       BuildNonResidentAttribute(kAttrIndexAllocation, u"$I30", 0, runs, block, block, u32(bpc)), at) ||
      !InsertAttribute(*record, BuildResidentAttribute(kAttrBitmap, u"$I30", used, 8), at))
    return kErrAccessDenied;
  t_.Touch(folder_);
  // A folder whose other attributes moved to extension records lists the new ones.
  return RelistBaseRecord(t_, folder_);
}

// Inserts an entry before the one at offset at, which must be the start of an entry. A block
// without room gives false and stays unchanged; a root always takes the entry, and StoreNode then
// finds out whether the record can hold it.
bool NtfsFolderIndexEditor::PutEntry(Node &n, size_t at, const std::vector<u8> &entry) {
  const ByteView view(n.bytes.data(), n.bytes.size());
  const u32 length = u32(entry.size());
  const u32 used = view.U32Or(n.header + kIndexLength);
  const u32 allocated = view.U32Or(n.header + kAllocatedLength);
  // In a 4096-byte block 4072 bytes are allocated; with 4000 used, a 96-byte entry would need 4096
  // and does not fit.
  if (!n.inRoot && u64(used) + length > allocated) return false;
  const size_t end = n.node.entriesEnd;
  if (n.inRoot) n.bytes.resize(n.bytes.size() + length);
  std::memmove(n.bytes.data() + at + length, n.bytes.data() + at, end - at);
  std::memcpy(n.bytes.data() + at, entry.data(), length);
  ByteWriter w(n.bytes.data(), n.bytes.size());
  w.U32(n.header + kIndexLength, used + length);
  if (n.inRoot) w.U32(n.header + kAllocatedLength, used + length);
  // Keeps the parsed bounds in step with the bytes, so the node need not be read again.
  n.node.entriesEnd += length;
  return true;
}

// Takes the first free block, growing the allocation when there is none, and returns its VCN. The
// block's bit is set here but its contents are not written: the caller has to store a node there.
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
  // The bitmap value is changed directly in the record, which is why a non-resident one was
  // refused above.
  const u32 valueAt = bits.offset + ByteView(record->data(), record->size()).U16Or(bits.offset + ntfsattr::kValueOffset);
  const u32 valueLength = ByteView(record->data(), record->size()).U32Or(bits.offset + ntfsattr::kValueLength);
  const u64 blocks = allocation_.dataSize / blockSize_;
  u64 index = kNotSet;
  // Bits beyond the last block are ignored, because the bitmap grows in larger steps than the
  // allocation.
  for (u64 i = 0; i < blocks && i < u64(valueLength) * 8; ++i)
    if (!((*record)[valueAt + i / 8] >> (i % 8) & 1)) {
      index = i;
      break;
    }
  if (index == kNotSet) {
    // The allocation grows at its end by a quarter of its blocks (1 to 32), so that a
    // big folder's run list stays short enough for its record; the blocks not used yet
    // are empty and free in the bitmap, which grows by 8 bytes (64 blocks) at a time.
    index = blocks;
    // 3 blocks grow by 1, 40 by 10 and 200 by 32. For 80 blocks in total the bitmap takes (80 +
    // 63) / 64 * 8 = 16 bytes.
    const u64 added = std::clamp<u64>(blocks / 4, 1, 32);
    const u64 bitmapBytes = (blocks + added + 63) / 64 * 8;
    if (bitmapBytes > valueLength) {
      if (bitmapBytes > 0xFFFF || !ResizeResidentValue(*record, bits.offset, u32(bitmapBytes))) return kErrAccessDenied;
    }
    const u64 newSize = (blocks + added) * blockSize_;
    std::vector<sNtfsRun> runs = allocation_.runs.Runs();
    // Clusters larger than a block may already have room: one of 65536 bytes holds sixteen
    // 4096-byte blocks.
    if (newSize > allocation_.runs.TotalClusters() * bpc) {
      u64 hint = 0;
      for (const sNtfsRun &r : runs)
        if (r.kind == kRunAllocated) hint = r.lcn + r.length;
      std::vector<sNtfsRun> more;
      if (u16 rc = t_.AllocateClusters((newSize - allocation_.runs.TotalClusters() * bpc + bpc - 1) / bpc, hint, 0, more))
        return rc;
      for (const sNtfsRun &m : more) {
        // A run that starts where the last one ends is joined to it, which keeps the run list
        // short: 4 clusters at 100 and 2 at 104 become 6 at 100.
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
    // The stream in memory must match the new attribute before the writes below, which reach past
    // its old end.
    allocation_.runs = NtfsRunList();
    allocation_.runs.AppendRuns(runs);
    allocation_.dataSize = allocation_.initializedSize = newSize;
    allocation_.allocatedSize = allocation_.runs.TotalClusters() * bpc;
    // Starts at blocks + 1, since the block at index blocks is the one handed to the caller.
    for (u64 spare = blocks + 1; spare < blocks + added; ++spare) {
      std::vector<u8> empty(16, 0), sealed;
      ByteWriter ew(empty.data(), empty.size());
      // A bare end entry of 16 bytes, without key or link, makes the spare block a valid empty
      // leaf.
      ew.U16(8, 16);
      ew.U16(12, kIndexEntryLast);
      std::vector<u8> image = BlockImage(spare * blockSize_ / unit, false, empty.data(), empty.size());
      if (image.empty() || !SealMultiSector(image, sealed)) return kErrInvalidData;
      if (u16 rc = t_.StageStreamBytes(allocation_, spare * blockSize_, sealed.size(), sealed.data())) return rc;
    }
    // The bitmap may have moved with the attribute before it.
    if (!FindAttributeSpan(ByteView(record->data(), record->size()), kAttrBitmap, u"$I30", bits)) return kErrInvalidData;
  }
  const u32 at = bits.offset + ByteView(record->data(), record->size()).U16Or(bits.offset + ntfsattr::kValueOffset);
  (*record)[at + index / 8] = u8((*record)[at + index / 8] | (1u << (index % 8)));
  t_.Touch(folder_);
  // The reverse of the offset in LoadBlock: block 3 of 4096 bytes on 1024-byte clusters has VCN
  // 12.
  vcn = index * blockSize_ / unit;
  return kErrSuccess;
}

namespace {

// The entries of a node between its entry area's start and its end entry, each as its
// own bytes; the end entry comes back apart. False when an entry is malformed.
bool CutEntries(const ByteView view, const sIndexNode &node, std::vector<std::vector<u8>> &entries,
                std::vector<u8> &endEntry) {
  // Appends to entries, so a caller that uses the vector again clears it first, as descend does.
  for (size_t pos = node.entriesStart, guard = 0; pos < node.entriesEnd && guard < 65536; ++guard) {
    const u16 length = view.U16Or(pos + 8);
    if (length < 16 || length % 8 || pos + length > node.entriesEnd) return false;
    if (view.U16Or(pos + 12) & kIndexEntryLast) {
      endEntry.assign(view.data() + pos, view.data() + pos + length);
      return true;
    }
    entries.emplace_back(view.data() + pos, view.data() + pos + length);
    pos += length;
  }
  // No end entry was met, so the node counts as malformed.
  return false;
}

// The VCN an entry with a sub-node points down to (its last 8 bytes).
u64 SubNodeOf(const std::vector<u8> &entry) { return ByteView(entry.data(), entry.size()).U64Or(entry.size() - 8); }

}  // namespace

// Builds a whole block in memory, still to be sealed, and returns an empty vector when the entries
// do not fit. The entries must include their end entry. A 4096-byte block has 9 update sequence
// words, so the entries start at (40 + 18 + 7) & ~7 = 64 and 4032 bytes are left for them.
std::vector<u8> NtfsFolderIndexEditor::BlockImage(u64 vcn, bool internal, const u8 *entries, size_t length) const {
  const u32 block = blockSize_;
  // One word for the sequence number and one for each 512-byte piece.
  const u32 usaCount = block / 512 + 1;
  const u32 entriesAt = (40 + 2 * usaCount + 7) & ~7u;
  if (entriesAt + length > block) return {};
  std::vector<u8> b(block, 0);
  ByteWriter bw(b.data(), b.size());
  bw.Copy(0, "INDX", 4);
  bw.U16(4, 40);
  bw.U16(6, u16(usaCount));
  bw.U16(40, 1);
  bw.U64(16, vcn);
  // These lengths count from the node header at 24, not from the start of the block.
  bw.U32(kBlockHeader + kEntriesOffset, entriesAt - u32(kBlockHeader));
  bw.U32(kBlockHeader + kIndexLength, entriesAt - u32(kBlockHeader) + u32(length));
  bw.U32(kBlockHeader + kAllocatedLength, block - u32(kBlockHeader));
  bw.U8(kBlockHeader + 12, internal ? 1 : 0);
  if (length) bw.Copy(entriesAt, entries, length);
  return b;
}

// Puts an entry into the node at the given level of the path and stores that node. A full block is
// split, and SplitNode calls this again one level up, so the work ends at the root at the latest.
u16 NtfsFolderIndexEditor::Place(std::vector<Frame> &path, size_t level, const std::vector<u8> &entry) {
  Node &n = path[level].node;
  if (!n.inRoot) {
    if (PutEntry(n, path[level].at, entry)) return StoreNode(n);
    if (level == 0) return kErrInvalidData;
    return SplitNode(path, level, entry);
  }
  // PutEntry changes the node before StoreNode can refuse it, so a copy is kept to go back to.
  Node before = n;
  PutEntry(n, path[level].at, entry);
  const u16 stored = StoreNode(n);
  if (stored != kErrAccessDenied) return stored;
  // The root cannot grow inside its record.
  n = std::move(before);
  if (!n.node.large) {
    // Tells Insert that this refusal can be cured by MakeLarge, unlike others with the same code.
    rootFull_ = true;
    return kErrAccessDenied;
  }
  return PushRootDown(path, entry);
}

u16 NtfsFolderIndexEditor::PushRootDown(std::vector<Frame> &path, const std::vector<u8> &entry) {
  // The tree gains a level: the root's entries move into a new block below it, and the
  // root keeps only an end entry that points down to that block.
  Node &root = path[0].node;
  const size_t rootStart = root.node.entriesStart;
  const std::vector<u8> moved(root.bytes.begin() + long(rootStart), root.bytes.begin() + long(root.node.entriesEnd));
  // Kept relative to the first entry, because entries start elsewhere in a block: offset 128 in a
  // root starting at 32 becomes 160 in a block starting at 64.
  const size_t at = path[0].at - rootStart;

  // The root shrinks first: the record may need the room for a longer allocation.
  root.bytes = RootPointingDown(root.bytes, 0);
  if (!ReadIndexNode(ByteView(root.bytes.data(), root.bytes.size()), kRootHeader, root.node)) return kErrInvalidData;
  if (u16 rc = StoreNode(root)) return rc;

  u64 vcn = 0;
  if (u16 rc = NewBlock(vcn)) return rc;
  Node block;
  block.inRoot = false;
  block.vcn = vcn;
  block.header = kBlockHeader;
  block.bytes = BlockImage(vcn, true, moved.data(), moved.size());
  if (block.bytes.empty() || !ReadIndexNode(ByteView(block.bytes.data(), block.bytes.size()), kBlockHeader, block.node))
    return kErrAccessDenied;
  // The VCN 0 written before only held the place; the real one is known once NewBlock has run.
  root.bytes = RootPointingDown(root.bytes, vcn);
  if (u16 rc = StoreNode(root)) return rc;

  Frame below;
  below.at = block.node.entriesStart + at;
  below.node = std::move(block);
  // The root's end entry now leads to the new block, so a median coming up from there goes in
  // before it.
  path[0].at = root.node.entriesStart;
  // The insertion can move the frames, so root must not be used after it.
  path.insert(path.begin() + 1, std::move(below));
  // The entry is tried again in the new block, which is split in turn if it is full as well.
  return Place(path, 1, entry);
}

u16 NtfsFolderIndexEditor::SplitNode(std::vector<Frame> &path, size_t level, const std::vector<u8> &entry) {
  // The node's entries with the new one in its place are cut in two around a median
  // that moves up into the parent, pointing down to the left half. A node with
  // sub-nodes keeps them: the median's own sub-node becomes the left half's end.
  Node &n = path[level].node;
  const size_t at = path[level].at;
  const bool internal = n.node.large;
  const ByteView view(n.bytes.data(), n.bytes.size());
  std::vector<std::vector<u8>> entries;
  std::vector<u8> endEntry;
  if (!CutEntries(view, n.node, entries, endEntry)) return kErrInvalidData;
  size_t index = 0;
  // Turns the byte offset into an index by stepping over the entries before it.
  for (size_t pos = n.node.entriesStart; index < entries.size() && pos < at; ++index) pos += entries[index].size();
  entries.insert(entries.begin() + long(index), entry);
  // One entry for each half and the median between them make three the least that can be split.
  if (entries.size() < 3) return kErrAccessDenied;
  for (const auto &e : entries)
    if (internal != bool(ByteView(e.data(), e.size()).U16Or(12) & kIndexEntrySubNode)) return kErrInvalidData;

  // The median by bytes, so that both halves fit whatever the names' lengths.
  size_t total = 0, running = 0, middle = 1;
  for (const auto &e : entries) total += e.size();
  // Sizes 96, 96, 96 and 200 total 488; the running sum reaches 244 at the third entry, so middle
  // is 2, with two entries to its left and one to its right.
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    running += entries[i].size();
    middle = i;
    if (running >= total / 2) break;
  }
  // Leaves at least one entry on each side of the median.
  middle = std::clamp<size_t>(middle, 1, entries.size() - 2);

  u64 rightVcn = 0;
  if (u16 rc = NewBlock(rightVcn)) return rc;
  std::vector<u8> leftEnd(internal ? 24 : 16, 0);
  ByteWriter le(leftEnd.data(), leftEnd.size());
  le.U16(8, u16(leftEnd.size()));
  le.U16(12, u16(internal ? kIndexEntryLast | kIndexEntrySubNode : kIndexEntryLast));
  // The median's link leads to keys between the left half's last key and the median, so it belongs
  // at the left half's end.
  if (internal) le.U64(16, SubNodeOf(entries[middle]));

  auto build = [&](u64 vcn, size_t from, size_t to, const std::vector<u8> &last, Node &out) {
    std::vector<u8> bytes;
    for (size_t i = from; i < to; ++i) bytes.insert(bytes.end(), entries[i].begin(), entries[i].end());
    bytes.insert(bytes.end(), last.begin(), last.end());
    out = Node{};
    out.inRoot = false;
    out.vcn = vcn;
    out.header = kBlockHeader;
    out.bytes = BlockImage(vcn, internal, bytes.data(), bytes.size());
    return !out.bytes.empty() && ReadIndexNode(ByteView(out.bytes.data(), out.bytes.size()), kBlockHeader, out.node);
  };
  Node left, right;
  // The left half stays in the old block; the right half goes to the new one and keeps the old end
  // entry with its link.
  if (!build(n.vcn, 0, middle, leftEnd, left) || !build(rightVcn, middle + 1, entries.size(), endEntry, right))
    return kErrInvalidData;
  if (u16 rc = StoreNode(left)) return rc;
  if (u16 rc = StoreNode(right)) return rc;

  // The parent's entry that led down now leads to the right half; the median goes in
  // before it, leading to the left half.
  std::vector<u8> up = entries[middle];
  // A leaf's median has to gain 8 bytes for a link; one from a node with sub-nodes has the room,
  // and its old link is overwritten.
  if (!internal) {
    up.resize(up.size() + 8, 0);
    ByteWriter uw(up.data(), up.size());
    uw.U16(8, u16(up.size()));
    uw.U16(12, u16(ByteView(up.data(), up.size()).U16Or(12) | kIndexEntrySubNode));
  }
  ByteWriter(up.data(), up.size()).U64(up.size() - 8, left.vcn);
  Frame &parent = path[level - 1];
  const u16 downLength = ByteView(parent.node.bytes.data(), parent.node.bytes.size()).U16Or(parent.at + 8);
  if (downLength < 24 || parent.at + downLength > parent.node.node.entriesEnd) return kErrInvalidData;
  // Changed in memory only: the Place call below stores the parent together with the median, or
  // carries both into a further split.
  ByteWriter(parent.node.bytes.data(), parent.node.bytes.size()).U64(parent.at + downLength - 8, rightVcn);
  path.resize(level);
  return Place(path, level - 1, up);
}

// Tries once more if the first attempt failed on a small root that was full. The second attempt
// begins again from the record, since MakeLarge has moved the entries.
u16 NtfsFolderIndexEditor::Insert(u64 reference, const std::vector<u8> &fileName) {
  u16 rc = InsertOnce(reference, fileName);
  if (rc != kErrAccessDenied || !rootFull_) return rc;
  if (u16 large = MakeLarge()) return large;
  return InsertOnce(reference, fileName);
}

// Builds the index entry and goes down to the leaf where it belongs. New entries start in a leaf
// and so carry no link; one is added only when a split moves an entry up.
u16 NtfsFolderIndexEditor::InsertOnce(u64 reference, const std::vector<u8> &fileName) {
  rootFull_ = false;
  sIndexPlace probe;
  probe.key = fileName;
  const std::u16string name = probe.Name();
  // An 8-character name makes an 82-byte value; with the 16-byte header that is 98, rounded up to
  // 104. The key length field keeps the unpadded 82.
  const u32 entryLength = Align8(16 + u32(fileName.size()));
  std::vector<u8> entry(entryLength, 0);
  ByteWriter ew(entry.data(), entry.size());
  ew.U64(0, reference);
  ew.U16(8, u16(entryLength));
  ew.U16(10, u16(fileName.size()));
  ew.Copy(16, fileName.data(), fileName.size());

  // Down from the root to the leaf where the name belongs, keeping the way.
  std::vector<Frame> path(1);
  if (u16 rc = LoadRoot(path[0].node)) return rc;
  std::set<u64> seen;
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    Node &n = path.back().node;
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
        // Zero means the same characters in the same case, so a name that differs just in case is
        // still accepted.
        if (order == 0) return kErrFileExists;
        if (order < 0) found = true;
      }
      // The end entry counts as greater than any name, so a name beyond the last key goes before
      // it or down its link.
      if (last) found = true;
      if (found) {
        // Links count only in a node marked large, the same rule as in WalkNode.
        subNode = (flags & kIndexEntrySubNode) && n.node.large;
        if (subNode) {
          if (length < 24) return kErrInvalidData;
          childVcn = view.U64Or(at + length - 8);
        }
        break;
      }
      at += length;
    }
    if (!found) return kErrInvalidData;
    path.back().at = at;
    // No link to follow means this is the leaf; Place stores it and makes any changes needed
    // above.
    if (!subNode) return Place(path, path.size() - 1, entry);
    // A block met twice on the way down means the links form a loop.
    if (!seen.insert(childVcn).second) return kErrInvalidData;
    Frame child;
    if (u16 rc = LoadBlock(childVcn, child.node)) return rc;
    path.push_back(std::move(child));
  }
  return kErrInvalidData;
}
