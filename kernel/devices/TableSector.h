// Reading and writing the four 16-byte entries of a master or extended boot record,
// with the cylinder-head-sector addresses the entries carry beside their LBA fields.
#pragma once
#include <array>
#include <span>

#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

inline constexpr size_t kSectorBytes = 512;
inline constexpr size_t kEntryTableOffset = 446;
inline constexpr size_t kEntryBytes = 16;
inline constexpr size_t kEntryCount = 4;
inline constexpr size_t kDiskSignatureOffset = 440;
inline constexpr size_t kSignatureReservedOffset = 444;  // u16 after the disk signature, 0
inline constexpr size_t kBootSignatureOffset = 510;
inline constexpr u16 kBootSignature = 0xAA55;
inline constexpr u64 kMaxTableField = 0xFFFFFFFFull;

// The fields of one 16-byte entry, from the entry's start.
namespace mbrentry {
inline constexpr size_t kStatus = 0;               // u8, 0x80 active
inline constexpr size_t kFirstHead = 1;            // u8
inline constexpr size_t kFirstSectorCylinder = 2;  // u16
inline constexpr size_t kType = 4;                 // u8
inline constexpr size_t kLastHead = 5;             // u8
inline constexpr size_t kLastSectorCylinder = 6;   // u16
inline constexpr size_t kStart = 8;                // u32, relative to the table's reference point
inline constexpr size_t kCount = 12;               // u32
inline constexpr u8 kActive = 0x80;
}  // namespace mbrentry

// Where entry `index` of a table sector starts.
constexpr size_t EntryOffset(size_t index) { return kEntryTableOffset + index * kEntryBytes; }

using tSector = std::array<u8, kSectorBytes>;

struct sDiskGeometry {
  u32 heads = 255;
  u32 sectorsPerTrack = 63;
};

// Head byte and sector/cylinder word of an LBA; beyond cylinder 1023 the address is
// the conventional maximum (head = heads - 1, sector = sectors per track, cylinder 1023).
struct sChsAddress {
  u8 head = 0;
  u16 sectorCylinder = 0;
};
sChsAddress ChsOf(u64 lba, const sDiskGeometry &geometry);

struct sTableEntry {
  u8 status = 0;
  u8 type = 0;
  u32 start = 0;  // relative to the table's reference point
  u32 count = 0;
};

sTableEntry ReadEntry(ByteView sector, size_t index);
bool EntryIsZero(ByteView sector, size_t index);
void ClearEntry(tSector &sector, size_t index);
// Stores the entry with the CHS addresses of absoluteFirst and absoluteFirst + count - 1.
void WriteEntry(tSector &sector, size_t index, const sTableEntry &entry, u64 absoluteFirst,
                const sDiskGeometry &geometry);

bool HasBootSignature(ByteView sector);
void SetBootSignature(tSector &sector);
u32 DiskSignature(ByteView sector);

// Orders the four entries by start, ascending; empty entries and entries starting at 0
// stay behind the others. Entries move as whole 16-byte records.
void SortEntriesByStart(tSector &sector);

tSector ToSector(ByteView bytes);  // the first 512 bytes, zero-filled when shorter
