// The kernel message table and the name texts of the code tables.
#pragma once
#include "kernel/core/CKString.h"
#include "kernel/core/KMessages.h"

inline constexpr int kKernelMessageCount = 97;

// Kernel message N, exactly as the table holds it; empty for an index out of range.
CKString KernelMessage(int index);

CKString FileSystemName(u8 fs);
CKString DeviceTypeName(u8 type);
CKString QualityName(u8 quality);
CKString ErrorText(u16 error);
CKString SizeText(i64 bytes);

// Partition type byte <-> eFileSystem.
u8 FileSystemFromType(u8 typeByte);
u8 TypeFromFileSystem(u8 fs, bool masterRecord);

// The process-wide linear congruential generator (seeded once from the clock).
u8 RandomByte();
void SeedRandom(u32 seed);
// Writes random bytes when patternLength is 0, else repeats the pattern.
void FillBytes(u8 *buffer, size_t length, const u8 *pattern, size_t patternLength);
