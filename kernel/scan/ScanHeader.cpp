#include "kernel/scan/ScanHeader.h"

#include <cstring>

#include "kernel/core/DateTimeRecord.h"

void sScanHeader::SetDeviceName(const CKString &name) {
  std::memset(deviceName, 0, sizeof deviceName);
  name.ToAnsi(deviceName, sizeof deviceName);  // cuts at 127 characters
}

CKString sScanHeader::DeviceName() const {
  char text[sizeof deviceName + 1] = {};
  std::memcpy(text, deviceName, sizeof deviceName);
  return CKString::FromAnsi(text);
}

void sScanHeader::Store(u8 (&out)[kScanHeaderBytes]) const {
  std::memset(out, 0, sizeof out);
  ByteWriter w(out, sizeof out);
  w.U32(0, tag);
  w.Copy(4, deviceName, sizeof deviceName);
  w.U8(4 + 127, 0);  // the name always ends inside its field
  StoreDateTime(w, 132, started);
  StoreDateTime(w, 140, ended);
  w.U32(148, bytesPerSector);
  w.U32(152, sectorsPerTrack);
  w.U64(156, totalSectors);
  w.U64(164, startSector);
  w.U64(172, sectorCount);
  w.U64(180, currentSector);
  w.U8(188, phase);
  w.U8(189, runFlags);
  w.U32(190, elapsedSeconds);
  w.U32(194, fileTypesLow);
  w.U32(198, fileTypesHigh);
  w.U8(202, fileSystems);
  w.U8(203, ignoreBadSectors);
}

bool sScanHeader::Parse(ByteView v) {
  if (!v.Has(0, kScanHeaderBytes)) return false;
  tag = v.U32Or(0);
  v.Copy(4, deviceName, sizeof deviceName);
  deviceName[sizeof deviceName - 1] = 0;
  started = LoadDateTime(v, 132);
  ended = LoadDateTime(v, 140);
  bytesPerSector = v.U32Or(148);
  sectorsPerTrack = v.U32Or(152);
  totalSectors = v.U64Or(156);
  startSector = v.U64Or(164);
  sectorCount = v.U64Or(172);
  currentSector = v.U64Or(180);
  phase = v.U8Or(188);
  runFlags = v.U8Or(189);
  elapsedSeconds = v.U32Or(190);
  fileTypesLow = v.U32Or(194);
  fileTypesHigh = v.U32Or(198);
  fileSystems = v.U8Or(202);
  ignoreBadSectors = v.U8Or(203);
  return true;
}

u32 ScannerFileTag(u8 kind, bool unallocatedOnly) {
  u32 top = (u32(kind) + 1) + (unallocatedOnly ? 8 : 0);
  return kScanTagBase | ((top & 0xF) << 28);
}

bool DecodeScannerFileTag(u32 tag, u8 &kind, bool &unallocatedOnly) {
  if ((tag & 0x0FFFFFFF) != kScanTagBase) return false;
  u32 top = tag >> 28;
  // 0 marks a device results file. Scans of kind 0 and 1 (1, 2) and kind-2 QuickScans (3)
  // load; results of unallocated-only scans (9 and up) are refused.
  if (top == 0 || top > 3) return false;
  kind = u8((top - 1) % 8);
  unallocatedOnly = ((top - 1) & 8) != 0;
  return true;
}

sScanOptions NormaliseScanOptions(const sScanOptions &given, u64 deviceSectors) {
  sScanOptions o = given;
  if (o.kind > 2) o.kind = 0;
  if (deviceSectors == 0) {
    o.startSector = 0;
    o.sectorCount = 0;
  } else {
    if (o.startSector >= deviceSectors) o.startSector = deviceSectors - 1;
    u64 room = deviceSectors - o.startSector;
    if (o.sectorCount == 0 || o.sectorCount > room) o.sectorCount = room;
  }
  o.fileSystems &= kScanFileSystemMask;
  o.fileTypesHigh &= kScanFileTypesHighMask;
  return o;
}
