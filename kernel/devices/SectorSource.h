// Where a device's sectors physically come from. A device asks its source for whole
// runs and single sectors and applies the retry rules itself; the platform layer, disk
// files and test doubles are sources.
#pragma once
#include "kernel/core/KTypes.h"

class CKSectorSource {
public:
  virtual ~CKSectorSource() = default;
  // Moves `count` sectors of `bytesPerSector` bytes each, from or to `buffer`.
  // Returns a Win32 error number (0 on success, 0xFFFF for an incomplete transfer).
  virtual u16 Transfer(bool write, u64 first, u32 count, u8 *buffer, u32 bytesPerSector) = 0;
};
