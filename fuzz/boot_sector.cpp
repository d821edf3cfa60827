// Boot-sector recognition on arbitrary sectors: classification under every mask agrees
// with parsing, and parsing never reads outside the sector.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/devices/BootSector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  u8 mask = data[0];
  // An exact-size copy so that the sanitizer sees any read past the sector.
  std::vector<uint8_t> sector(data + 1, data + size);
  ByteView view(sector.data(), sector.size());
  u8 kind = ClassifyBootSector(view, mask);
  if (kind & ~mask) __builtin_trap();
  if (kind != 0 && (kind & (kind - 1)) != 0) __builtin_trap();  // one kind at most
  sBootInfo info;
  ParseBootSector(view, info);
  u8 all = ClassifyBootSector(view, bkAllButCdfs);
  // A recognised FAT12/16 or NTFS classification is what parsing finds (FAT32 may also
  // come out of parsing a sector classified FAT12/16, by the text at 82).
  if ((all == bkNTFS || all == bkFAT32) && info.fileSystem != all) __builtin_trap();
  if (all == bkPartitionTable && info.fileSystem != 1) __builtin_trap();
  u8 stored[sBootInfo::kSize];
  info.Store(stored);
  sBootInfo back;
  if (!back.Load(ByteView(stored, sizeof stored)) || !back.SameParameters(info)) __builtin_trap();
  return 0;
}
