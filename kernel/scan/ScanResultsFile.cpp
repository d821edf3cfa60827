/*
 * Turns a QuickScan state into one run of bytes and back: header, track buffer, counted key list,
 * counted result records, with counts and keys stored low byte first. The builder appends these
 * sections in that order and the parser walks them with one running offset, so a change on one
 * side needs its match on the other. The parser checks header fields before it uses them as sizes,
 * and compares keys with results last, when both lists are loaded. A SuperScan state is refused in
 * both directions.
 */
#include "kernel/scan/ScanResultsFile.h"

namespace {

void PutU32(std::vector<u8> &out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(u8(v >> (8 * i)));
}

bool ValidFileSystem(u8 fs) { return fs == fsFAT12 || fs == fsFAT16 || fs == fsFAT32 || fs == fsNTFS; }

bool ValidSectorSize(u32 bps) { return bps == 512 || bps == 1024 || bps == 2048 || bps == 4096; }

}  // namespace

bool BuildScannerFile(const sScanState &s, std::vector<u8> &out) {
  if (s.kind == skSuperScan) return false;
  out.clear();
  sScanHeader header = s.header;
  header.tag = ScannerFileTag(s.kind, s.unallocatedOnly);
  u8 head[kScanHeaderBytes];
  header.Store(head);
  out.insert(out.end(), head, head + sizeof head);
  // The buffer goes out without a length. The parser derives it from the header, so it must hold
  // exactly sectorsPerTrack times bytesPerSector bytes.
  out.insert(out.end(), s.track.begin(), s.track.end());
  PutU32(out, u32(s.keys.size()));
  for (u32 key : s.keys) PutU32(out, key);
  PutU32(out, u32(s.fast.size()));
  for (const CScanFast::_result &r : s.fast) {
    u8 record[CScanFast::_result::kSize];
    r.Store(record);
    out.insert(out.end(), record, record + sizeof record);
  }
  return true;
}

bool PeekScannerFile(ByteView file, sScanHeader &header, u8 &kind, bool &unallocatedOnly) {
  if (!header.Parse(file)) return false;
  return DecodeScannerFileTag(header.tag, kind, unallocatedOnly);
}

bool ParseScannerFile(ByteView file, sScanState &s) {
  if (!PeekScannerFile(file, s.header, s.kind, s.unallocatedOnly)) return false;
  // The loader of this build knows the QuickScan block only.
  if (s.kind == skSuperScan) return false;
  const sScanHeader &h = s.header;
  if (!ValidSectorSize(h.bytesPerSector) || h.sectorsPerTrack == 0 || h.sectorsPerTrack > kMaxScanSectorsPerTrack)
    return false;
  if (h.totalSectors == 0 || h.startSector >= h.totalSectors || h.sectorCount == 0 ||
      h.sectorCount > h.totalSectors - h.startSector)
    return false;
  // A found partition's jump (kind 2) can leave the position past the range's end, up to
  // the device's end: a real position that resuming treats as done.
  if (h.currentSector < h.startSector || h.currentSector > h.totalSectors) return false;
  if (h.phase > kPhaseReported) return false;
  if ((h.fileSystems & ~kScanFileSystemMask) || (h.fileTypesHigh & ~kScanFileTypesHighMask)) return false;

  size_t at = kScanHeaderBytes;
  // With 63 sectors of 512 bytes this is 32256, which puts the key count at offset 256 + 32256 =
  // 32512.
  size_t trackBytes = size_t(h.sectorsPerTrack) * h.bytesPerSector;
  if (!file.Has(at, trackBytes)) return false;
  s.track.assign(file.data() + at, file.data() + at + trackBytes);
  at += trackBytes;

  u32 keyCount = 0;
  if (!file.U32(at, keyCount)) return false;
  at += 4;
  // Dividing the bytes left, instead of multiplying the count, cannot overflow, and it refuses a
  // huge count before the resize allocates for it.
  if (keyCount > (file.size() - at) / 4) return false;
  s.keys.resize(keyCount);
  for (u32 i = 0; i < keyCount; ++i) s.keys[i] = file.U32Or(at + 4 * size_t(i));
  at += 4 * size_t(keyCount);

  u32 resultCount = 0;
  if (!file.U32(at, resultCount)) return false;
  at += 4;
  if (resultCount > (file.size() - at) / CScanFast::_result::kSize) return false;
  s.fast.resize(resultCount);
  for (u32 i = 0; i < resultCount; ++i) {
    CScanFast::_result &r = s.fast[i];
    if (!r.Load(file.Sub(at, CScanFast::_result::kSize))) return false;
    at += CScanFast::_result::kSize;
    if (!ValidFileSystem(r.fileSystem) || r.sectorCount == 0) return false;
    // The subtractions keep the sums from wrapping: on a device of 1000 sectors, a base of 900
    // allows a relative start of at most 100.
    if (r.baseSector > h.totalSectors || r.relativeStart > h.totalSectors - r.baseSector) return false;
    u64 first = r.FirstSector();
    if (r.sectorCount > h.totalSectors - first) return false;
  }
  if (at != file.size()) return false;

  // Every key names a result of its own, with the NTFS bit where the result is NTFS.
  std::vector<bool> used(resultCount, false);
  for (u32 key : s.keys) {
    u32 index = key & kKeyIndexMask;
    if ((key & ~(kKeyIndexMask | kNtfsKeyBit)) != 0 || index >= resultCount || used[index]) return false;
    if ((key & kNtfsKeyBit) && s.fast[index].fileSystem != fsNTFS) return false;
    used[index] = true;
  }
  return true;
}

