// Counting in the volume's cluster bitmap.
#pragma once
#include "kernel/core/KTypes.h"

// Clear bits among bits [first, first + count) of bytes (bit i is byte i/8, bit i%8).
u64 CountClearBits(const u8 *bytes, u64 first, u64 count);
// The highest set bit in [low, high) of bytes, or kNotSet.
u64 HighestSetBit(const u8 *bytes, u64 low, u64 high);
