#include "kernel/filesystems/ntfs/CKHandleNTFS.h"

#include <algorithm>

#include "kernel/filesystems/ntfs/CKDriveNTFS.h"

u16 CKHandleNTFS::Read(u64 offset, u32 count, void *buffer) {
  return drive_.Volume().ReadStream(stream_, offset, count, static_cast<u8 *>(buffer));
}

u64 CKHandleNTFS::HeldBytes() const {
  if (stream_.resident) return stream_.residentBytes.size();
  // The runs say how far the allocation reaches; the header's allocated size may say less.
  const u64 mapped = stream_.runs.TotalClusters() * drive_.Volume().Geometry().bytesPerCluster;
  return std::min({stream_.dataSize, stream_.allocatedSize, mapped});
}
