// The boot-sector fields, validity test and repair decision over arbitrary sectors: the
// fuzzer's bytes become the primary boot sector, its copy and the proposed template.
// The parser is compiled into this target (rather than linked from the application
// library) so that its code carries the fuzzer's coverage instrumentation.
#include <cstddef>
#include <cstdint>

#include "app/BootSectorCheck.cpp"

namespace {

tBYTES Take(const uint8_t *&data, size_t &size, size_t want) {
  tBYTES b;
  size_t n = size < want ? size : want;
  for (size_t i = 0; i < n; ++i) b.PushBack(data[i]);
  data += n;
  size -= n;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tBYTES primary = Take(data, size, 512);
  tBYTES copy = Take(data, size, 512);
  tBYTES proposed = Take(data, size, 512);
  sBootSectorFields f = ParseBootSector(primary);
  IsValidBootSector(primary, f.totalSectors);
  IsValidBootSector(copy, ~u64(0));
  sBootSectorDialog state = AnalyseBootSectors(primary, copy, proposed);
  (void)state;
  return 0;
}
