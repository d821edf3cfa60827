// The raw ATA IDENTIFY block of a disk, read with a command that changes nothing on it.
#pragma once
#include "kernel/core/KTypes.h"

// Through SG_IO with ATA PASS-THROUGH (16): the block in the drive's own order.
bool ReadIdentifyThroughSgIo(int fd, u8 (&block)[512]);
// Through HDIO_GET_IDENTITY (old IDE and libata): returned in the drive's own order too
// (the ioctl hands its text fields over already swapped; they are swapped back here).
bool ReadIdentifyThroughHdio(int fd, u8 (&block)[512]);
