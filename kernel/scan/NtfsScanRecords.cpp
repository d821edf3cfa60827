/*
 * Grades the evidence for an NTFS volume and converts the scan's partition and record entries to
 * and from fixed-size byte layouts. Store and Load of each type share one table of offsets, so a
 * layout change must be made there and suit both. Load returns false on values it can't accept,
 * but by then may have overwritten some fields, so a failed object should not be used.
 */
#include "kernel/scan/NtfsScanRecords.h"

#include <cstring>

#include "kernel/core/KTypes.h"

u8 NtfsQualityFromEvidence(u16 f) {
  // The four structures are the primary boot sector, its copy, the MFT and the mirror. a counts
  // those fully evidenced, b the MFT and mirror if only part of their bits are set. No structure
  // counts in both, so a + b is at most 4.
  auto all = [&](u16 bits) { return (f & bits) == bits; };
  auto some = [&](u16 bits) { return (f & bits) != 0 && (f & bits) != bits; };
  int a = int(all(kNtfsEvPrimary)) + int(all(kNtfsEvCopy)) + int(all(kNtfsEvMft | kNtfsEvMftGroup)) +
          int(all(kNtfsEvMirrorGroup));
  int b = int(some(kNtfsEvMft | kNtfsEvMftGroup)) + int(some(kNtfsEvMirrorGroup));
  // The order of the tests matters: a = 2 with b = 2 is caught as qVeryGood before the tests on a
  // alone. a = 1 with b = 1 gives qPoor, while b = 1 alone falls through to qVeryBad.
  if (a >= 4) return qExcellent;
  if (a + b >= 4) return qVeryGood;
  if (a >= 3) return qGood;
  if (a + b >= 3) return qAcceptable;
  if (a >= 2) return qNotBad;
  if (a + b >= 2) return qPoor;
  if (a >= 1) return qBad;
  return qVeryBad;
}

namespace vpart {
inline constexpr size_t kBase = 0, kRelative = 8, kBootSector = 16, kMftSector = 24, kMirrorSector = 32,
                        kClusterShift = 40, kEvidence = 41, kQuality = 43, kBoot = 44;  // 44 + 136 = 180
}

void sVirtualPartition::Store(u8 (&out)[kSize]) const {
  std::memset(out, 0, sizeof out);
  ByteWriter w(out, sizeof out);
  w.U64(vpart::kBase, base);
  w.U64(vpart::kRelative, relativeStart);
  w.U64(vpart::kBootSector, bootSector);
  w.U64(vpart::kMftSector, mftSector);
  w.U64(vpart::kMirrorSector, mirrorSector);
  w.U8(vpart::kClusterShift, clusterShift);
  w.U16(vpart::kEvidence, evidence);
  w.U8(vpart::kQuality, quality);
  boot.Store(ByteWriter(out + vpart::kBoot, sBootInfo::kSize));
}

bool sVirtualPartition::Load(ByteView in) {
  if (!in.Has(0, kSize)) return false;
  base = in.U64Or(vpart::kBase);
  relativeStart = in.U64Or(vpart::kRelative);
  bootSector = in.U64Or(vpart::kBootSector);
  mftSector = in.U64Or(vpart::kMftSector);
  mirrorSector = in.U64Or(vpart::kMirrorSector);
  clusterShift = in.U8Or(vpart::kClusterShift);
  evidence = in.U16Or(vpart::kEvidence);
  quality = in.U8Or(vpart::kQuality);
  if (!boot.Load(in.Sub(vpart::kBoot, sBootInfo::kSize))) return false;
  // The shift is checked first, so the last comparison never shifts by more than 7. A shift of 3
  // requires a boot record with 8 sectors per cluster.
  return clusterShift <= 7 && quality <= qExcellent && boot.fileSystem == fsNTFS &&
         boot.sectorsPerCluster == (1u << clusterShift);
}

namespace vrec {
inline constexpr size_t kSector = 0, kNumber = 8, kSequence = 12, kSizeSectors = 14, kFlags = 16, kAnomalies = 20,
                        kParent = 24, kFirstCluster = 32, kPartition = 40, kName = 44, kAccepted = 52;
}

void sVirtualMFTRec::Store(u8 (&out)[kFileSize]) const {
  // Clears what no write below covers, such as the name field at 44 and the two bytes after the
  // anomalies.
  std::memset(out, 0, sizeof out);
  ByteWriter w(out, sizeof out);
  w.U64(vrec::kSector, sector);
  w.U32(vrec::kNumber, number);
  w.U16(vrec::kSequence, sequence);
  // The size is stored as a sector count, not as the shift: sizeShift 1 is written as 2.
  w.U16(vrec::kSizeSectors, u16(1u << sizeShift));
  u32 entryFlags = ((flags & kVrecFolder) ? 0x10u : 0u) | ((flags & kVrecDeleted) ? 0x800000u : 0u);
  w.U32(vrec::kFlags, entryFlags);
  w.U16(vrec::kAnomalies, (flags & kVrecBaad) ? 1 : 0);
  w.U64(vrec::kParent, parentReference);
  w.U64(vrec::kFirstCluster, kNotSet);  // not kept: the drive reads the record again
  w.U32(vrec::kPartition, partition);
  w.U8(vrec::kAccepted, (flags & kVrecAccepted) ? 1 : 0);
}

bool sVirtualMFTRec::Load(ByteView in) {
  if (!in.Has(0, kFileSize)) return false;
  sector = in.U64Or(vrec::kSector);
  number = in.U32Or(vrec::kNumber);
  sequence = in.U16Or(vrec::kSequence);
  u16 size = in.U16Or(vrec::kSizeSectors);
  // Accepts powers of two from 1 to 128, so the loop below ends on an exact shift, 7 at most. A
  // size of 6 fails because 6 & 5 is 4.
  if (size == 0 || (size & (size - 1)) || size > 128) return false;
  sizeShift = 0;
  while ((1u << sizeShift) < size) ++sizeShift;
  u32 entryFlags = in.U32Or(vrec::kFlags);
  // Rebuilds the four flags that Store spreads over three fields; other bits of flags don't
  // survive a save.
  flags = u16(((entryFlags & 0x10) ? kVrecFolder : 0) | ((entryFlags & 0x800000) ? kVrecDeleted : 0) |
              ((in.U16Or(vrec::kAnomalies) & 1) ? kVrecBaad : 0) | (in.U8Or(vrec::kAccepted) ? kVrecAccepted : 0));
  parentReference = in.U64Or(vrec::kParent);
  partition = in.U32Or(vrec::kPartition);
  return true;
}
