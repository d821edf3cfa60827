// The in-memory form of one node of a folder index (the root's value or an INDX block)
// that the index editor's inserting and removing halves share, and the entry-byte
// helpers both use.
#pragma once
#include <vector>

#include "kernel/filesystems/ntfs/NtfsIndex.h"
#include "kernel/filesystems/ntfs/NtfsIndexEdit.h"

namespace ntfsindex {

inline constexpr int kMaxDepth = 64;
inline constexpr size_t kRootHeader = 16, kBlockHeader = 24;
// Index header fields, relative to the header.
inline constexpr size_t kEntriesOffset = 0, kIndexLength = 4, kAllocatedLength = 8, kNodeFlags = 12;
// Entry fields.
inline constexpr size_t kEntryLength = 8, kEntryKeyLength = 10, kEntryFlags = 12, kEntryKey = 16;

// The entries of a node between its entry area's start and its end entry, each as its
// own bytes; the end entry comes back apart. False when an entry is malformed.
bool CutEntries(ByteView view, const sIndexNode &node, std::vector<std::vector<u8>> &entries,
                std::vector<u8> &endEntry);
// The VCN an entry with a sub-node points down to (its last 8 bytes).
u64 SubNodeOf(const std::vector<u8> &entry);
bool HasSubNode(const std::vector<u8> &entry);
// The entry pointing down to vcn (8 bytes and the flag added when it had no sub-node).
std::vector<u8> WithSubNode(std::vector<u8> entry, u64 vcn);
// The entry without its sub-node (as a leaf holds it).
std::vector<u8> WithoutSubNode(std::vector<u8> entry);
// An end entry, pointing down to vcn when `internal`.
std::vector<u8> EndEntry(bool internal, u64 vcn);

}  // namespace ntfsindex

struct NtfsFolderIndexEditor::Node {
  bool inRoot = true;
  u64 vcn = 0;
  std::vector<u8> bytes;  // the root's value, or the block fixed up
  size_t header = ntfsindex::kRootHeader;
  sIndexNode node;
};

struct NtfsFolderIndexEditor::Frame {
  Node node;
  size_t at = 0;
};
