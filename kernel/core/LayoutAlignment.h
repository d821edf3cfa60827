// How the partitions of an MBR disk were laid out, read from where they start:
// on 1 MiB boundaries (every tool since about 2008), on cylinders (DOS and the tools of
// its time: a track in front of each volume, ends on cylinder boundaries), or neither.
// A lost partition is put back the way its neighbours show the disk was partitioned:
// its entry ends on the layout's boundary, its extended boot record stands where the
// layout keeps them, and its type byte says whether it lies past what CHS addresses.
#pragma once
#include <vector>

#include "kernel/core/KTypes.h"

enum class eLayoutAlignment : u8 { none, mebibyte, cylinder };

inline constexpr u64 kMebibyteSectors = 2048;  // 1 MiB of 512-byte sectors

struct sLayoutEvidence {
  u32 heads = 0;
  u32 sectorsPerTrack = 0;
  // Where volumes start: table entries (logical ones by their data) and found volumes.
  // Ends are no evidence: mkfs.fat rounds its volume down to whole tracks, a user may
  // have kept such a length in the table, and the last partition often runs to the
  // disk's end.
  std::vector<u64> starts;
};

// mebibyte when every start lies on a 1 MiB boundary, cylinder when every start lies on
// a cylinder boundary or one track after one; none otherwise, and when there are no
// starts at all.
eLayoutAlignment DetectLayoutAlignment(const sLayoutEvidence &evidence);

// The room a layout keeps in front of a volume for its extended boot record: 1 MiB on a
// 1 MiB layout, one track otherwise (63 sectors when the disk reports no tracks).
u64 AlignmentUnit(eLayoutAlignment alignment, u32 sectorsPerTrack);

// The first boundary at or after sector where the layout ends partitions: the next
// multiple of 1 MiB or of a cylinder; the sector itself when the layout is none.
u64 BoundaryAtOrAfter(u64 sector, eLayoutAlignment alignment, u32 heads, u32 sectorsPerTrack);

// The length of a found volume's entry: the volume's own, or, when the layout is aligned
// and the volume stops short of the next boundary (mkfs.fat's rounding to whole
// tracks), up to that boundary, provided it is no further than roomEnd (the first
// sector after the volume that is not free).
u64 EntrySectorsOnBoundary(u64 start, u64 volumeSectors, eLayoutAlignment alignment, u32 heads,
                           u32 sectorsPerTrack, u64 roomEnd);

// The last sector the cylinder-head-sector fields of a table entry can address, plus
// one; 0 when the disk reports no geometry.
u64 ChsAddressableSectors(u32 heads, u32 sectorsPerTrack);

// The type byte for an entry whose last sector lies past what CHS addresses: the LBA
// kind of a FAT16 (0x0E), FAT32 (0x0C) or extended (0x0F) type; any other type, and
// every type of an entry CHS still reaches, as it is.
u8 TypeForEntryEnd(u8 type, u64 endSector, u32 heads, u32 sectorsPerTrack);
