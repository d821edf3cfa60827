/*
 * Fills the NTFS boot area from its template. BuildNtfsBootArea checks the values and encodes both
 * record sizes through NtfsClustersPerRecordByte before it copies the template, then writes the
 * parameters over the first sector. The other fifteen sectors stay as the template has them.
 */
#include "kernel/devices/boot/NtfsBootArea.h"

#include <bit>

#include "kernel/core/BootSectorLayout.h"
#include "kernel/core/ByteReader.h"
#include "kernel/core/sDateTime.h"
#include "kernel/devices/boot/BootTemplates.h"

namespace {

bool IsPowerOfTwo(u64 v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

bool NtfsClustersPerRecordByte(u32 sizeSectors, u8 sectorsPerCluster, u16 bytesPerSector, u8 &out) {
  if (!IsPowerOfTwo(sizeSectors) || !IsPowerOfTwo(sectorsPerCluster) || !IsPowerOfTwo(bytesPerSector))
    return false;
  // The sizes are powers of two, so their exponents can be added and subtracted in place of
  // multiplying and dividing.
  const int s = std::countr_zero(sizeSectors);
  const int k = std::countr_zero(unsigned(sectorsPerCluster));
  const int p = std::countr_zero(unsigned(bytesPerSector));
  // Example: a record of 2 sectors of 512 bytes in clusters of 8 sectors has s = 1, k = 3, p = 9,
  // so the byte is -10 (0xF6), meaning 1024 bytes. With 16 sectors, s - k = 1 and the byte is 2
  // clusters.
  if (s < k) {
    out = u8(-(s + p));  // 2^(s+p) bytes, stored as the negative exponent
    return true;
  }
  if (s - k > 6) return false;  // 128 clusters or more would read as a negative size
  out = u8(1u << (s - k));
  return true;
}

u64 NtfsSerialAt(i64 localSecondsSince1970) {
  // The factor runs from 1 to 60: 125 seconds give 125 * 6 = 750. Unsigned arithmetic lets a large
  // product wrap.
  const u64 seconds = u64(localSecondsSince1970);
  return seconds * (seconds % 60 + 1);
}

u64 NewNtfsSerial() { return NtfsSerialAt(sDateTime::Now().ToSeconds()); }

u8 BuildNtfsBootArea(std::span<u8> out, u16 bytesPerSector, u8 sectorsPerCluster, u8 media,
                     u16 sectorsPerTrack, u16 heads, u64 hiddenSectors, u64 totalSectors,
                     u64 mftCluster, u64 mftMirrCluster, u32 mftRecordSectors,
                     u32 indexBlockSectors, u64 serial) {
  if (out.size() < kNtfsBootAreaSize) return 0;
  // Only the ranges are tested here; the power-of-two rule, which also refuses 0 sectors per
  // cluster, is applied by NtfsClustersPerRecordByte below.
  if (bytesPerSector < 512 || bytesPerSector > 4096 || sectorsPerCluster > 128) return 0;
  if (hiddenSectors > 0xFFFFFFFFull) return 0;
  u8 recordByte = 0, indexByte = 0;
  if (!NtfsClustersPerRecordByte(mftRecordSectors, sectorsPerCluster, bytesPerSector, recordByte) ||
      !NtfsClustersPerRecordByte(indexBlockSectors, sectorsPerCluster, bytesPerSector, indexByte))
    return 0;
  const ByteView tmpl = BootTemplate(eBootTemplate::NtfsBootArea);
  if (!tmpl.Copy(0, out.data(), kNtfsBootAreaSize)) return 0;

  ByteWriter w(out.data(), kNtfsBootAreaSize);
  w.U16(bpb::kBytesPerSector, bytesPerSector);
  w.U8(bpb::kSectorsPerCluster, sectorsPerCluster);
  w.U8(bpb::kMedia, media);
  w.U16(bpb::kSectorsPerTrack, sectorsPerTrack);
  w.U16(bpb::kHeads, heads);
  w.U32(bpb::kHiddenSectors, u32(hiddenSectors));
  w.U32(ntfsbs::kUnused, 0x00800080);
  w.U64(ntfsbs::kTotalSectors, totalSectors);
  w.U64(ntfsbs::kMftCluster, mftCluster);
  w.U64(ntfsbs::kMftMirrorCluster, mftMirrCluster);
  w.U8(ntfsbs::kRecordSize, recordByte);
  w.U8(ntfsbs::kIndexSize, indexByte);
  w.U64(ntfsbs::kSerial, serial != 0 ? serial : NewNtfsSerial());
  w.U32(ntfsbs::kChecksum, 0);
  return 1;
}
