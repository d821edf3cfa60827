// What an open NTFS data stream needs to be read: its runs or resident bytes, sizes,
// compression unit, and the key of the drive's read window.
#pragma once
#include <vector>

#include "kernel/filesystems/ntfs/NtfsAttribute.h"

struct sNtfsStream {
  bool resident = false;
  std::vector<u8> residentBytes;
  NtfsRunList runs;
  u64 dataSize = 0;
  u64 allocatedSize = 0;
  u64 initializedSize = 0;
  u8 compressionUnit = 0;  // log2 clusters per unit; 0 = not compressed
  u32 recordNumber = 0;    // owning MFT record
  u16 attributeId = 0;

  // Builds the stream of a parsed attribute (joined pieces included).
  static sNtfsStream From(const sFAttribute &a, u32 recordNumber);
  bool Compressed() const { return !resident && compressionUnit != 0; }
};
