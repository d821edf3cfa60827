// The descriptor tag check every UDF structure passes before it is believed: its
// identifier, version, recorded location, checksum and CRC.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

// CRC-16 of ECMA-167 (CCITT polynomial 0x1021, initial value 0, not reflected).
u16 UdfCrc16(ByteView bytes);
// The byte sum of tag bytes 0 to 15 without byte 4 (the checksum itself).
u8 UdfTagChecksum(ByteView tag);

// The tag identifier of a descriptor that passes the check, else 0: identifier not 0,
// descriptor version `version`, recorded at `location`, a CRC length of at most
// maxCrcLength that lies inside the view, and a matching checksum and CRC.
u16 CheckUdfTag(ByteView descriptor, u16 version, u32 location, u32 maxCrcLength);

// Recomputes the checksum and CRC of a descriptor in place (test and fixture tools).
bool SealUdfTag(u8 *descriptor, size_t size);
