/*
 * Converts a volume parameter block to and from its fixed 136-byte record and offers a few
 * operations on its fields. Store and Load go field by field through one table of offsets, so the
 * bytes do not depend on how the structure lies in memory. Both force a terminator on the label. A
 * new field has to be added to the offsets, Store and Load together, and to SameParameters if it
 * is to be compared.
 */
#include "kernel/devices/sBootInfo.h"

#include <cstddef>

namespace {
// The stored record (kSize bytes, zero where no field lies).
namespace bootinfo {
// Byte offsets in the stored record. Data already written depends on them, so an existing offset
// must not move. The gaps at 1-3, 75, 101-103 and 111 belong to no field.
inline constexpr size_t kFileSystem = 0, kSerial = 4, kLabel = 8, kMediaClass = 74, kSectorsPerTrack = 76, kHeads = 78,
                        kHiddenSectors = 80, kReserved = 84, kTotalSectors = 88, kBytesPerSector = 96,
                        kReservedSectors = 98, kFatCount = 100, kSectorsPerFat = 104, kRootEntries = 108,
                        kSectorsPerCluster = 110, kRootCluster = 112, kMftMirrorCluster = 120,
                        kMftRecordSectors = 128, kIndexBlockSectors = 132;
// The label's 33 units of 2 bytes end at 8 + 66 = 74, just where the media class begins, and the
// last field ends at 132 + 4 = 136.
static_assert(kLabel + 2 * sBootInfo::kLabelChars <= kMediaClass && kIndexBlockSectors + 4 == sBootInfo::kSize);
}  // namespace bootinfo
}  // namespace

// The record is also laid out like its stored form, which keeps the two easy to compare
// in a debugger; Store/Load never rely on it.
static_assert(offsetof(sBootInfo, serial) == bootinfo::kSerial && offsetof(sBootInfo, label) == bootinfo::kLabel &&
              offsetof(sBootInfo, mediaClass) == bootinfo::kMediaClass &&
              offsetof(sBootInfo, totalSectors) == bootinfo::kTotalSectors &&
              offsetof(sBootInfo, rootCluster) == bootinfo::kRootCluster && sizeof(sBootInfo) == sBootInfo::kSize);

// Takes its values from the member initialisers, so these are the one place that defines the
// unrecognised state.
void sBootInfo::Clear() { *this = sBootInfo(); }

CKString sBootInfo::Label() const {
  // Stops after 32 characters even without a terminator, so the array is not read past its end.
  size_t n = 0;
  while (n < kLabelChars - 1 && label[n]) ++n;
  return CKString(std::u16string_view(label, n));
}

void sBootInfo::SetLabel(const CKString &text) {
  size_t n = text.Length() < kLabelChars - 1 ? text.Length() : kLabelChars - 1;
  // Writes all 33 units, which clears what a longer earlier label left behind. A 40-character text
  // gives n = 32, so unit 32 is the terminator.
  for (size_t i = 0; i < kLabelChars; ++i) label[i] = i < n ? text[u16(i)] : 0;
}

bool sBootInfo::SameParameters(const sBootInfo &o) const {
  return fileSystem == o.fileSystem && serial == o.serial && mediaClass == o.mediaClass &&
         sectorsPerTrack == o.sectorsPerTrack && heads == o.heads && hiddenSectors == o.hiddenSectors &&
         totalSectors == o.totalSectors && bytesPerSector == o.bytesPerSector &&
         reservedSectors == o.reservedSectors && fatCount == o.fatCount && sectorsPerFat == o.sectorsPerFat &&
         rootEntries == o.rootEntries && sectorsPerCluster == o.sectorsPerCluster && rootCluster == o.rootCluster &&
         mftMirrorCluster == o.mftMirrorCluster && mftRecordSectors == o.mftRecordSectors &&
         indexBlockSectors == o.indexBlockSectors;
}

bool sBootInfo::Store(ByteWriter w) const {
  if (!w.Has(0, kSize)) return false;
  // Zeroing first gives the gap bytes a defined value instead of whatever the buffer held.
  for (size_t i = 0; i < kSize; ++i) w.U8(i, 0);
  w.U8(bootinfo::kFileSystem, fileSystem);
  w.U32(bootinfo::kSerial, serial);
  for (size_t i = 0; i < kLabelChars; ++i) w.U16(bootinfo::kLabel + 2 * i, label[i]);
  w.U16(bootinfo::kLabel + 2 * (kLabelChars - 1), 0);  // always terminated
  w.U8(bootinfo::kMediaClass, mediaClass);
  w.U16(bootinfo::kSectorsPerTrack, sectorsPerTrack);
  w.U16(bootinfo::kHeads, heads);
  w.U32(bootinfo::kHiddenSectors, hiddenSectors);
  w.U32(bootinfo::kReserved, reserved);
  w.U64(bootinfo::kTotalSectors, totalSectors);
  w.U16(bootinfo::kBytesPerSector, bytesPerSector);
  w.U16(bootinfo::kReservedSectors, reservedSectors);
  w.U8(bootinfo::kFatCount, fatCount);
  w.U32(bootinfo::kSectorsPerFat, sectorsPerFat);
  w.U16(bootinfo::kRootEntries, rootEntries);
  w.U8(bootinfo::kSectorsPerCluster, sectorsPerCluster);
  w.U64(bootinfo::kRootCluster, rootCluster);
  w.U64(bootinfo::kMftMirrorCluster, mftMirrorCluster);
  w.U32(bootinfo::kMftRecordSectors, mftRecordSectors);
  w.U32(bootinfo::kIndexBlockSectors, indexBlockSectors);
  return true;
}

// The array type guarantees 136 bytes, so the result of the checked form can be dropped.
void sBootInfo::Store(u8 (&out)[kSize]) const { Store(ByteWriter(out, kSize)); }

bool sBootInfo::Load(ByteView in) {
  // Comes before the length check because a failed load must leave the cleared state, not the
  // former contents.
  Clear();
  if (!in.Has(0, kSize)) return false;
  fileSystem = in.U8Or(bootinfo::kFileSystem);
  serial = in.U32Or(bootinfo::kSerial);
  for (size_t i = 0; i < kLabelChars; ++i) label[i] = in.U16Or(bootinfo::kLabel + 2 * i);
  label[kLabelChars - 1] = 0;
  mediaClass = in.U8Or(bootinfo::kMediaClass);
  sectorsPerTrack = in.U16Or(bootinfo::kSectorsPerTrack);
  heads = in.U16Or(bootinfo::kHeads);
  hiddenSectors = in.U32Or(bootinfo::kHiddenSectors);
  reserved = in.U32Or(bootinfo::kReserved);
  totalSectors = in.U64Or(bootinfo::kTotalSectors);
  bytesPerSector = in.U16Or(bootinfo::kBytesPerSector);
  reservedSectors = in.U16Or(bootinfo::kReservedSectors);
  fatCount = in.U8Or(bootinfo::kFatCount);
  sectorsPerFat = in.U32Or(bootinfo::kSectorsPerFat);
  rootEntries = in.U16Or(bootinfo::kRootEntries);
  sectorsPerCluster = in.U8Or(bootinfo::kSectorsPerCluster);
  rootCluster = in.U64Or(bootinfo::kRootCluster);
  mftMirrorCluster = in.U64Or(bootinfo::kMftMirrorCluster);
  mftRecordSectors = in.U32Or(bootinfo::kMftRecordSectors);
  indexBlockSectors = in.U32Or(bootinfo::kIndexBlockSectors);
  return true;
}
