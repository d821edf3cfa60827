/*
 * Reads and edits partition-table sectors held in memory; nothing here touches a disk. ReadEntry,
 * ClearEntry and WriteEntry ignore an index past the last slot. WriteEntry stores start and count
 * as given and derives the CHS fields through ChsOf.
 */
#include "kernel/devices/TableSector.h"

#include <algorithm>
#include <cstring>

// With 63 sectors and 255 heads, LBA 2048 gives cylinder 0, head 32, sector 33, as sectors count
// from 1. Zero geometry values become 1 to avoid dividing by zero.
sChsAddress ChsOf(u64 lba, const sDiskGeometry &geometry) {
  const u64 spt = geometry.sectorsPerTrack ? geometry.sectorsPerTrack : 1;
  const u64 heads = geometry.heads ? geometry.heads : 1;
  u64 sector = lba % spt + 1;
  u64 track = lba / spt;
  u64 head = track % heads;
  u64 cylinder = track / heads;
  // The cylinder field has ten bits, so addresses beyond it saturate at the last head and sector
  // of cylinder 1023.
  if (cylinder > 1023) {
    head = heads - 1;
    sector = spt;
    cylinder = 1023;
  }
  sChsAddress chs;
  chs.head = u8(head);
  // The cylinder's top two bits share the low byte with the sector: cylinder 1023, sector 63 packs
  // to 0xFFFF.
  chs.sectorCylinder = u16((sector & 0x3F) | ((cylinder >> 2) & 0xC0) | ((cylinder & 0xFF) << 8));
  return chs;
}

sTableEntry ReadEntry(ByteView sector, size_t index) {
  sTableEntry e;
  if (index >= kEntryCount) return e;
  const size_t at = EntryOffset(index);
  e.status = sector.U8Or(at + mbrentry::kStatus);
  e.type = sector.U8Or(at + mbrentry::kType);
  e.start = sector.U32Or(at + mbrentry::kStart);
  e.count = sector.U32Or(at + mbrentry::kCount);
  return e;
}

bool EntryIsZero(ByteView sector, size_t index) {
  ByteView entry = sector.Sub(EntryOffset(index), kEntryBytes);
  // An empty view counts as not zero, and its data is never touched.
  if (entry.empty()) return false;
  for (size_t i = 0; i < kEntryBytes; ++i)
    if (entry.data()[i] != 0) return false;
  return true;
}

void ClearEntry(tSector &sector, size_t index) {
  if (index < kEntryCount) std::memset(sector.data() + EntryOffset(index), 0, kEntryBytes);
}

void WriteEntry(tSector &sector, size_t index, const sTableEntry &entry, u64 absoluteFirst,
                const sDiskGeometry &geometry) {
  if (index >= kEntryCount) return;
  const size_t at = EntryOffset(index);
  const sChsAddress first = ChsOf(absoluteFirst, geometry);
  // The last sector is inclusive: 100 sectors from 2048 end at 2147. A count of 0 repeats the
  // first address instead of stepping before it.
  const sChsAddress last = ChsOf(entry.count ? absoluteFirst + entry.count - 1 : absoluteFirst, geometry);
  ByteWriter w(sector.data(), sector.size());
  w.U8(at + mbrentry::kStatus, entry.status);
  w.U8(at + mbrentry::kFirstHead, first.head);
  w.U16(at + mbrentry::kFirstSectorCylinder, first.sectorCylinder);
  w.U8(at + mbrentry::kType, entry.type);
  w.U8(at + mbrentry::kLastHead, last.head);
  w.U16(at + mbrentry::kLastSectorCylinder, last.sectorCylinder);
  w.U32(at + mbrentry::kStart, entry.start);
  w.U32(at + mbrentry::kCount, entry.count);
}

bool HasBootSignature(ByteView sector) { return sector.U16Or(kBootSignatureOffset) == kBootSignature; }

void SetBootSignature(tSector &sector) {
  ByteWriter(sector.data(), sector.size()).U16(kBootSignatureOffset, kBootSignature);
}

u32 DiskSignature(ByteView sector) { return sector.U32Or(kDiskSignatureOffset); }

void SortEntriesByStart(tSector &sector) {
  std::array<std::array<u8, kEntryBytes>, kEntryCount> entries;
  // Whole slots move, so status and CHS bytes stay with their entry.
  for (size_t i = 0; i < kEntryCount; ++i)
    std::memcpy(entries[i].data(), sector.data() + EntryOffset(i), kEntryBytes);
  auto key = [](const std::array<u8, kEntryBytes> &e) {
    const ByteView v(e.data(), e.size());
    // The substitute key 2^32 exceeds any 32-bit start: starts 2048, 0, 63 become 63, 2048, 0.
    const u32 start = v.U32Or(mbrentry::kStart);
    // Unused entries and entries at 0 sort behind every real start.
    return (v.U8Or(mbrentry::kType) == 0 || start == 0) ? (u64(1) << 32) : u64(start);
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto &a, const auto &b) { return key(a) < key(b); });
  for (size_t i = 0; i < kEntryCount; ++i)
    std::memcpy(sector.data() + EntryOffset(i), entries[i].data(), kEntryBytes);
}

tSector ToSector(ByteView bytes) {
  tSector s{};
  // Short input leaves the tail zero; longer input is cut to the sector's size.
  bytes.Copy(0, s.data(), std::min(bytes.size(), s.size()));
  return s;
}
