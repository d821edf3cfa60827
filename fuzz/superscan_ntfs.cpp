// The SuperScan's NTFS detector on any sector stream: boot sectors, records assembled
// across sectors, and the places and clusters system records imply.
#include "fuzz/SuperScanFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz::ScanBytes(data, size, fsNTFS); }
