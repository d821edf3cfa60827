// LZNT1, the NTFS compression format: 4096-byte chunks, each behind a 2-byte header.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

// Decompresses `in` into out[0..outSize). Chunks are read until the input ends, a zero
// header is met or the output is full; the output past what was produced is zeroed.
// Returns false when the data does not decode; `produced` counts bytes written.
bool Lznt1Decompress(ByteView in, u8 *out, size_t outSize, size_t &produced);
