// Model, firmware revision and serial number from a raw ATA IDENTIFY block.
#pragma once
#include <string>

#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

struct sAtaStrings {
  std::string model, revision, serial;
};

// The drive stores each text two characters per 16-bit word, first character in the high
// byte. A raw block (SG_IO) needs those words swapped; HDIO_GET_IDENTITY hands them over
// already swapped, so alreadySwapped must then be true. A block shorter than 94 bytes
// gives empty texts.
sAtaStrings DecodeAtaIdentity(ByteView block, bool alreadySwapped);

// False when the block carries the integrity signature (0xA5 in the low byte of word 255)
// and its bytes do not sum to 0 modulo 256; true otherwise.
bool AtaIdentityChecksumOk(ByteView block);

// Swaps the two bytes of each word of the text fields (words 10-19 and 23-46), turning a
// block with readable strings into the drive's raw order and back.
void SwapAtaIdentityStrings(u8 *block, size_t size);
