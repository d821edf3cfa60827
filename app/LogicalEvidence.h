// Evidence on the disk that a found volume was a logical drive: an extended boot record
// still standing in front of it whose data entry describes it.
#pragma once
#include "kernel/core/KTypes.h"

class Device;

// How far in front of the volume such a record stands; 0: none at the usual places (its
// hidden sectors, an alignment unit, a track, a sector).
u64 RecordInFront(Device &device, u64 start, u64 sectors, u64 hidden);
