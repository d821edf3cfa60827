/*
 * Recognises how a disk was partitioned from its volumes' start sectors and turns that layout into
 * boundaries, entry lengths and type bytes. DetectLayoutAlignment picks the layout;
 * BoundaryAtOrAfter then rounds with it, and EntrySectorsOnBoundary uses that to stretch an entry.
 * TypeForEntryEnd works apart from the layout, from geometry alone. All functions are stateless
 * and count in sectors.
 */
#include "kernel/core/LayoutAlignment.h"

#include <algorithm>

namespace {

constexpr u64 kChsCylinders = 1024;
constexpr u64 kDefaultTrack = 63;

u64 CylinderSectors(u32 heads, u32 sectorsPerTrack) { return u64(heads) * sectorsPerTrack; }

// The next multiple of step at or after value; the value itself when that would pass
// the last sector number.
u64 RoundUp(u64 value, u64 step) {
  // A step of 0 comes from a cylinder layout without geometry; returning here avoids dividing by
  // it.
  if (step == 0 || value % step == 0) return value;
  const u64 up = value - value % step;
  return up > ~u64(0) - step ? value : up + step;
}

}  // namespace

eLayoutAlignment DetectLayoutAlignment(const sLayoutEvidence &e) {
  if (e.starts.empty()) return eLayoutAlignment::none;
  if (std::all_of(e.starts.begin(), e.starts.end(), [](u64 s) { return s % kMebibyteSectors == 0; }))
    return eLayoutAlignment::mebibyte;
  // A disk of one head has no cylinders to tell apart from tracks.
  if (e.heads < 2 || e.sectorsPerTrack == 0) return eLayoutAlignment::none;
  const u64 cylinder = CylinderSectors(e.heads, e.sectorsPerTrack);
  const bool cylinders = std::all_of(e.starts.begin(), e.starts.end(), [&](u64 s) {
    // With 255 heads and 63 sectors a cylinder is 16065 sectors, so starts at 63, 16065 and 16128
    // all fit.
    return s % cylinder == 0 || s % cylinder == e.sectorsPerTrack;
  });
  return cylinders ? eLayoutAlignment::cylinder : eLayoutAlignment::none;
}

u64 AlignmentUnit(eLayoutAlignment alignment, u32 sectorsPerTrack) {
  if (alignment == eLayoutAlignment::mebibyte) return kMebibyteSectors;
  return sectorsPerTrack ? sectorsPerTrack : kDefaultTrack;
}

u64 BoundaryAtOrAfter(u64 sector, eLayoutAlignment alignment, u32 heads, u32 sectorsPerTrack) {
  switch (alignment) {
    case eLayoutAlignment::mebibyte: return RoundUp(sector, kMebibyteSectors);
    case eLayoutAlignment::cylinder: return RoundUp(sector, CylinderSectors(heads, sectorsPerTrack));
    case eLayoutAlignment::none: break;
  }
  return sector;
}

u64 EntrySectorsOnBoundary(u64 start, u64 volumeSectors, eLayoutAlignment alignment, u32 heads,
                           u32 sectorsPerTrack, u64 roomEnd) {
  if (volumeSectors == 0 || volumeSectors > ~u64(0) - start) return volumeSectors;
  const u64 end = start + volumeSectors;
  const u64 boundary = BoundaryAtOrAfter(end, alignment, heads, sectorsPerTrack);
  // An end already on a boundary, a layout of none and a rounding that would overflow all give
  // boundary == end, so the volume keeps its length. With 255 heads and 63 sectors, start 63 and
  // 16000 sectors end at 16063; the boundary 16065 makes the entry 16002 long if roomEnd allows.
  if (boundary <= end || boundary > roomEnd) return volumeSectors;
  return boundary - start;
}

u64 ChsAddressableSectors(u32 heads, u32 sectorsPerTrack) {
  return kChsCylinders * CylinderSectors(heads, sectorsPerTrack);
}

u8 TypeForEntryEnd(u8 type, u64 endSector, u32 heads, u32 sectorsPerTrack) {
  const u64 limit = ChsAddressableSectors(heads, sectorsPerTrack);
  if (limit == 0 || endSector <= limit) return type;
  switch (type) {
    case 0x04:
    case 0x06: return 0x0E;
    case 0x0B: return 0x0C;
    case 0x05: return 0x0F;
    default: return type;
  }
}
