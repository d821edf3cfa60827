/*
 * Maps a stream's pieces once on construction, notes whether they cover its size, and serves reads
 * from that mapping through the drive's volume.
 */
#include "kernel/filesystems/udf/CKHandleUDF.h"

#include "kernel/filesystems/udf/CKDriveUDF.h"

CKHandleUDF::CKHandleUDF(CKDriveUDF &drive, sUdfStream stream) : drive_(drive), stream_(std::move(stream)) {
  complete_ = drive_.Volume().Mounted() && drive_.Volume().StreamRuns(stream_, runs_);
  if (stream_.allocationType == 3) {
    complete_ = complete_ && stream_.descriptors.size() >= stream_.size;
  } else {
    u64 covered = 0;
    for (const sUdfRun &r : runs_) covered += r.length;
    complete_ = complete_ && covered >= stream_.size;
  }
}

u16 CKHandleUDF::Read(u64 offset, u32 count, void *buffer) {
  // Subtracting avoids the overflow that offset + count could cause. A read crossing the end is
  // refused whole, not shortened.
  if (offset > stream_.size || count > stream_.size - offset) return kErrHandleEof;
  if (!drive_.Volume().Mounted()) return kErrNotReady;
  return drive_.Volume().ReadStream(stream_, runs_, offset, count, static_cast<u8 *>(buffer));
}
