// How fast sectors are classified: a scan hands every candidate sector to
// ClassifyBootSector, so a disk's worth of mostly-empty sectors must go through quickly.
// Prints sectors per second for a mix of zeroed, random, FAT16, NTFS and table sectors.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/devices/BootSector.h"

int main() {
  constexpr size_t kSectors = 1 << 16;
  std::vector<uint8_t> data(kSectors * 512, 0);
  std::mt19937 random(7);
  for (size_t s = 0; s < kSectors; ++s) {
    uint8_t *p = data.data() + s * 512;
    switch (s % 5) {
      case 0: break;  // zeroed
      case 1:
        for (size_t i = 0; i < 512; ++i) p[i] = uint8_t(random());
        break;
      case 2:  // FAT16-like
        p[11] = 0, p[12] = 2, p[13] = 4, p[14] = 1, p[16] = 2, p[18] = 2, p[19] = 0x40, p[20] = 0x9C, p[22] = 40;
        std::memcpy(p + 54, "FAT16   ", 8);
        p[510] = 0x55, p[511] = 0xAA;
        break;
      case 3:  // NTFS-like
        std::memcpy(p + 3, "NTFS    ", 8);
        p[12] = 2, p[13] = 8;
        p[446] = 0xE9;
        p[510] = 0x55, p[511] = 0xAA;
        break;
      case 4:  // a table
        p[446 + 4] = 7, p[446 + 8] = 63, p[446 + 12] = 1;
        p[510] = 0x55, p[511] = 0xAA;
        break;
    }
  }
  unsigned found = 0;
  sBootInfo info;
  auto start = std::chrono::steady_clock::now();
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t s = 0; s < kSectors; ++s) {
      ByteView v(data.data() + s * 512, 512);
      u8 kind = ClassifyBootSector(v, bkAll);
      if (kind & (bkFAT16 | bkNTFS)) {
        ParseBootSector(v, info);
        found += info.fileSystem != 255;
      }
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f million sectors per second (%u recognised)\n", kRounds * double(kSectors) / seconds / 1e6, found);
  return 0;
}
