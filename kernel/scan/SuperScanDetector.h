// What a SuperScan detector offers the sector loop: it sees every sector of the range in
// order, reads further sectors through the scan's read, registers the partitions it
// finds with the scan, and can ask the loop to stop inside a sector.
#pragma once
#include "kernel/core/KTypes.h"

class SuperScanDetector {
public:
  virtual ~SuperScanDetector() = default;
  // Deletes every result and the drives built from them.
  virtual void Reset() = 0;
  // The bytes of the scan's current sector; result bits as the scan's read (bit 0 stop).
  virtual u8 ScanSector(const u8 *sector, u64 number) = 0;
  // How many of the count consecutive sectors at `sectors` (bytesPerSector apart) this
  // detector would pass over without any change but its place: 0 when it must see the
  // first one. It looks at a few bytes each, so the loop can pass a quiet run at once.
  virtual u32 QuietSectors(const u8 *, u32, u32) const { return 0; }
  // The loop passed sectors first to last, which QuietSectors declared quiet.
  virtual void PassedQuiet(u64, u64) {}
  // Files recognised by signature so far (the file detector's count; 0 for the others).
  virtual u32 FoundFileCount() const { return 0; }
};

// The three detectors in the order the loop calls them; any may be absent.
enum eSuperScanSlot : u8 {
  ssFile = 0,
  ssFat = 1,
  ssNtfs = 2,
};
