#include "kernel/filesystems/ntfs/CKHandleNTFS.h"

#include "kernel/filesystems/ntfs/CKDriveNTFS.h"

u16 CKHandleNTFS::Read(u64 offset, u32 count, void *buffer) {
  return drive_.Volume().ReadStream(stream_, offset, count, static_cast<u8 *>(buffer));
}
