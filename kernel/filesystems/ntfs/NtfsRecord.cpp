/*
 * Checks an MFT record and restores its sector ends in the caller's buffer. CheckRecord tests
 * signature and sizes, runs ApplyFixups, then walks the attributes, with AttributeHeaderSound
 * judging each header. Defects add up in the status word, and the walk must come after the fix-ups
 * because attributes may span sector ends.
 */
#include "kernel/filesystems/ntfs/NtfsRecord.h"

#include <cstring>

// The array holds the check value and then one saved pair per piece, so 1024 bytes need a count of
// 3. Pieces are restored even on a mismatch. Run it once per buffer: afterwards the ends hold
// data, not the check value.
bool ApplyFixups(u8 *data, size_t size, u32 arrayOffset, u32 arrayCount, bool &mismatch) {
  mismatch = false;
  if (size < 512 || size % 512 || arrayCount != size / 512 + 1) return false;
  if (u64(arrayOffset) + 2ull * arrayCount > 510) return false;
  ByteView view(data, size);
  u16 check = view.U16Or(arrayOffset);
  for (u32 i = 1; i < arrayCount; ++i) {
    size_t end = size_t(i) * 512 - 2;
    if (view.U16Or(end) != check) mismatch = true;
    data[end] = data[arrayOffset + 2 * i];
    data[end + 1] = data[arrayOffset + 2 * i + 1];
  }
  return true;
}

bool AttributeHeaderSound(ByteView a) {
  u32 length = u32(a.size());
  u8 nonResident = a.U8Or(8);
  u8 nameLength = a.U8Or(9);
  u16 nameOffset = a.U16Or(10);
  // A name may not overlap the 16-byte common header or run past the attribute.
  if (nameLength && (nameOffset < 16 || u32(nameOffset) + 2u * nameLength > length)) return false;
  if (nonResident) {
    if (length < 64) return false;
    i64 startVcn = i64(a.U64Or(16)), lastVcn = i64(a.U64Or(24));
    u16 runsOffset = a.U16Or(32);
    u64 allocated = a.U64Or(40), dataSize = a.U64Or(48), initialized = a.U64Or(56);
    // An empty stream stores its last VCN as one below its start.
    if (startVcn < 0 || lastVcn < startVcn - 1) return false;
    if (runsOffset < 48 || runsOffset > length) return false;
    // Sizes are compared only in the piece starting at VCN 0, as continuation pieces do not carry
    // them.
    if (startVcn == 0 && (initialized > dataSize || dataSize > allocated)) return false;
    return true;
  }
  u32 valueLength = a.U32Or(16);
  u16 valueOffset = a.U16Or(20);
  // The offset is tested first, so the subtraction cannot wrap below zero.
  if (valueOffset < 24 || valueOffset > length || valueLength > length - valueOffset) return false;
  return true;
}

sRecordCheck CheckRecord(u8 *data, u32 recordSize) {
  sRecordCheck r;
  ByteView view(data, recordSize);
  if (recordSize < 512 || recordSize % 512) {
    r.status = kRecAllocatedBad;
    return r;
  }
  if (std::memcmp(data, "BAAD", 4) == 0) {
    r.status |= kRecBaad;
  } else if (std::memcmp(data, "FILE", 4) != 0) {
    r.status |= kRecSignatureBad;
    return r;
  }
  if (view.U32Or(ntfsrec::kAllocatedSize) != recordSize) {
    r.status |= kRecAllocatedBad;
    return r;
  }
  // From here on defects are flagged and replaced by fallback values instead of ending the check.
  r.readable = true;
  u32 used = view.U32Or(ntfsrec::kUsedSize);
  if (used < 48 || used > recordSize) {
    r.status |= kRecUsedSizeBad;
    used = recordSize;
  }
  r.usedSize = used;
  if (!(view.U16Or(ntfsrec::kFlags) & ntfsrec::kFlagInUse)) r.status |= kRecNotInUse;

  u32 count = view.U16Or(ntfsrec::kSequenceCount);
  u32 offset = view.U16Or(ntfsrec::kSequenceOffset);
  u32 first = view.U16Or(ntfsrec::kFirstAttribute);
  if (count != recordSize / 512 + 1 || offset < 42 || offset > 48 || offset % 2) {
    r.status |= kRecSequenceArrayBad;
    count = recordSize / 512 + 1;
    // Records of the older layout put the array at 42 and the first attribute at 48.
    offset = (first == 48) ? 42 : 48;
  }
  bool mismatch = false;
  ApplyFixups(data, recordSize, offset, count, mismatch);
  if (mismatch) r.status |= kRecSequenceMismatch;

  u32 minimum = (offset + 2 * count + 7) & ~7u;
  // With 3 array entries at offset 48 the array ends at 54, so the first attribute may start at 56
  // at the earliest.
  if (first < minimum || first % 8 || first >= 512) {
    r.status |= kRecFirstAttributeBad;
    first = minimum;
  }
  r.firstAttribute = first;

  bool any = false;
  r.status |= WalkAttributes(view, first, used, [&](const sAttrSpan &s) {
    any = true;
    switch (s.type) {
      case kAttrStandardInformation: r.typeBits |= kHasStandardInformation; break;
      case kAttrAttributeList: r.typeBits |= kHasAttributeList; break;
      case kAttrFileName: r.typeBits |= kHasFileName; break;
      case kAttrData: r.typeBits |= kHasData; break;
      case kAttrIndexRoot: r.typeBits |= kHasIndexRoot; break;
      case kAttrIndexAllocation: r.typeBits |= kHasIndexAllocation; break;
      default: break;
    }
    return true;
  });
  // A record without a single sound attribute is flagged, yet readable stays true.
  if (!any) r.status |= kRecAllocatedBad;
  return r;
}
