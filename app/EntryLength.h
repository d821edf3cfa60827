// The length a found drive's entry gets when it is written back: the original
// partition's where the disk's layout shows it (mkfs.fat rounds its volume down to
// whole tracks, so a 32,768-sector partition holds a 32,760-sector FAT16), unless the
// user keeps the volume's own length. Shared by the window's Recover and the command
// line's `recover` (--volume-size).
#pragma once
#include <string>

#include "kernel/core/LayoutAlignment.h"

class Device;
class Drive;

struct sEntryLength {
  u64 volumeSectors = 0;   // what the volume covers
  u64 layoutSectors = 0;   // what the layout shows the partition had
  u64 entrySectors = 0;    // what is written
  eLayoutAlignment alignment = eLayoutAlignment::none;
  // What the device's RecoverDrive takes: 0 lets it apply the layout's length, else
  // the volume's.
  u64 RecoverArgument() const { return entrySectors == layoutSectors ? 0 : entrySectors; }
};

sEntryLength ChooseEntryLength(Device &device, Drive &drive, bool keepVolumeSize);

// The plan's words on the length when the two differ (empty when they do not): which
// one is written and why.
std::string DescribeEntryLength(const sEntryLength &length);
