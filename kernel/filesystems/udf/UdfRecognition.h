// Whether a volume holds a UDF file system: its volume recognition sequence, read in
// 2048-byte steps from byte 32768.
#pragma once
#include "kernel/filesystems/CKSectorIO.h"

// True when the sequence holds "BEA01", then "NSR02" or "NSR03", then "TEA01" (each
// with structure version 1 and type 0) and ends there with an unrecorded descriptor or
// the end of the medium. ISO 9660 ("CD001", any type, as on bridge discs), "CDW02" and
// "BOOT2" descriptors may stand before and between them; anything else rejects it.
bool HasUdfRecognitionSequence(CKSectorIO &volume);
