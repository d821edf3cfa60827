// What a table format records about a partition beyond its place and file system: the
// GUID table's type and unique GUIDs and its name. Empty for MBR partitions.
#pragma once
#include <string>

#include "kernel/core/CKString.h"

struct sTableLabel {
  std::string typeGuid;    // "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
  std::string uniqueGuid;
  CKString name;
  u64 attributes = 0;      // the entry's attribute bits
  u32 entryIndex = 0;      // its place in the table's array
  u8 typeIndex = 255;      // the known type it is (GptTypeIndex), 255 for none
  bool Present() const { return !typeGuid.empty(); }
};

// Attached to the records that start at `start` with `size` sectors after a refresh.
struct sPlacedLabel {
  u64 start = 0;
  u64 size = 0;
  sTableLabel label;
};
