// The extended-partition placement over arbitrary drive places, boot-sector hidden
// sectors and unallocated areas (all of which come from a damaged disk): it never
// wraps, never starts at sector 0 and always holds the whole drive behind its first
// sector. Compiled in so that it carries the fuzzer's coverage instrumentation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/ExtendedContainer.cpp"

namespace {

u64 Take(const uint8_t *&data, size_t &size) {
  u64 v = 0;
  const size_t n = size < 8 ? size : 8;
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sContainerRequest r;
  r.driveStart = Take(data, size);
  r.driveSectors = Take(data, size);
  r.hiddenSectors = Take(data, size);
  r.sectorsPerTrack = u32(Take(data, size));
  r.useAllUnallocated = Take(data, size) & 1;
  while (size > 0 && r.unallocated.size() < 8) {
    const u64 start = Take(data, size);
    r.unallocated.push_back({start, Take(data, size)});
  }
  const std::optional<sSectorArea> c = ComputeContainer(r);
  if (!c) return 0;
  const bool holdsDrive = c->start < r.driveStart && c->sectors > 0 && c->start + c->sectors >= c->start &&
                          c->start + c->sectors - r.driveStart >= r.driveSectors;
  if (c->start == 0 || !holdsDrive) std::abort();
  return 0;
}
