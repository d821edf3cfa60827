// Turning a GUID disk into an MBR disk and back, keeping every volume where it stands.
// Both refuse before writing anything when a partition cannot be described by the other
// table (7) or does not fit it (12).
#pragma once
#include "kernel/core/KTypes.h"

class CKTableEditor;

// The data partitions (at most four, each below 2^32 sectors) become primary entries;
// then both GPT headers are zeroed, so that no tool brings the old table back over the
// new one.
u8 ConvertGptToMbr(CKTableEditor &edit, bool replaceBootCode, bool newSignature, u32 signature);
// Every partition of the MBR (primary and logical) becomes a basic data entry behind a
// protective master boot record, optionally after a reserved partition at 34. Refused
// (12) when a partition holds a sector the GUID table needs (1 to 33 or the last 33).
u8 ConvertMbrToGpt(CKTableEditor &edit, bool createReserved, bool replaceBootCode, bool newSignature, u32 signature);
