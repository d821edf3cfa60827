// A disk held in memory for the fuzz targets that read tables: any write traps, since
// reading a table must never write.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/devices/SectorSource.h"

class MemorySource : public CKSectorSource {
public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  u16 Transfer(bool write, u64 first, u32 count, u8 *buffer, u32 bps) override {
    if (write) __builtin_trap();
    u64 begin = first * bps, length = u64(count) * bps;
    if (begin > bytes_.size() || length > bytes_.size() - begin) return kErrSectorNotFound;
    std::memcpy(buffer, bytes_.data() + begin, length);
    return 0;
  }

private:
  std::vector<uint8_t> bytes_;
};
