// Taking keys out of a folder index so that it stays a balanced tree in which no block
// is without a key, whatever shape the removal meets. A key with a sub-node gives its
// place to the greatest key below it. A block that empties is merged with a neighbour
// under the same parent through the key between them when the two fit in one block
// (the block that goes is freed in the index's $BITMAP and wiped), and otherwise takes
// over keys from it until both hold about as much; a parent that a merge empties is
// mended in turn. A root left with a single child takes that child's entries when they
// fit in its record, so the tree loses a level; a root left without blocks gives up the
// index allocation, its $BITMAP and their clusters, as a folder that never grew.
#include <algorithm>
#include <cstring>
#include <set>

#include "kernel/filesystems/ntfs/NtfsIndexNodes.h"

using namespace ntfsindex;

namespace {

bool HasKeys(const ByteView view, const sIndexNode &node) {
  return node.entriesEnd >= node.entriesStart + 16 && !(view.U16Or(node.entriesStart + kEntryFlags) & kIndexEntryLast);
}

std::vector<u8> Joined(const std::vector<std::vector<u8>> &entries, size_t from, size_t to, const std::vector<u8> &end) {
  std::vector<u8> bytes;
  for (size_t i = from; i < to; ++i) bytes.insert(bytes.end(), entries[i].begin(), entries[i].end());
  bytes.insert(bytes.end(), end.begin(), end.end());
  return bytes;
}

// An index root value (its 16-byte head kept) holding those entries, the end entry
// among them.
std::vector<u8> RootHolding(const std::vector<u8> &root, bool internal, const std::vector<u8> &entries) {
  std::vector<u8> value(root.begin(), root.begin() + long(std::min(root.size(), kRootHeader)));
  value.resize(kRootHeader + 16 + entries.size(), 0);
  ByteWriter w(value.data(), value.size());
  w.U32(kRootHeader + kEntriesOffset, 16);
  w.U32(kRootHeader + kIndexLength, u32(16 + entries.size()));
  w.U32(kRootHeader + kAllocatedLength, u32(16 + entries.size()));
  w.U8(kRootHeader + kNodeFlags, internal ? 1 : 0);
  w.Copy(kRootHeader + 16, entries.data(), entries.size());
  return value;
}

// Takes the attribute at offset out of a fixed-up record.
bool DropAttribute(std::vector<u8> &record, u32 offset) {
  sRecordLayout layout;
  if (!ReadRecordLayout(ByteView(record.data(), record.size()), layout) || layout.used > record.size()) return false;
  const u32 length = ByteView(record.data(), record.size()).U32Or(offset + ntfsattr::kLength);
  if (offset < layout.first || length < 24 || u64(offset) + length > layout.used) return false;
  std::memmove(record.data() + offset, record.data() + offset + length, layout.used - offset - length);
  std::memset(record.data() + layout.used - length, 0, length);
  ByteWriter(record.data(), record.size()).U32(ntfsrec::kUsedSize, layout.used - length);
  return true;
}

}  // namespace

void NtfsFolderIndexEditor::Cut(Node &n, size_t at, u16 length) {
  const size_t end = n.node.entriesEnd;
  std::memmove(n.bytes.data() + at, n.bytes.data() + at + length, end - at - length);
  std::memset(n.bytes.data() + end - length, 0, length);
  ByteWriter w(n.bytes.data(), n.bytes.size());
  const u32 used = ByteView(n.bytes.data(), n.bytes.size()).U32Or(n.header + kIndexLength) - length;
  w.U32(n.header + kIndexLength, used);
  n.node.entriesEnd -= length;
  if (n.inRoot) {
    w.U32(n.header + kAllocatedLength, used);
    n.bytes.resize(n.header + used);
  }
}

u16 NtfsFolderIndexEditor::SearchBelow(std::vector<Frame> &path, const sTarget &target, std::set<u64> &seen,
                                       bool &found) {
  if (path.size() > size_t(kMaxDepth)) return kErrInvalidData;
  const size_t level = path.size() - 1;
  size_t at = path[level].node.node.entriesStart;
  for (size_t guard = 0; guard < 65536; ++guard) {
    const Node &n = path[level].node;
    const ByteView view(n.bytes.data(), n.bytes.size());
    if (at + 16 > n.node.entriesEnd) return kErrInvalidData;
    const u16 length = view.U16Or(at + kEntryLength), flags = view.U16Or(at + kEntryFlags);
    const u16 keyLength = view.U16Or(at + kEntryKeyLength);
    if (length < 16 || length % 8 || at + length > n.node.entriesEnd) return kErrInvalidData;
    const bool last = flags & kIndexEntryLast;
    if (!target.byBlock && !last && view.U64Or(at) == target.reference && 16u + keyLength <= length) {
      sIndexPlace p;
      p.key.assign(view.data() + at + kEntryKey, view.data() + at + kEntryKey + keyLength);
      if (p.Name() == target.name) {
        path[level].at = at;
        found = true;
        return kErrSuccess;
      }
    }
    if ((flags & kIndexEntrySubNode) && n.node.large) {
      if (length < 24) return kErrInvalidData;
      const u64 vcn = view.U64Or(at + length - 8u);
      if (!seen.insert(vcn).second) return kErrInvalidData;
      path[level].at = at;
      Frame child;
      if (u16 rc = LoadBlock(vcn, child.node)) return rc;
      path.push_back(std::move(child));
      if (target.byBlock && vcn == target.vcn) {
        found = true;
        return kErrSuccess;
      }
      if (u16 rc = SearchBelow(path, target, seen, found)) return rc;
      if (found) return kErrSuccess;
      path.pop_back();
    }
    if (last) return kErrSuccess;
    at += length;
  }
  return kErrInvalidData;
}

u16 NtfsFolderIndexEditor::PathTo(const sTarget &target, std::vector<Frame> &path) {
  path.assign(1, Frame{});
  if (u16 rc = LoadRoot(path[0].node)) return rc;
  std::set<u64> seen;
  bool found = false;
  if (u16 rc = SearchBelow(path, target, seen, found)) return rc;
  return found ? kErrSuccess : kErrInvalidData;
}

u16 NtfsFolderIndexEditor::Remove(const sIndexPlace &place) {
  if (place.last) return kErrAccessDenied;
  sTarget target;
  target.reference = place.reference;
  target.name = place.Name();
  // A shape met on the way (a block without keys left by another writer) is mended
  // first and the removal starts again.
  for (int attempt = 0; attempt < kMaxDepth; ++attempt) {
    std::vector<Frame> path;
    if (u16 rc = PathTo(target, path)) return rc;
    bool again = false;
    if (u16 rc = RemoveAt(path, again)) return rc;
    if (!again) return Collapse();
  }
  return kErrInvalidData;
}

u16 NtfsFolderIndexEditor::RemoveAt(std::vector<Frame> &path, bool &again) {
  const size_t level = path.size() - 1;
  Node &n = path[level].node;
  const size_t at = path[level].at;
  const ByteView view(n.bytes.data(), n.bytes.size());
  const u16 length = view.U16Or(at + kEntryLength);
  if (!(view.U16Or(at + kEntryFlags) & kIndexEntrySubNode) || !n.node.large) {
    Cut(n, at, length);
    if (u16 rc = StoreNode(n)) return rc;
    if (n.inRoot || HasKeys(ByteView(n.bytes.data(), n.bytes.size()), n.node)) return kErrSuccess;
    return MendEmpty(path, level, again);
  }

  // The greatest key below: the last key of the rightmost leaf of the entry's sub-node.
  const u64 below = view.U64Or(at + length - 8u);
  std::set<u64> seen;
  for (u64 vcn = below;;) {
    if (path.size() > size_t(kMaxDepth) || !seen.insert(vcn).second) return kErrInvalidData;
    Frame f;
    if (u16 rc = LoadBlock(vcn, f.node)) return rc;
    std::vector<std::vector<u8>> entries;
    std::vector<u8> end;
    if (!CutEntries(ByteView(f.node.bytes.data(), f.node.bytes.size()), f.node.node, entries, end))
      return kErrInvalidData;
    size_t offset = f.node.node.entriesStart;
    for (const auto &e : entries) offset += e.size();
    if (!f.node.node.large) {
      path.push_back(std::move(f));
      if (entries.empty()) {
        again = true;
        return MendEmpty(path, path.size() - 1, again);
      }
      path.back().at = offset - entries.back().size();
      break;
    }
    if (!HasSubNode(end)) return kErrInvalidData;
    f.at = offset;
    vcn = SubNodeOf(end);
    path.push_back(std::move(f));
  }
  Node &leaf = path.back().node;
  const size_t from = path.back().at;
  const u16 movedLength = ByteView(leaf.bytes.data(), leaf.bytes.size()).U16Or(from + kEntryLength);
  const std::vector<u8> moved(leaf.bytes.begin() + long(from), leaf.bytes.begin() + long(from + movedLength));
  Cut(leaf, from, movedLength);
  if (u16 rc = StoreNode(leaf)) return rc;
  const bool emptied = !HasKeys(ByteView(leaf.bytes.data(), leaf.bytes.size()), leaf.node);
  const u64 leafVcn = leaf.vcn;
  path.resize(level + 1);
  if (u16 rc = ReplaceEntry(path, level, WithSubNode(WithoutSubNode(moved), below))) return rc;
  if (!emptied) return kErrSuccess;
  // The node above may have split meanwhile: the way down to the leaf is found again.
  sTarget block;
  block.byBlock = true;
  block.vcn = leafVcn;
  if (u16 rc = PathTo(block, path)) return rc;
  return MendEmpty(path, path.size() - 1, again);
}

u16 NtfsFolderIndexEditor::ReplaceEntry(std::vector<Frame> &path, size_t level, const std::vector<u8> &entry) {
  Node &n = path[level].node;
  const size_t at = path[level].at;
  const u16 length = ByteView(n.bytes.data(), n.bytes.size()).U16Or(at + kEntryLength);
  if (length < 16 || at + length > n.node.entriesEnd) return kErrInvalidData;
  Cut(n, at, length);
  return Place(path, level, entry);
}

u16 NtfsFolderIndexEditor::MendEmpty(std::vector<Frame> &path, size_t level, bool &again) {
  if (level == 0) return kErrSuccess;
  Node &x = path[level].node;
  Node &parent = path[level - 1].node;
  const bool internal = x.node.large;
  std::vector<std::vector<u8>> up, xEntries;
  std::vector<u8> upEnd, xEnd;
  if (!CutEntries(ByteView(parent.bytes.data(), parent.bytes.size()), parent.node, up, upEnd) ||
      !CutEntries(ByteView(x.bytes.data(), x.bytes.size()), x.node, xEntries, xEnd) || !xEntries.empty())
    return kErrInvalidData;
  if (internal && !HasSubNode(xEnd)) return kErrInvalidData;
  // Which of the parent's entries leads down to the empty node.
  size_t i = 0, pos = parent.node.entriesStart;
  while (i < up.size() && pos < path[level - 1].at) pos += up[i++].size();
  if (pos != path[level - 1].at) return kErrInvalidData;
  auto offsetOf = [&](size_t k) {
    size_t p = parent.node.entriesStart;
    for (size_t j = 0; j < k; ++j) p += up[j].size();
    return p;
  };

  if (up.empty()) {
    // The node is its parent's only child: a parent below the root is mended first
    // (it has neighbours); the root points past the node, or holds nothing.
    if (level > 1) {
      again = true;
      path.resize(level);
      return MendEmpty(path, level - 1, again);
    }
    const u64 gone = x.vcn;
    Node root = parent;
    root.bytes = RootHolding(parent.bytes, internal, EndEntry(internal, internal ? SubNodeOf(xEnd) : 0));
    if (!ReadIndexNode(ByteView(root.bytes.data(), root.bytes.size()), kRootHeader, root.node)) return kErrInvalidData;
    if (u16 rc = StoreNode(root)) return rc;
    return FreeBlock(gone);
  }

  // The node and a neighbour either side of the key k between them.
  struct sPair {
    size_t k = 0;
    Node left, right;
    std::vector<std::vector<u8>> run;  // left's keys, the key between, right's keys
    std::vector<u8> end;               // right's end entry
    Node merged;                       // the whole run in the right block
    bool fits = false;
  };
  auto pairAt = [&](size_t k, sPair &p) -> u16 {
    p.k = k;
    const u64 leftVcn = SubNodeOf(up[k]);
    const std::vector<u8> &after = k + 1 < up.size() ? up[k + 1] : upEnd;
    if (!HasSubNode(up[k]) || !HasSubNode(after)) return kErrInvalidData;
    const u64 rightVcn = SubNodeOf(after);
    if (leftVcn == rightVcn) return kErrInvalidData;
    auto load = [&](u64 vcn, Node &out) -> u16 {
      if (vcn != x.vcn) return LoadBlock(vcn, out);
      out = x;
      return kErrSuccess;
    };
    if (u16 rc = load(leftVcn, p.left)) return rc;
    if (u16 rc = load(rightVcn, p.right)) return rc;
    if (p.left.node.large != internal || p.right.node.large != internal) return kErrInvalidData;
    std::vector<std::vector<u8>> rightEntries;
    std::vector<u8> leftEnd;
    if (!CutEntries(ByteView(p.left.bytes.data(), p.left.bytes.size()), p.left.node, p.run, leftEnd) ||
        !CutEntries(ByteView(p.right.bytes.data(), p.right.bytes.size()), p.right.node, rightEntries, p.end))
      return kErrInvalidData;
    if (internal && !HasSubNode(leftEnd)) return kErrInvalidData;
    p.run.push_back(internal ? WithSubNode(up[k], SubNodeOf(leftEnd)) : WithoutSubNode(up[k]));
    p.run.insert(p.run.end(), rightEntries.begin(), rightEntries.end());
    p.fits = BlockNode(p.right.vcn, internal, Joined(p.run, 0, p.run.size(), p.end), p.merged);
    return kErrSuccess;
  };
  sPair pairs[2];
  size_t count = 0;
  if (i < up.size()) {
    if (u16 rc = pairAt(i, pairs[count++])) return rc;
  }
  if (i > 0) {
    if (u16 rc = pairAt(i - 1, pairs[count++])) return rc;
  }

  for (size_t c = 0; c < count; ++c) {
    sPair &p = pairs[c];
    if (!p.fits) continue;
    // Merged into the right block; the left one goes, and so does the key between them
    // in the parent (the entry after it already leads to the right block).
    if (u16 rc = StoreNode(p.merged)) return rc;
    if (u16 rc = FreeBlock(p.left.vcn)) return rc;
    Cut(parent, offsetOf(p.k), u16(up[p.k].size()));
    if (u16 rc = StoreNode(parent)) return rc;
    if (parent.inRoot || HasKeys(ByteView(parent.bytes.data(), parent.bytes.size()), parent.node))
      return kErrSuccess;
    path.resize(level);
    return MendEmpty(path, level - 1, again);
  }

  // Neither neighbour leaves room for a merge: the empty node takes keys over from the
  // fuller one, so that the two hold about as many bytes each.
  sPair &p = count == 2 && pairs[1].run.size() > pairs[0].run.size() ? pairs[1] : pairs[0];
  if (p.run.size() < 3) return kErrInvalidData;
  size_t total = 0, running = 0, middle = 1;
  for (const auto &e : p.run) total += e.size();
  for (size_t j = 0; j + 1 < p.run.size(); ++j) {
    running += p.run[j].size();
    middle = j;
    if (running >= total / 2) break;
  }
  middle = std::clamp<size_t>(middle, 1, p.run.size() - 2);
  const std::vector<u8> leftEnd = EndEntry(internal, internal ? SubNodeOf(p.run[middle]) : 0);
  const std::vector<u8> leftBytes = Joined(p.run, 0, middle, leftEnd);
  const std::vector<u8> rightBytes = Joined(p.run, middle + 1, p.run.size(), p.end);
  Node left, right;
  if (!BlockNode(p.left.vcn, internal, leftBytes, left) || !BlockNode(p.right.vcn, internal, rightBytes, right))
    return kErrInvalidData;
  if (u16 rc = StoreNode(left)) return rc;
  if (u16 rc = StoreNode(right)) return rc;
  // The key between them changes; a longer one may split the parent.
  path[level - 1].at = offsetOf(p.k);
  const std::vector<u8> between = WithSubNode(p.run[middle], left.vcn);
  path.resize(level);
  return ReplaceEntry(path, level - 1, between);
}

u16 NtfsFolderIndexEditor::FreeBlock(u64 vcn) {
  const NtfsGeometry &g = t_.Geometry();
  const u64 unit = blockSize_ >= g.bytesPerCluster ? g.bytesPerCluster : 512;
  const u64 index = vcn * unit / blockSize_;
  std::vector<u8> *record = nullptr;
  if (u16 rc = t_.Record(folder_, record)) return rc;
  const ByteView v(record->data(), record->size());
  sAttrSpan bits;
  if (!FindAttributeSpan(v, kAttrBitmap, u"$I30", bits) || v.U8Or(bits.offset + ntfsattr::kNonResident))
    return kErrAccessDenied;
  const u32 valueAt = bits.offset + v.U16Or(bits.offset + ntfsattr::kValueOffset);
  if (index / 8 >= v.U32Or(bits.offset + ntfsattr::kValueLength) || valueAt + index / 8 >= bits.offset + bits.length)
    return kErrInvalidData;
  (*record)[valueAt + index / 8] = u8((*record)[valueAt + index / 8] & ~(1u << (index % 8)));
  t_.Touch(folder_);
  // The block stays in the allocation as a valid empty one, so that no reader of the
  // allocation meets its old keys.
  Node wiped;
  if (!BlockNode(vcn, false, EndEntry(false, 0), wiped)) return kErrInvalidData;
  return StoreNode(wiped);
}

u16 NtfsFolderIndexEditor::Collapse() {
  for (int round = 0; round < kMaxDepth; ++round) {
    Node root;
    if (u16 rc = LoadRoot(root)) return rc;
    const ByteView view(root.bytes.data(), root.bytes.size());
    if (!root.node.large) return haveAllocation_ ? DropAllocation() : u16(kErrSuccess);
    if (HasKeys(view, root.node)) return kErrSuccess;
    std::vector<std::vector<u8>> entries;
    std::vector<u8> end;
    if (!CutEntries(view, root.node, entries, end) || !HasSubNode(end)) return kErrInvalidData;
    Node child;
    if (u16 rc = LoadBlock(SubNodeOf(end), child)) return rc;
    const std::vector<u8> lifted(child.bytes.begin() + long(child.node.entriesStart),
                                 child.bytes.begin() + long(child.node.entriesEnd));
    Node up = root;
    up.bytes = RootHolding(root.bytes, child.node.large, lifted);
    if (!ReadIndexNode(ByteView(up.bytes.data(), up.bytes.size()), kRootHeader, up.node)) return kErrInvalidData;
    // A child too big for the record stays below the root.
    const u16 rc = StoreNode(up);
    if (rc == kErrAccessDenied) return kErrSuccess;
    if (rc) return rc;
    if (u16 freed = FreeBlock(child.vcn)) return freed;
  }
  return kErrInvalidData;
}

u16 NtfsFolderIndexEditor::DropAllocation() {
  std::vector<u8> *record = nullptr;
  if (u16 rc = t_.Record(folder_, record)) return rc;
  const ByteView v(record->data(), record->size());
  sAttrSpan bits, alloc;
  if (!FindAttributeSpan(v, kAttrBitmap, u"$I30", bits) || v.U8Or(bits.offset + ntfsattr::kNonResident) ||
      !FindAttributeSpan(v, kAttrIndexAllocation, u"$I30", alloc))
    return kErrSuccess;
  // Only blocks no longer in use go.
  const u32 valueAt = bits.offset + v.U16Or(bits.offset + ntfsattr::kValueOffset);
  const u32 valueLength = v.U32Or(bits.offset + ntfsattr::kValueLength);
  if (u64(valueAt) + valueLength > bits.offset + bits.length) return kErrSuccess;
  for (u32 i = 0; i < valueLength; ++i)
    if ((*record)[valueAt + i]) return kErrSuccess;
  for (const sNtfsRun &r : allocation_.runs.Runs())
    if (r.kind == kRunUnreadable) return kErrSuccess;
  std::vector<sNtfsRun> freed;
  for (const sNtfsRun &r : allocation_.runs.Runs())
    if (r.kind == kRunAllocated) freed.push_back(r);
  // The later attribute first, so that the other's offset holds.
  const u32 first = std::min(bits.offset, alloc.offset), second = std::max(bits.offset, alloc.offset);
  if (!DropAttribute(*record, second) || !DropAttribute(*record, first)) return kErrInvalidData;
  t_.FreeClusters(freed);
  t_.Touch(folder_);
  haveAllocation_ = false;
  return kErrSuccess;
}
