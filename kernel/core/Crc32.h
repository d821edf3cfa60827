// The CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, initial and final
// complement), as GUID partition tables and zip files use it.
#pragma once
#include <cstddef>

#include "kernel/core/KTypes.h"

// Continues a running CRC: pass the previous result (0 to start).
u32 Crc32(const void *data, size_t size, u32 previous = 0);
