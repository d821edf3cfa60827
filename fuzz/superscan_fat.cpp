// The SuperScan's FAT detector on any sector stream: boot sectors, copies by their
// backup field, FATs and root folders wherever they point.
#include "fuzz/SuperScanFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzz::ScanBytes(data, size, fsFAT12 | fsFAT16 | fsFAT32);
}
