// One parsed attribute of an MFT record: its header fields, its name, and either the
// resident value or the decoded run list.
#pragma once
#include <string>
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/filesystems/ntfs/NtfsRunList.h"

struct sFAttribute {
  u32 type = 0;
  u32 length = 0;
  u8 nonResident = 0;
  u8 nameLength = 0;
  u16 nameOffset = 0;
  u16 flags = 0;
  u16 id = 0;
  // resident
  u32 valueLength = 0;
  u16 valueOffset = 0;
  // non-resident
  u64 startVcn = 0;
  u64 lastVcn = 0;
  u16 runsOffset = 0;
  u8 compressionUnit = 0;
  u64 allocatedSize = 0;
  u64 dataSize = 0;
  u64 initializedSize = 0;
  u64 compressedSize = 0;  // 0 unless the header carries it

  std::u16string name;
  u32 recordIndex = 0;  // which record of the context it came from
  u32 recordNumber = 0;
  std::vector<u8> value;  // resident value
  NtfsRunList runs;       // non-resident runs
  bool runsComplete = true;

  bool Named(const char16_t *n) const { return name == n; }
  u64 Size() const { return nonResident ? dataSize : valueLength; }
};

enum : u16 {
  kAttrFlagCompressed = 0x0001,
  kAttrFlagEncrypted = 0x4000,
  kAttrFlagSparse = 0x8000,
};

// Parses the attribute whose header spans `attribute` (already checked by the record
// walk). Runs outside volumeClusters become unreadable runs. False when a field does
// not fit inside the attribute.
bool ParseAttribute(ByteView attribute, u64 volumeClusters, sFAttribute &out);

// Reads the UTF-16 name of count units at offset; empty when it does not fit.
std::u16string ReadName(ByteView view, size_t offset, size_t count);
