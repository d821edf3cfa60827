/*
 * Moves the scan header between its struct and a fixed 256-byte block, builds and reads the tag
 * that opens that block, and fits requested scan options to the device. Store and Parse go through
 * one shared table of byte offsets, so a field written at one place is read back from the same
 * place. Parse takes the tag over without judging it; DecodeScannerFileTag is the check that
 * accepts or refuses it.
 */
#include "kernel/scan/ScanHeader.h"

#include <cstring>

#include "kernel/core/DateTimeRecord.h"

namespace {
// The header of a scan results file (kScanHeaderBytes, zero past the last field).
namespace scanhdr {
// Offsets are packed without alignment: the two single bytes at 188 and 189 put the 32-bit elapsed
// time at 190. The struct's own memory layout therefore can't be copied out whole.
inline constexpr size_t kTag = 0, kDeviceName = 4, kStarted = 132, kEnded = 140, kBytesPerSector = 148,
                        kSectorsPerTrack = 152, kTotalSectors = 156, kStartSector = 164, kSectorCount = 172,
                        kCurrentSector = 180, kPhase = 188, kRunFlags = 189, kElapsedSeconds = 190,
                        kFileTypesLow = 194, kFileTypesHigh = 198, kFileSystems = 202, kIgnoreBadSectors = 203;
}
// The name fills 4 to 131 exactly, so a longer deviceName would run into the start time.
static_assert(scanhdr::kDeviceName + sizeof(sScanHeader::deviceName) <= scanhdr::kStarted);
}  // namespace

void sScanHeader::SetDeviceName(const CKString &name) {
  std::memset(deviceName, 0, sizeof deviceName);
  name.ToAnsi(deviceName, sizeof deviceName);  // cuts at 127 characters
}

CKString sScanHeader::DeviceName() const {
  // The extra zero byte ends the text even when all 128 bytes of the field are in use.
  char text[sizeof deviceName + 1] = {};
  std::memcpy(text, deviceName, sizeof deviceName);
  return CKString::FromAnsi(text);
}

void sScanHeader::Store(u8 (&out)[kScanHeaderBytes]) const {
  std::memset(out, 0, sizeof out);
  ByteWriter w(out, sizeof out);
  w.U32(scanhdr::kTag, tag);
  w.Copy(scanhdr::kDeviceName, deviceName, sizeof deviceName);
  w.U8(scanhdr::kDeviceName + sizeof deviceName - 1, 0);  // the name always ends inside its field
  StoreDateTime(w, scanhdr::kStarted, started);
  StoreDateTime(w, scanhdr::kEnded, ended);
  w.U32(scanhdr::kBytesPerSector, bytesPerSector);
  w.U32(scanhdr::kSectorsPerTrack, sectorsPerTrack);
  w.U64(scanhdr::kTotalSectors, totalSectors);
  w.U64(scanhdr::kStartSector, startSector);
  w.U64(scanhdr::kSectorCount, sectorCount);
  w.U64(scanhdr::kCurrentSector, currentSector);
  w.U8(scanhdr::kPhase, phase);
  w.U8(scanhdr::kRunFlags, runFlags);
  w.U32(scanhdr::kElapsedSeconds, elapsedSeconds);
  w.U32(scanhdr::kFileTypesLow, fileTypesLow);
  w.U32(scanhdr::kFileTypesHigh, fileTypesHigh);
  w.U8(scanhdr::kFileSystems, fileSystems);
  w.U8(scanhdr::kIgnoreBadSectors, ignoreBadSectors);
}

bool sScanHeader::Parse(ByteView v) {
  // Tested before any assignment, so a short block leaves the header as it was.
  if (!v.Has(0, kScanHeaderBytes)) return false;
  tag = v.U32Or(scanhdr::kTag);
  v.Copy(scanhdr::kDeviceName, deviceName, sizeof deviceName);
  deviceName[sizeof deviceName - 1] = 0;
  started = LoadDateTime(v, scanhdr::kStarted);
  ended = LoadDateTime(v, scanhdr::kEnded);
  bytesPerSector = v.U32Or(scanhdr::kBytesPerSector);
  sectorsPerTrack = v.U32Or(scanhdr::kSectorsPerTrack);
  totalSectors = v.U64Or(scanhdr::kTotalSectors);
  startSector = v.U64Or(scanhdr::kStartSector);
  sectorCount = v.U64Or(scanhdr::kSectorCount);
  currentSector = v.U64Or(scanhdr::kCurrentSector);
  phase = v.U8Or(scanhdr::kPhase);
  runFlags = v.U8Or(scanhdr::kRunFlags);
  elapsedSeconds = v.U32Or(scanhdr::kElapsedSeconds);
  fileTypesLow = v.U32Or(scanhdr::kFileTypesLow);
  fileTypesHigh = v.U32Or(scanhdr::kFileTypesHigh);
  fileSystems = v.U8Or(scanhdr::kFileSystems);
  ignoreBadSectors = v.U8Or(scanhdr::kIgnoreBadSectors);
  return true;
}

u32 ScannerFileTag(u8 kind, bool unallocatedOnly) {
  // Kind 1 gives 2, or 10 with unallocatedOnly, hence the tags 0x280A07AF and 0xA80A07AF.
  u32 top = (u32(kind) + 1) + (unallocatedOnly ? 8 : 0);
  return kScanTagBase | ((top & 0xF) << 28);
}

// The outputs are written only on success; a refused tag leaves the caller's values alone.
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
    // Clamping the start first keeps room at 1 or more; otherwise the subtraction below would
    // wrap. With 1000 sectors, a start of 1200 and a count of 50 become 999 and 1.
    if (o.startSector >= deviceSectors) o.startSector = deviceSectors - 1;
    u64 room = deviceSectors - o.startSector;
    // A count of 0 means up to the device's end. Comparing with room avoids adding start and
    // count, which could overflow.
    if (o.sectorCount == 0 || o.sectorCount > room) o.sectorCount = room;
  }
  o.fileSystems &= kScanFileSystemMask;
  o.fileTypesHigh &= kScanFileTypesHighMask;
  return o;
}
