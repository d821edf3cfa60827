// Recognition of a UDF volume that starts at a sector of a device, for the partition
// reader (which knows no file system itself).
#pragma once
#include "kernel/core/KTypes.h"

class CKDevice;

bool IsUdfVolumeAt(CKDevice &device, u64 absoluteStart);
