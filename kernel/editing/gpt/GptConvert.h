// Turning a GUID disk into an MBR disk and back, keeping every volume where it stands.
// Both refuse before writing anything when a partition cannot be described by the other
// table (7) or does not fit it (12).
#pragma once
#include <vector>

#include "kernel/core/KTypes.h"

class CKTableEditor;

// A partition a scan found, to be entered by a conversion beside the table's own.
struct sFoundPlace {
  u64 start = 0;
  u64 sectors = 0;
  u8 fileSystem = 0;
};

// The data partitions (at most four, each below 2^32 sectors) become primary entries,
// together with the found partitions given (a GUID table written over an MBR layout by
// mistake holds none of the volumes that are still there); the entries go in by start.
// A found partition must lie on the disk past sector 0 and overlap no other partition
// (12). Then both GPT headers are zeroed, so that no tool brings the old table back over
// the new one, except a header sector that a placed found partition holds: nothing is
// written inside a partition.
u8 ConvertGptToMbr(CKTableEditor &edit, bool replaceBootCode, bool newSignature, u32 signature,
                   const std::vector<sFoundPlace> &found = {});
// Every partition of the MBR (primary and logical) becomes a basic data entry behind a
// protective master boot record, optionally after a reserved partition at 34. Refused
// (12) when a partition holds a sector the GUID table needs (1 to 33 or the last 33).
u8 ConvertMbrToGpt(CKTableEditor &edit, bool createReserved, bool replaceBootCode, bool newSignature, u32 signature);
