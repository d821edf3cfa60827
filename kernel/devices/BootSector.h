// Recognition of what a sector holds: a partition table, a FAT12/16/32 or NTFS boot
// sector, or an ISO 9660 volume descriptor. Called for every sector a scan looks at,
// so both functions allocate nothing but the label text and test cheap things first.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/devices/sBootInfo.h"

// Kind bits of ClassifyBootSector; they equal the eFileSystem codes.
enum : u8 {
  bkPartitionTable = 1,
  bkFAT12 = 2,
  bkFAT16 = 4,
  bkFAT32 = 8,
  bkNTFS = 16,
  bkCDFS = 32,
  bkAll = 0xFF,
  bkAllButCdfs = 0xDF,  // what partition-table reading allows
  bkFatKinds = 0x0E,
};

// The kind bit of the sector when it is among `allowed`, else 0. A view shorter than
// 512 bytes is never recognised.
u8 ClassifyBootSector(ByteView sector, u8 allowed);

// Fills `out` from the sector; an unrecognised sector leaves code 255 and zero fields.
void ParseBootSector(ByteView sector, sBootInfo &out);
