/*
 * Finds the entry area of an index node and checks INDX blocks. A block goes through
 * CheckIndexBlock before ReadIndexNode, since the fixups change bytes that entries are read from.
 */
#include "kernel/filesystems/ntfs/NtfsIndex.h"

#include <cstring>

#include "kernel/filesystems/ntfs/NtfsRecord.h"

bool ReadIndexNode(ByteView view, size_t headerOffset, sIndexNode &node) {
  u32 entries, used;
  if (!view.U32(headerOffset, entries) || !view.U32(headerOffset + 4, used)) return false;
  node.large = view.U8Or(headerOffset + 12) & 1;
  // Both lengths count from the header; 64-bit sums keep large values from wrapping past the
  // checks.
  u64 start = u64(headerOffset) + entries;
  u64 end = u64(headerOffset) + used;
  if (entries < 16 || start > end || end > view.size()) return false;
  node.entriesStart = size_t(start);
  node.entriesEnd = size_t(end);
  return true;
}

bool CheckIndexBlock(u8 *data, u32 blockSize) {
  ByteView view(data, blockSize);
  if (blockSize < 512 || std::memcmp(data, "INDX", 4) != 0) return false;
  if (view.U32Or(24 + 8) != blockSize - 24) return false;
  u32 offset = view.U16Or(4), count = view.U16Or(6);
  bool mismatch = false;
  if (!ApplyFixups(data, blockSize, offset, count, mismatch)) return false;
  return !mismatch;
}
