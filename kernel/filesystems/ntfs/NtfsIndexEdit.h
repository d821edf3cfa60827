// A folder's "$I30" index as a write transaction sees it: its entries walked in the
// index root and the INDX blocks below it, an entry looked up by name, removed from a
// leaf, or inserted into a leaf that has room. What would need the tree to be
// rebalanced (a new block, a block left empty, an entry with a sub-node) is refused.
#pragma once
#include <functional>
#include <string>
#include <vector>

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
  u8 Namespace() const { return key.size() > 65 ? key[65] : 0; }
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
  // Removes one entry. 5 when it has a sub-node or is the only entry of its block.
  u16 Remove(const sIndexPlace &place);
  // Writes new sizes into the $FILE_NAME key of that entry (found again by its record).
  u16 SetKeySizes(const sIndexPlace &place, u64 allocated, u64 size);
  // Inserts an entry for `reference` with that $FILE_NAME value where the collation
  // puts it. A root that outgrows its record moves its entries into a first index
  // block, a full leaf is split in two under its parent; 5 when the parent has no room
  // for the entry that moves up.
  u16 Insert(u64 reference, const std::vector<u8> &fileName);

private:
  struct Node;
  u16 LoadRoot(Node &node);
  u16 LoadBlock(u64 vcn, Node &node);
  u16 StoreNode(Node &node);
  // Moves the root's entries into a first index block when the root outgrows its record.
  u16 MakeLarge();
  u16 InsertOnce(u64 reference, const std::vector<u8> &fileName);
  // Puts entry bytes at offset `at` of a node in memory; false when a block is full.
  bool PutEntry(Node &node, size_t at, const std::vector<u8> &entry);
  // A fresh block of the folder's index allocation (grown when none is free).
  u16 NewBlock(u64 &vcn);
  // Splits a full leaf around its median, which moves up into the parent.
  u16 SplitLeaf(Node &leaf, size_t at, const std::vector<u8> &entry, Node &parent, size_t parentAt);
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
