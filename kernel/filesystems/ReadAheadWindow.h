// Asks for the sectors of a long contiguous run ahead of the reads that walk it. Disks
// are opened without the system's own read-ahead (a recovery tool reads only where it
// chooses), so a file read run by run would otherwise wait for every request.
#pragma once
#include "kernel/core/KTypes.h"

class ReadAheadWindow {
public:
  static constexpr u64 kSectors = 16384;  // 8 MiB of 512-byte sectors

  // Before a read at sector of a run that holds runLeft sectors from there; ask(first,
  // count) is called when the window has to move on.
  template <typename Ask>
  void Before(u64 sector, u64 runLeft, Ask &&ask) {
    const bool inside = sector >= start_ && sector < end_;
    if (inside && end_ - sector > kSectors / 2) return;  // still well ahead
    const u64 from = inside ? end_ : sector;
    const u64 end = sector + (runLeft < kSectors ? runLeft : kSectors);
    if (end <= from) return;
    ask(from, end - from);
    if (!inside) start_ = sector;
    end_ = end;
  }

private:
  u64 start_ = 0, end_ = 0;
};
