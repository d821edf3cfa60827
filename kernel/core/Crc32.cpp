/*
 * Computes the CRC bytewise through a compile-time table, one lookup replacing eight bit steps.
 */
#include "kernel/core/Crc32.h"

#include <array>

namespace {
constexpr std::array<u32, 256> MakeTable() {
  std::array<u32, 256> table{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<u32, 256> kTable = MakeTable();
}  // namespace

u32 Crc32(const void *data, size_t size, u32 previous) {
  const u8 *p = static_cast<const u8 *>(data);
  // Undoes the previous call's final complement; a first call's 0 becomes 0xFFFFFFFF.
  u32 c = ~previous;
  for (size_t i = 0; i < size; ++i) c = kTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}
