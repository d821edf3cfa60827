// BOOT.INI of the Windows installations on the machine's disks: read from each FAT or
// NTFS drive of a hard disk (through the kernel's own file access, or the host file
// system where the volume is mounted), checked before an edit and corrected after it.
//
// Drive letters do not exist here, so the masks number the volumes instead: bit 2 is the
// first volume found holding a BOOT.INI, bit 3 the second, and so on (as letters C, D...
// would); the same volume keeps its bit from the check to the fix.
#pragma once
#include "kernel/core/KTypes.h"

u32 CheckBootIniFiles();
u32 FixBootIniFiles(u32 &rewrittenMask);
