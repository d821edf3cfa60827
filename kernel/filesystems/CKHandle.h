// An open data stream of one entry. Drivers keep the stream's runs; the requester
// deletes the handle.
#pragma once
#include "kernel/core/KTypes.h"

class CKHandle {
public:
  virtual ~CKHandle() = default;
  // Copies count bytes of the stream from offset. 38 (end of file) when offset + count
  // passes the stream's size; else 0 or the error of the last sector that failed
  // (whose bytes are zero-filled).
  virtual u16 Read(u64 offset, u32 count, void *buffer) = 0;
  // How many bytes from the stream's start its allocation holds: a size recorded beyond
  // that would only read invented data. All of it unless the driver knows better.
  virtual u64 HeldBytes() const { return ~u64(0); }
};
