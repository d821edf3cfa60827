#include "kernel/filesystems/recovery/EfsRawFormat.h"

#include <cstring>

namespace {

void PutU16(std::vector<u8> &out, size_t at, u16 v) {
  out[at] = u8(v);
  out[at + 1] = u8(v >> 8);
}

void PutU32(std::vector<u8> &out, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) out[at + i] = u8(v >> (8 * i));
}

void PutU64(std::vector<u8> &out, size_t at, u64 v) {
  for (int i = 0; i < 8; ++i) out[at + i] = u8(v >> (8 * i));
}

// ASCII as UTF-16 little-endian.
void PutWide(std::vector<u8> &out, size_t at, const char *text) {
  for (size_t i = 0; text[i]; ++i) PutU16(out, at + 2 * i, u16(u8(text[i])));
}

u8 Log2(u32 v) {
  u8 n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

std::vector<u8> StreamHeader(const std::vector<u8> &name) {
  using namespace efsraw;
  std::vector<u8> out(kStreamName + name.size(), 0);
  PutU32(out, kStreamLength, u32(out.size()));
  PutWide(out, kStreamSignature, "NTFS");
  PutU32(out, kStreamFlag, 0);  // FEK encryption present (always zero for the metadata)
  PutU32(out, kStreamNameLength, u32(name.size()));
  if (!name.empty()) std::memcpy(out.data() + kStreamName, name.data(), name.size());
  return out;
}

}  // namespace

std::vector<u8> EfsRawFileHeader() {
  std::vector<u8> out(efsraw::kFileHeaderSize, 0);
  out[1] = 1;
  PutWide(out, 4, "RO");
  PutWide(out, 8, "BS");
  return out;
}

std::vector<u8> EfsRawMetadataStream(const std::vector<u8> &efsValue) {
  using namespace efsraw;
  std::vector<u8> name(2);
  PutU16(name, 0, kMetadataStreamName);
  std::vector<u8> out = StreamHeader(name);
  const size_t at = out.size();
  out.resize(at + kSegmentHeaderSize + efsValue.size(), 0);
  std::vector<u8> segment(kSegmentHeaderSize, 0);
  PutU32(segment, kSegmentLength, u32(kSegmentHeaderSize + efsValue.size()));
  PutWide(segment, kSegmentSignature, "GURE");
  std::memcpy(out.data() + at, segment.data(), segment.size());
  if (!efsValue.empty()) std::memcpy(out.data() + at + kSegmentHeaderSize, efsValue.data(), efsValue.size());
  return out;
}

std::vector<u8> EfsRawDataStreamHeader(std::u16string_view streamName) {
  std::u16string full = u":";
  full += streamName;
  full += u":$DATA";
  std::vector<u8> name(full.size() * 2);
  for (size_t i = 0; i < full.size(); ++i) PutU16(name, 2 * i, u16(full[i]));
  return StreamHeader(name);
}

std::vector<u8> EfsRawDataSegment(u64 offset, const u8 *data, u32 count, u32 withinSize, u32 withinVdl,
                                  u32 clusterBytes) {
  using namespace efsraw;
  const size_t headers = kSegmentHeaderSize + kEncHeaderSize;
  std::vector<u8> out(headers + count, 0);
  PutU32(out, kSegmentLength, u32(out.size()));
  PutWide(out, kSegmentSignature, "GURE");
  const size_t e = kSegmentHeaderSize;
  PutU64(out, e + kEncStartingOffset, offset);
  PutU32(out, e + kEncLength, u32(kEncHeaderSize));
  PutU32(out, e + kEncWithinSize, withinSize);
  PutU32(out, e + kEncWithinVdl, withinVdl);
  PutU16(out, e + kEncCompression, 0);
  out[e + kEncDataUnitShift] = Log2(count);
  out[e + kEncChunkShift] = Log2(kCipherBlock);
  out[e + kEncClusterShift] = Log2(clusterBytes ? clusterBytes : kCipherBlock);
  out[e + kEncFormat] = 1;
  PutU16(out, e + kEncBlockCount, 1);
  PutU32(out, e + kEncBlockSizes, count);
  if (count) std::memcpy(out.data() + headers, data, count);
  return out;
}

std::vector<u32> EfsRawSegmentSizes(u64 cipherBytes) {
  using namespace efsraw;
  u64 left = (cipherBytes + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  std::vector<u32> sizes;
  while (left >= kSegmentUnit) {
    sizes.push_back(kSegmentUnit);
    left -= kSegmentUnit;
  }
  for (u32 piece = kSegmentUnit / 2; piece >= kCipherBlock; piece /= 2) {
    if (left >= piece) {
      sizes.push_back(piece);
      left -= piece;
    }
  }
  return sizes;
}
