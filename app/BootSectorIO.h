// Reading the three sectors the boot-sector dialog works on from a drive, and writing
// the chosen one back as the primary boot sector and its copy, each read back.
#pragma once
#include "app/BootSectorCheck.h"

class Drive;

// The primary boot sector, the copy at the place the volume keeps it and the template
// the drive builds for itself, analysed.
sBootSectorDialog ReadDriveBootSectors(Drive &drive);

struct sBootWriteResult {
  u16 primary = 0;  // error numbers; 13 when the sector read back differs
  u16 copy = 0;
  bool Ok() const { return primary == 0 && copy == 0; }
};
// Writes the sector as the primary boot sector and, when the volume keeps one, as its
// copy; each write is committed and read back.
sBootWriteResult WriteDriveBootSectors(Drive &drive, const tBYTES &sector, bool hasCopy);
