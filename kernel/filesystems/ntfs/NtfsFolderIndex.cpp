/*
 * Visits a folder's index entries in key order. Root fills in the stream and block size, then Node
 * and Block call each other: Node goes through the entries of one node, Block reads the INDX block
 * that a sub-node link names. The stopped_ flag they share lets a stop asked for by visit unwind
 * as success, while a bad block or entry unwinds as failure.
 */
#include "kernel/filesystems/ntfs/NtfsFolderIndex.h"

#include <unordered_set>
#include <vector>

namespace {

// B-trees of real folders are a few levels deep; this bounds damaged ones.
constexpr int kMaxDepth = 64;

class Walker {
public:
  Walker(NtfsVolume &v, const sNtfsRecord &f, const std::function<bool(const sIndexEntry &)> &visit)
      : volume_(v), folder_(f), visit_(visit) {}

  bool Root() {
    const sFAttribute *root = folder_.At(folder_.indexRoot);
    if (!root) return false;
    ByteView value(root->value.data(), root->value.size());
    sIndexNode node;
    if (!ReadIndexNode(value, 16, node)) return false;
    const sFAttribute *allocation = folder_.At(folder_.indexAllocation);
    if (allocation && folder_.At(folder_.bitmap)) {
      stream_ = sNtfsStream::From(*allocation, folder_.number);
      haveAllocation_ = true;
    }
    blockSize_ = folder_.indexBlockSize;
    return Node(value, node, 0);
  }

private:
  bool Node(ByteView view, const sIndexNode &node, int depth) {
    bool failed = false;
    bool ok = WalkIndexEntries(view, node, [&](const sIndexEntry &e) {
      // Keys below a link sort before the entry that holds it, so the sub-node goes first, for the
      // end entry too.
      if (node.large && e.hasSubNode && !Block(e.subNodeVcn, depth + 1)) {
        failed = true;
        return false;
      }
      if (stopped_) return false;
      if (e.last) return true;
      if (!visit_(e)) {
        stopped_ = true;
        return false;
      }
      return true;
    });
    return ok && !failed;
  }

  bool Block(u64 vcn, int depth) {
    if (stopped_) return true;
    if (!haveAllocation_ || depth > kMaxDepth) return false;
    const NtfsGeometry &g = volume_.Geometry();
    if (blockSize_ < 512 || blockSize_ > 65536 || blockSize_ % 512) return false;
    if (!visited_.insert(vcn).second) return false;
    // Links count clusters, or 512-byte units when a block is smaller than a cluster: 4096-byte
    // blocks in 8192-byte clusters lie at VCN 0, 8, 16.
    u64 unit = blockSize_ >= g.bytesPerCluster ? g.bytesPerCluster : 512;
    // Dividing first keeps vcn * unit from overflowing.
    if (vcn > stream_.dataSize / unit) return false;
    u64 offset = vcn * unit;
    if (offset + blockSize_ > stream_.dataSize) return false;
    std::vector<u8> block = volume_.TakeIndexBuffer(blockSize_);
    bool ok = volume_.ReadStream(stream_, offset, blockSize_, block.data()) == 0 &&
              CheckIndexBlock(block.data(), blockSize_);
    ByteView view(block.data(), block.size());
    sIndexNode node;
    ok = ok && ReadIndexNode(view, 24, node) && Node(view, node, depth);
    // Keys given to visit point into this buffer, so they end with it.
    volume_.GiveIndexBuffer(std::move(block));
    return ok;
  }

  NtfsVolume &volume_;
  const sNtfsRecord &folder_;
  const std::function<bool(const sIndexEntry &)> &visit_;
  sNtfsStream stream_;
  bool haveAllocation_ = false;
  u32 blockSize_ = 0;
  bool stopped_ = false;
  std::unordered_set<u64> visited_;
};

}  // namespace

bool WalkFolderIndex(NtfsVolume &volume, const sNtfsRecord &folder, const std::function<bool(const sIndexEntry &)> &visit) {
  Walker w(volume, folder, visit);
  return w.Root();
}
