// The repair of a GUID table as one device operation, for the front ends: a dry run
// lists the sectors it would write, a real run writes and reads them back.
#pragma once
#include <vector>

#include "kernel/core/KTypes.h"

class CKDevice;

// A table status code (8: nothing to repair); sectors: in the order written.
u8 EditRepairGpt(CKDevice &device, bool fromCopy, bool dryRun, std::vector<u64> &sectors);
