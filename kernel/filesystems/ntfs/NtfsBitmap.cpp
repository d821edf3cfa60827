/*
 * Both scans use whole-byte steps only inside the range and test the remaining bits singly, so
 * bits outside it never count.
 */
#include "kernel/filesystems/ntfs/NtfsBitmap.h"

#include <bit>

u64 CountClearBits(const u8 *bytes, u64 first, u64 count) {
  u64 clear = 0, bit = first, end = first + count;
  while (bit < end && bit % 8) {
    if (!(bytes[bit / 8] >> (bit % 8) & 1)) ++clear;
    ++bit;
  }
  while (bit + 8 <= end) {
    clear += 8 - std::popcount(unsigned(bytes[bit / 8]));
    bit += 8;
  }
  while (bit < end) {
    if (!(bytes[bit / 8] >> (bit % 8) & 1)) ++clear;
    ++bit;
  }
  return clear;
}

u64 HighestSetBit(const u8 *bytes, u64 low, u64 high) {
  for (u64 bit = high; bit > low;) {
    --bit;
    // A zero byte wholly inside the range is skipped: bit 15 drops to 8, and the next decrement
    // gives 7.
    if (bit % 8 == 7 && bit >= low + 7 && bytes[bit / 8] == 0) {
      bit -= 7;
      continue;
    }
    if (bytes[bit / 8] >> (bit % 8) & 1) return bit;
  }
  return kNotSet;
}
