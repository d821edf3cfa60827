// Entering a found drive into the table after offering to rewrite its boot sectors:
// the drive proposes a boot area, the user (through ChooseBootSector) decides, the
// sectors that differ are written, then the table. When the table could not be written
// the boot sectors are put back as they were.
#pragma once
#include <functional>
#include <vector>

#include "kernel/core/tVECTOR.h"

class CKDevice;
class CKPartition;

// The drive's proposed boot area (whole sectors) and the relative sector of its
// boot-sector copy (0 when it keeps none); false when it can propose none.
using BootAreaBuilder = std::function<bool(tBYTES &area, u64 &copySector)>;

// written (optional) receives every sector written, boot sectors and table alike;
// signature (when not 0) is the fresh disk signature shown to the user beforehand;
// entrySectors the entry's length (0: the one the disk's layout shows).
u8 RecoverDriveWithRepair(CKDevice &device, const CKPartition &found, const BootAreaBuilder &build, u8 letter,
                          std::vector<u64> *written = nullptr, u32 signature = 0, u64 entrySectors = 0);
