/*
 * Computes, checks and rewrites the tag at the head of a UDF descriptor. The checksum covers the
 * tag itself, while the CRC covers the bytes that follow it, as many as the tag states.
 */
#include "kernel/filesystems/udf/UdfTag.h"

#include "kernel/filesystems/udf/UdfLayout.h"

u16 UdfCrc16(ByteView bytes) {
  u16 crc = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    crc ^= u16(bytes.data()[i]) << 8;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? u16((crc << 1) ^ 0x1021) : u16(crc << 1);
  }
  return crc;
}

u8 UdfTagChecksum(ByteView tag) {
  u8 sum = 0;
  for (size_t i = 0; i < udf::tag::kSize; ++i)
    if (i != udf::tag::kChecksum) sum = u8(sum + tag.U8Or(i));
  return sum;
}

u16 CheckUdfTag(ByteView d, u16 version, u32 location, u32 maxCrcLength) {
  using namespace udf::tag;
  if (!d.Has(0, kSize)) return 0;
  const u16 id = d.U16Or(kIdentifier);
  if (id == 0 || d.U16Or(kVersion) != version || d.U32Or(kLocation) != location) return 0;
  if (UdfTagChecksum(d) != d.U8Or(kChecksum)) return 0;
  const u16 crcLength = d.U16Or(kCrcLength);
  // The stated length must fit the view before any byte is summed.
  if (crcLength > maxCrcLength || !d.Has(kSize, crcLength)) return 0;
  if (UdfCrc16(d.Sub(kSize, crcLength)) != d.U16Or(kCrc)) return 0;
  return id;
}

bool SealUdfTag(u8 *descriptor, size_t size) {
  using namespace udf::tag;
  ByteView v(descriptor, size);
  const u16 crcLength = v.U16Or(kCrcLength);
  if (!v.Has(kSize, crcLength)) return false;
  ByteWriter w(descriptor, size);
  w.U16(kCrc, UdfCrc16(v.Sub(kSize, crcLength)));
  // The checksum comes last because it covers the CRC field just written, which v sees since it
  // views the same memory.
  w.U8(kChecksum, UdfTagChecksum(v));
  return true;
}
