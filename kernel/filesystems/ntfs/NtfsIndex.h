// The "$I30" folder index: entries of an index root or of an INDX block, walked with
// every length checked against the node that holds it.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

enum : u32 {
  kIndexEntrySubNode = 1,
  kIndexEntryLast = 2,
};

struct sIndexEntry {
  u64 reference = 0;   // MFT reference of the named file (record in the low 48 bits)
  u16 flags = 0;
  ByteView key;        // the $FILE_NAME value
  bool hasSubNode = false;
  u64 subNodeVcn = 0;
  bool last = false;
};

// Where a node's entries lie inside the view that holds it.
struct sIndexNode {
  size_t entriesStart = 0;
  size_t entriesEnd = 0;
  bool large = false;  // the node has sub-nodes
};

// The node header at headerOffset of view (offset 16 of an index root value, 24 of an
// INDX block); false when the entry area does not lie inside the view.
bool ReadIndexNode(ByteView view, size_t headerOffset, sIndexNode &node);

// Checks and fixes up one INDX block of blockSize bytes in place; false when it is not
// a sound block.
bool CheckIndexBlock(u8 *data, u32 blockSize);

// Walks the entries of a node: visit(entry) returns false to stop. Returns false when
// an entry is malformed (length below 16, not a multiple of 8, outside the node, or a
// key that does not fit); true when the walk reached the last entry or visit stopped it.
template <typename Visit>
bool WalkIndexEntries(ByteView view, const sIndexNode &node, Visit visit) {
  size_t pos = node.entriesStart;
  size_t end = node.entriesEnd < view.size() ? node.entriesEnd : view.size();
  while (pos < end) {
    ByteView e = view.Sub(pos, end - pos);
    if (e.size() < 16) return false;
    u16 length = e.U16Or(8);
    u16 keyLength = e.U16Or(10);
    if (length < 16 || length % 8 || length > e.size()) return false;
    sIndexEntry entry;
    entry.reference = e.U64Or(0);
    entry.flags = e.U16Or(12);
    entry.last = entry.flags & kIndexEntryLast;
    entry.hasSubNode = entry.flags & kIndexEntrySubNode;
    if (entry.hasSubNode) {
      if (length < 24) return false;
      entry.subNodeVcn = e.U64Or(length - 8u);
    }
    if (!entry.last) {
      size_t keyRoom = length - 16u - (entry.hasSubNode ? 8u : 0u);
      if (keyLength > keyRoom) return false;
      entry.key = e.Sub(16, keyLength);
    }
    if (!visit(entry)) return true;
    if (entry.last) return true;
    pos += length;
  }
  // No last-entry marker inside the node.
  return false;
}
