// Checking one MFT record in place: signature, sizes, the update-sequence fix-ups that
// restore the last two bytes of every 512-byte piece, and a walk of the attribute headers.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

// Record status word (0 = sound).
enum : u16 {
  kRecAttributeBad = 0x0002,
  kRecUsedSizeBad = 0x0008,
  kRecUnreadable = 0x0080,
  kRecBaad = 0x0100,
  kRecSignatureBad = 0x0200,
  kRecAllocatedBad = 0x0400,
  kRecSequenceArrayBad = 0x0800,
  kRecSequenceMismatch = 0x1000,
  kRecFirstAttributeBad = 0x2000,
  kRecNotInUse = 0x8000,
};

// Which attribute types a record holds, as bits.
enum : u8 {
  kHasStandardInformation = 1,
  kHasAttributeList = 2,
  kHasFileName = 4,
  kHasData = 8,
  kHasIndexRoot = 16,
  kHasIndexAllocation = 32,
};

enum : u32 {
  kAttrStandardInformation = 0x10,
  kAttrAttributeList = 0x20,
  kAttrFileName = 0x30,
  kAttrVolumeName = 0x60,
  kAttrVolumeInformation = 0x70,
  kAttrData = 0x80,
  kAttrIndexRoot = 0x90,
  kAttrIndexAllocation = 0xA0,
  kAttrBitmap = 0xB0,
  kAttrLoggedUtilityStream = 0x100,
  kAttrEnd = 0xFFFFFFFF,
};

// Fields of the record header (offsets).
namespace ntfsrec {
inline constexpr size_t kSequenceOffset = 4, kSequenceCount = 6, kSequenceNumber = 16, kFirstAttribute = 20,
                        kFlags = 22, kUsedSize = 24, kAllocatedSize = 28, kBaseReference = 32;
inline constexpr u16 kFlagInUse = 1, kFlagDirectory = 2;
}  // namespace ntfsrec

// Applies update-sequence fix-ups to a multi-sector structure of `size` bytes in place,
// 512-byte pieces. The array must lie inside the first piece. Returns false when the
// array does not fit; `mismatch` tells whether a piece did not end with the check value.
bool ApplyFixups(u8 *data, size_t size, u32 arrayOffset, u32 arrayCount, bool &mismatch);

struct sRecordCheck {
  u16 status = 0;
  u8 typeBits = 0;
  u32 usedSize = 0;
  u32 firstAttribute = 0;
  bool readable = false;  // false: signature or allocated size make the record unusable
};

// Checks and fixes up one record of recordSize bytes in place.
sRecordCheck CheckRecord(u8 *data, u32 recordSize);

// One attribute header as found during the walk.
struct sAttrSpan {
  u32 offset = 0;
  u32 length = 0;
  u32 type = 0;
};

// Walks the attribute headers of a checked record; calls visit for each sound one and
// returns the status bits the walk adds. visit returns false to stop.
template <typename Visit>
u16 WalkAttributes(ByteView record, u32 firstAttribute, u32 usedSize, Visit visit);

// Validates one attribute header at the given span; false when it is inconsistent.
bool AttributeHeaderSound(ByteView attribute);

template <typename Visit>
u16 WalkAttributes(ByteView record, u32 firstAttribute, u32 usedSize, Visit visit) {
  if (usedSize > record.size()) usedSize = u32(record.size());
  u32 offset = firstAttribute;
  u32 previous = 0;
  while (offset + 4 <= usedSize) {
    u32 type = record.U32Or(offset);
    if (type == kAttrEnd) return 0;
    u32 length = record.U32Or(offset + 4);
    if (type % 16 || type > 4096 || type < previous || length < 24 || length % 8 || length > usedSize - offset)
      return kRecAttributeBad;
    ByteView attribute = record.Sub(offset, length);
    if (!AttributeHeaderSound(attribute)) return kRecAttributeBad;
    if (!visit(sAttrSpan{offset, length, type})) return 0;
    previous = type;
    offset += length;
  }
  // The end marker is missing: what was walked stands, the record is flagged.
  return kRecAttributeBad;
}
