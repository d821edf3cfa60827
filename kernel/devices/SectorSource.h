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
  // A hint that count sectors at first will be read soon; sources without one ignore it.
  virtual void ReadAhead(u64 first, u64 count, u32 bytesPerSector) { (void)first, (void)count, (void)bytesPerSector; }
  // Opens (true) or closes a batch of writes flushed together (see CKPlatform::DeferSync);
  // sources that write straight through ignore it.
  virtual u16 DeferSync(bool defer) {
    (void)defer;
    return 0;
  }
  // Percent of those sectors already held in memory; -1 when the source cannot tell.
  virtual int ResidentPercent(u64 first, u64 count, u32 bytesPerSector) {
    (void)first, (void)count, (void)bytesPerSector;
    return -1;
  }
};
