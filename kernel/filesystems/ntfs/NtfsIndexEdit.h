// A folder's "$I30" index as a write transaction sees it: its entries walked in the
// index root and the INDX blocks below it, an entry looked up by name, removed from a
// leaf, or inserted where the collation puts it (full nodes split, the tree grows a
// level when its root is full), or removed (blocks that empty are merged with or refilled
// from a neighbour, and the tree loses levels as it shrinks).
#pragma once
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kernel/filesystems/ntfs/NtfsFileNameLayout.h"
#include "kernel/filesystems/ntfs/NtfsWriteTransaction.h"

struct sIndexPlace {
  bool inRoot = true;
  u64 vcn = 0;           // the block, when not in the root
  u32 entryOffset = 0;   // inside the root's value or the block
  u16 entryLength = 0;
  bool hasSubNode = false;
  bool last = false;
  u64 reference = 0;
  std::vector<u8> key;   // the $FILE_NAME value
  u32 Record() const { return u32(reference & 0xFFFFFFFFull); }
  std::u16string Name() const;
  u8 Namespace() const { return key.size() > ntfsname::kNamespace ? key[ntfsname::kNamespace] : 0; }
  bool IsFolder() const;
};

// Folds a name for comparison: through the volume's $UpCase table when it was read,
// else a..z only.
class NtfsUpcase {
public:
  void Load(const std::vector<u8> &table) { table_ = table; }
  char16_t Fold(char16_t c) const;
  // The file-name collation: folded code units, then the unfolded ones, shorter first.
  int Compare(std::u16string_view a, std::u16string_view b) const;
  bool Equal(std::u16string_view a, std::u16string_view b) const;

private:
  std::vector<u8> table_;
};

class NtfsFolderIndexEditor {
public:
  NtfsFolderIndexEditor(NtfsWriteTransaction &t, u32 folder, const NtfsUpcase &upcase)
      : t_(t), folder_(folder), upcase_(upcase) {}

  // Every entry, the end entries of the nodes included (visit returns false to stop).
  u16 Walk(const std::function<bool(const sIndexPlace &)> &visit);
  // The entry naming `name` (any namespace); 2 when none.
  u16 Find(std::u16string_view name, sIndexPlace &place);
  // Removes one entry (found again by its reference and name); an entry with a sub-node
  // gives its place to the greatest key below it. No block is left without a key: one
  // that empties is merged with a neighbour or takes keys over from it, and blocks that
  // go are freed; a root that needs no blocks any more gives up the index allocation.
  u16 Remove(const sIndexPlace &place);
  // Writes a key of the same length over that entry's (found again by its record).
  u16 RewriteKey(const sIndexPlace &place, const std::vector<u8> &key);
  // Inserts an entry for `reference` with that $FILE_NAME value where the collation
  // puts it. A root that outgrows its record moves its entries into a first index
  // block; a full block is split in two under its parent, and a full root that already
  // has blocks moves its entries into a new block below it. 5 when the folder's record
  // has no room left for what the index needs.
  u16 Insert(u64 reference, const std::vector<u8> &fileName);
  // Makes room in the folder's record: the root of an index that has blocks gives its
  // keys to a new block below it and keeps only the end entry pointing down to it, so
  // that the run list of a growing allocation still fits beside it. 5 when the root
  // holds no key or its index has no blocks.
  u16 EmptyRoot();

private:
  struct Node;
  // The way down from the root: each node, and the entry in it that leads further down
  // (in the last node, where the new entry goes).
  struct Frame;
  u16 LoadRoot(Node &node);
  u16 LoadBlock(u64 vcn, Node &node);
  u16 StoreNode(Node &node);
  // Moves the root's entries into a first index block when the root outgrows its record.
  u16 MakeLarge();
  u16 InsertOnce(u64 reference, const std::vector<u8> &fileName);
  // Where a removal looks: the entry of that reference and name, or the block at vcn.
  struct sTarget {
    bool byBlock = false;
    u64 vcn = 0;
    u64 reference = 0;
    std::u16string name;
  };
  // The way down from the root to the target: every frame's `at` is the entry leading
  // further down, the last one's the entry sought (for a block, the block is the last
  // frame). 13 when the index does not hold it.
  u16 PathTo(const sTarget &target, std::vector<Frame> &path);
  u16 SearchBelow(std::vector<Frame> &path, const sTarget &target, std::set<u64> &seen, bool &found);
  // Takes the entry at the end of the way out. `again` when a shape had to be mended
  // first and the removal has to start over.
  u16 RemoveAt(std::vector<Frame> &path, bool &again);
  // The node at that level of the way has no key left: merged with a neighbour through
  // the key between them, or given keys from it.
  u16 MendEmpty(std::vector<Frame> &path, size_t level, bool &again);
  // The entry at the frame's `at` gives way to another (the node splits when it is full).
  u16 ReplaceEntry(std::vector<Frame> &path, size_t level, const std::vector<u8> &entry);
  static void Cut(Node &node, size_t at, u16 length);
  // The block goes back to the index's $BITMAP and is wiped.
  u16 FreeBlock(u64 vcn);
  // A root without keys takes its only child's entries when they fit in the record; a
  // root without blocks drops the allocation.
  u16 Collapse();
  u16 DropAllocation();
  // Puts entry bytes at offset `at` of a node in memory; false when a block is full.
  bool PutEntry(Node &node, size_t at, const std::vector<u8> &entry);
  // A fresh block of the folder's index allocation (grown when none is free).
  u16 NewBlock(u64 &vcn);
  // An INDX block in fixed-up form holding those entries (the end entry among them);
  // empty when they do not fit.
  std::vector<u8> BlockImage(u64 vcn, bool internal, const u8 *entries, size_t length) const;
  // A node in memory for the block at vcn holding those entries; false when they do not fit.
  bool BlockNode(u64 vcn, bool internal, const std::vector<u8> &entries, Node &out) const;
  // Inserts an entry into the node at `level` of the way, splitting it when it is full
  // and pushing the root down when it outgrows its record.
  u16 Place(std::vector<Frame> &path, size_t level, const std::vector<u8> &entry);
  u16 SplitNode(std::vector<Frame> &path, size_t level, const std::vector<u8> &entry);
  u16 PushRootDown(std::vector<Frame> &path, const std::vector<u8> &entry);
  // The root's entries go into a new inner block (stored) that the root, now holding
  // only its end entry, points down to.
  u16 MoveRootDown(Node &root, Node &block);
  u16 WalkNode(Node &node, int depth, const std::function<bool(const sIndexPlace &)> &visit, bool &stop);

  NtfsWriteTransaction &t_;
  u32 folder_;
  const NtfsUpcase &upcase_;
  sNtfsRecord record_;
  sNtfsStream allocation_;
  bool haveAllocation_ = false;
  u32 blockSize_ = 0;
  bool rootFull_ = false;
};
