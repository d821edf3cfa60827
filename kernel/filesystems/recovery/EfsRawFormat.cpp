/*
 * Builds the pieces of a raw EFS backup file as byte vectors and leaves writing them to the
 * caller. The pieces only form a valid file in sequence: file header, metadata stream, then for
 * each data stream its header followed by its segments in offset order. EfsRawSegmentSizes plans
 * the cuts, and each size it returns becomes the count of one EfsRawDataSegment call. Buffers
 * start zeroed, so reserved fields are right without being written.
 */
#include "kernel/filesystems/recovery/EfsRawFormat.h"

#include <cstring>

#include "kernel/core/ByteReader.h"
#include "kernel/filesystems/ntfs/NtfsGeometry.h"

namespace {

// ASCII as UTF-16 little-endian.
void PutWide(ByteWriter &out, size_t at, const char *text) {
  // The closing zero of text is not stored: a four-letter signature fills exactly 8 bytes, and the
  // next field follows directly.
  for (size_t i = 0; text[i]; ++i) out.U16(at + 2 * i, u16(u8(text[i])));
}

// Length covers the header and name but not the segments after it: "::$DATA" is 14 bytes, giving
// 28 + 14 = 42.
std::vector<u8> StreamHeader(const std::vector<u8> &name) {
  using namespace efsraw;
  std::vector<u8> out(kStreamName + name.size(), 0);
  ByteWriter w(out.data(), out.size());
  w.U32(kStreamLength, u32(out.size()));
  PutWide(w, kStreamSignature, "NTFS");
  w.U32(kStreamFlag, 0);  // FEK encryption present (always zero for the metadata)
  w.U32(kStreamNameLength, u32(name.size()));
  w.Copy(kStreamName, name.data(), name.size());
  return out;
}

}  // namespace

std::vector<u8> EfsRawFileHeader() {
  std::vector<u8> out(efsraw::kFileHeaderSize, 0);
  ByteWriter w(out.data(), out.size());
  w.U8(efsraw::kFileVersion, 1);
  PutWide(w, efsraw::kFileSignature, "ROBS");
  return out;
}

std::vector<u8> EfsRawMetadataStream(const std::vector<u8> &efsValue) {
  using namespace efsraw;
  // Low byte first, so the name is stored as 10 19.
  const std::vector<u8> name{u8(kMetadataStreamName), u8(kMetadataStreamName >> 8)};
  std::vector<u8> out = StreamHeader(name);
  const size_t at = out.size();
  out.resize(at + kSegmentHeaderSize + efsValue.size(), 0);
  // Created after the resize, which may move the buffer; offsets here count from the segment's
  // start, not the stream's.
  ByteWriter segment(out.data() + at, out.size() - at);
  segment.U32(kSegmentLength, u32(kSegmentHeaderSize + efsValue.size()));
  PutWide(segment, kSegmentSignature, "GURE");
  segment.Copy(kSegmentHeaderSize, efsValue.data(), efsValue.size());
  return out;
}

std::vector<u8> EfsRawDataStreamHeader(std::u16string_view streamName) {
  std::u16string full = u":";
  full += streamName;
  full += u":$DATA";
  std::vector<u8> name(full.size() * 2);
  ByteWriter w(name.data(), name.size());
  for (size_t i = 0; i < full.size(); ++i) w.U16(2 * i, u16(full[i]));
  return StreamHeader(name);
}

std::vector<u8> EfsRawDataSegment(u64 offset, const u8 *data, u32 count, u32 withinSize, u32 withinVdl,
                                  u32 clusterBytes) {
  using namespace efsraw;
  const size_t headers = kSegmentHeaderSize + kEncHeaderSize;
  std::vector<u8> out(headers + count, 0);
  ByteWriter w(out.data(), out.size());
  w.U32(kSegmentLength, u32(out.size()));
  PutWide(w, kSegmentSignature, "GURE");
  const size_t e = kSegmentHeaderSize;
  w.U64(e + kEncStartingOffset, offset);
  w.U32(e + kEncLength, u32(kEncHeaderSize));
  w.U32(e + kEncWithinSize, withinSize);
  w.U32(e + kEncWithinVdl, withinVdl);
  w.U16(e + kEncCompression, 0);
  // Sizes are stored as powers of two, which is why count must be one: 65536 gives 16, a 512-byte
  // block 9.
  w.U8(e + kEncDataUnitShift, u8(Log2Of(count)));
  w.U8(e + kEncChunkShift, u8(Log2Of(kCipherBlock)));
  // An unknown cluster size (0) is stored as one cipher block.
  w.U8(e + kEncClusterShift, u8(Log2Of(clusterBytes ? clusterBytes : kCipherBlock)));
  w.U8(e + kEncFormat, 1);
  w.U16(e + kEncBlockCount, 1);
  w.U32(e + kEncBlockSizes, count);
  w.Copy(headers, data, count);
  return out;
}

std::vector<u32> EfsRawSegmentSizes(u64 cipherBytes) {
  using namespace efsraw;
  // 70000 bytes round up to 70144, which leaves 4608 after one full unit and yields 65536, 4096,
  // 512. Since left is now a multiple of 512 below 65536, trying each halved size once uses it up.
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
