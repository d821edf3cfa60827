// The ways a scan can read the places it looks at, by name for the front ends.
#pragma once
#include <string>

#include "kernel/core/KTypes.h"

// How the places a QuickScan looks at are read.
enum class eScanReadMode : u8 {
  kAuto,    // measured at the start of each run
  kPlaces,  // an aligned read of a few pages at each place
  kSpans,   // aligned 1 MiB spans streamed into memory ahead, the places taken from there
  kTracks,  // whole tracks out of 1 MiB spans (rotational disks; a SuperScan looks at every sector)
};
// "auto", "places", "spans", "tracks".
const char *ReadModeName(eScanReadMode mode);
// False when the text names no mode.
bool ParseReadMode(const std::string &text, eScanReadMode &mode);
