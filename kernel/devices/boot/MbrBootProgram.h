// The standard master boot record program, put into a sector that keeps its table.
#pragma once
#include <span>

#include "kernel/core/KTypes.h"

// Replaces bytes 0 to 439 of a 512-byte master boot record with the standard boot
// program and clears the two bytes at 444; the disk signature (440), the partition
// table (446) and the 0xAA55 mark are left as they are. False when the span is short.
bool InstallMbrBootProgram(std::span<u8> sector);
