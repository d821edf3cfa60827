// Entering a found drive into the table after offering to rewrite its boot sectors:
// the drive proposes a boot area, the user (through ChooseBootSector) decides, the
// sectors that differ are written, then the table. When the table could not be written
// the boot sectors are put back as they were.
#pragma once
#include "kernel/core/KTypes.h"

class CKDevice;
class CKPartition;
class Drive;

u8 RecoverDriveWithRepair(CKDevice &device, const CKPartition &found, Drive &drive, u8 letter);
