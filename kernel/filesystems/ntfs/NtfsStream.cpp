#include "kernel/filesystems/ntfs/NtfsStream.h"

sNtfsStream sNtfsStream::From(const sFAttribute &a, u32 recordNumber) {
  sNtfsStream s;
  s.recordNumber = recordNumber;
  s.attributeId = a.id;
  if (!a.nonResident) {
    s.resident = true;
    s.residentBytes = a.value;
    s.dataSize = s.allocatedSize = s.initializedSize = a.value.size();
    return s;
  }
  s.runs = a.runs;
  s.dataSize = a.dataSize;
  s.allocatedSize = a.allocatedSize;
  s.initializedSize = a.initializedSize < a.dataSize ? a.initializedSize : a.dataSize;
  // Sparse streams written by some tools carry a compression unit too; only the
  // compressed flag says the clusters hold LZNT1 data.
  s.compressionUnit = (a.flags & kAttrFlagCompressed) ? a.compressionUnit : 0;
  return s;
}
