// Edits of one fixed-up MFT record in memory: attributes found, resized, inserted and
// removed with the used size and the offsets behind them kept consistent, and the
// update-sequence seal that a record or index block needs before it goes to disk.
#pragma once
#include <string_view>
#include <vector>

#include "kernel/filesystems/ntfs/NtfsRecord.h"
#include "kernel/filesystems/ntfs/NtfsRunList.h"

// Offsets of the resident and non-resident attribute headers.
namespace ntfsattr {
inline constexpr size_t kType = 0, kLength = 4, kNonResident = 8, kNameLength = 9, kNameOffset = 10, kFlags = 12,
                        kId = 14;
inline constexpr size_t kValueLength = 16, kValueOffset = 20, kResidentHeader = 24;
inline constexpr size_t kStartVcn = 16, kLastVcn = 24, kRunsOffset = 32, kCompressionUnit = 34, kAllocated = 40,
                        kDataSize = 48, kInitialized = 56, kNonResidentHeader = 64;
}  // namespace ntfsattr

namespace ntfsrec {
inline constexpr size_t kLinkCount = 18, kNextAttributeId = 40, kRecordNumber = 44;
}

// An empty record in fixed-up form: header, update-sequence array, end marker. An
// extension record names its base record (number and sequence); 0 for a base record.
std::vector<u8> FormattedRecord(u32 recordSize, u32 n, u16 sequence, u16 flags, u16 linkCount, u64 baseReference);

// Seals a fixed-up multi-sector structure (MFT record or INDX block) for writing into
// `sealed`: the next update-sequence number ends every 512-byte piece and the array
// keeps the pieces' true ends. `fixedUp` keeps its content and takes the new number.
// False when the array does not fit the structure.
bool SealMultiSector(std::vector<u8> &fixedUp, std::vector<u8> &sealed);

// Where a record's attributes lie; false when the header does not describe a sound record.
struct sRecordLayout {
  u32 first = 0;
  u32 used = 0;
  u32 allocated = 0;
};
bool ReadRecordLayout(ByteView record, sRecordLayout &layout);

// The first attribute of that type and name (empty = unnamed); false when none.
bool FindAttributeSpan(ByteView record, u32 type, std::u16string_view name, sAttrSpan &span);
// Every attribute span of the record, in order.
std::vector<sAttrSpan> AttributeSpans(ByteView record);

// Gives the attribute at offset a new length (a multiple of 8), moving what follows and
// the used size; bytes added at its end are zero. False when the record has no room.
bool ResizeAttribute(std::vector<u8> &record, u32 offset, u32 newLength);
// A resident attribute's value gets a new length (growth zero-filled).
bool ResizeResidentValue(std::vector<u8> &record, u32 offset, u32 newValueLength);
// Inserts a complete attribute in type order and gives it the record's next identifier;
// its offset comes back in `at`. False when the record has no room.
bool InsertAttribute(std::vector<u8> &record, std::vector<u8> attribute, u32 &at);
// Replaces the attribute at offset by other bytes of an attribute of the same type,
// keeping its identifier. False when the record has no room.
bool ReplaceAttribute(std::vector<u8> &record, u32 offset, const std::vector<u8> &attribute);

// Run-list encoding of allocated and sparse runs (the attribute's mapping pairs,
// ending in a zero byte).
std::vector<u8> EncodeRuns(const std::vector<sNtfsRun> &runs);
// A non-resident attribute header (unnamed or named) with these runs and sizes.
std::vector<u8> BuildNonResidentAttribute(u32 type, std::u16string_view name, u16 flags,
                                          const std::vector<sNtfsRun> &runs, u64 dataSize, u64 initializedSize,
                                          u32 clusterBytes);
// A resident attribute with that value.
std::vector<u8> BuildResidentAttribute(u32 type, std::u16string_view name, const u8 *value, u32 valueLength,
                                       u8 residentFlags = 0);
