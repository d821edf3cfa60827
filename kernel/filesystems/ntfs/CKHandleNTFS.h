// An open data stream of an NTFS entry: resident bytes or runs, read through the
// drive's read window (sparse parts as zeros, compressed units decoded).
#pragma once
#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/ntfs/NtfsStream.h"

class CKDriveNTFS;

class CKHandleNTFS : public CKHandle {
public:
  CKHandleNTFS(CKDriveNTFS &drive, sNtfsStream stream) : drive_(drive), stream_(std::move(stream)) {}
  u16 Read(u64 offset, u32 count, void *buffer) override;
  u64 HeldBytes() const override;
  const sNtfsStream &Stream() const { return stream_; }
  u64 Size() const { return stream_.dataSize; }

private:
  CKDriveNTFS &drive_;
  sNtfsStream stream_;
};
