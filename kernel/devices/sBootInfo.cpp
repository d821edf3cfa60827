#include "kernel/devices/sBootInfo.h"

#include <cstddef>

// The record is also laid out like its stored form, which keeps the two easy to compare
// in a debugger; Store/Load never rely on it.
static_assert(offsetof(sBootInfo, serial) == 4 && offsetof(sBootInfo, label) == 8 &&
              offsetof(sBootInfo, mediaClass) == 74 && offsetof(sBootInfo, totalSectors) == 88 &&
              offsetof(sBootInfo, rootCluster) == 112 && sizeof(sBootInfo) == sBootInfo::kSize);

void sBootInfo::Clear() { *this = sBootInfo(); }

CKString sBootInfo::Label() const {
  size_t n = 0;
  while (n < kLabelChars - 1 && label[n]) ++n;
  return CKString(std::u16string_view(label, n));
}

void sBootInfo::SetLabel(const CKString &text) {
  size_t n = text.Length() < kLabelChars - 1 ? text.Length() : kLabelChars - 1;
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
  for (size_t i = 0; i < kSize; ++i) w.U8(i, 0);
  w.U8(0, fileSystem);
  w.U32(4, serial);
  for (size_t i = 0; i < kLabelChars; ++i) w.U16(8 + 2 * i, label[i]);
  w.U16(8 + 2 * (kLabelChars - 1), 0);  // always terminated
  w.U8(74, mediaClass);
  w.U16(76, sectorsPerTrack);
  w.U16(78, heads);
  w.U32(80, hiddenSectors);
  w.U32(84, reserved);
  w.U64(88, totalSectors);
  w.U16(96, bytesPerSector);
  w.U16(98, reservedSectors);
  w.U8(100, fatCount);
  w.U32(104, sectorsPerFat);
  w.U16(108, rootEntries);
  w.U8(110, sectorsPerCluster);
  w.U64(112, rootCluster);
  w.U64(120, mftMirrorCluster);
  w.U32(128, mftRecordSectors);
  w.U32(132, indexBlockSectors);
  return true;
}

void sBootInfo::Store(u8 (&out)[kSize]) const { Store(ByteWriter(out, kSize)); }

bool sBootInfo::Load(ByteView in) {
  Clear();
  if (!in.Has(0, kSize)) return false;
  fileSystem = in.U8Or(0);
  serial = in.U32Or(4);
  for (size_t i = 0; i < kLabelChars; ++i) label[i] = in.U16Or(8 + 2 * i);
  label[kLabelChars - 1] = 0;
  mediaClass = in.U8Or(74);
  sectorsPerTrack = in.U16Or(76);
  heads = in.U16Or(78);
  hiddenSectors = in.U32Or(80);
  reserved = in.U32Or(84);
  totalSectors = in.U64Or(88);
  bytesPerSector = in.U16Or(96);
  reservedSectors = in.U16Or(98);
  fatCount = in.U8Or(100);
  sectorsPerFat = in.U32Or(104);
  rootEntries = in.U16Or(108);
  sectorsPerCluster = in.U8Or(110);
  rootCluster = in.U64Or(112);
  mftMirrorCluster = in.U64Or(120);
  mftRecordSectors = in.U32Or(128);
  indexBlockSectors = in.U32Or(132);
  return true;
}
