/*
 * Decodes raw UDF field bytes into the kernel's strings, dates and extents. The functions keep no
 * state and answer malformed input with an empty text, a cleared date or false. UdfDString relies
 * on UdfName for the characters, and ReadUdfExtent on UdfDescriptorSize to learn which form it is
 * reading.
 */
#include "kernel/filesystems/udf/UdfFields.h"

#include "kernel/filesystems/udf/UdfLayout.h"

std::u16string UdfName(ByteView bytes) {
  std::u16string out;
  if (bytes.empty()) return out;
  const u8 id = bytes.U8Or(0);
  if (id == 8 || id == 254) {
    for (size_t i = 1; i < bytes.size(); ++i) out.push_back(char16_t(bytes.U8Or(i)));
  } else if (id == 16 || id == 255) {
    for (size_t i = 1; i + 1 < bytes.size(); i += 2)
      out.push_back(char16_t((u16(bytes.U8Or(i)) << 8) | bytes.U8Or(i + 1)));
  }
  return out;
}

std::u16string UdfDString(ByteView field, size_t maxChars) {
  if (field.size() < 2) return {};
  const size_t recorded = field.U8Or(field.size() - 1);
  // The recorded length includes the compression id: in a 32-byte field ending in 6, with id 8,
  // the name has 5 characters.
  if (recorded < 1 || recorded > field.size() - 1) return {};
  std::u16string name = UdfName(field.Sub(0, recorded));
  if (name.size() > maxChars) name.resize(maxChars);
  while (!name.empty() && (name.back() == u' ' || name.back() == 0)) name.pop_back();
  return name;
}

sDateTime UdfTime(ByteView stamp) {
  using namespace udf::timestamp;
  sDateTime t;
  const u16 typeAndZone = stamp.U16Or(kTypeAndZone);
  const i16 year = i16(stamp.U16Or(kYear));
  const u8 month = stamp.U8Or(kMonth), day = stamp.U8Or(kDay);
  if (!stamp.Has(0, 12) || year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return t;
  // Out-of-range times are folded, not refused: hour 25 becomes 1 and second 60 becomes 0.
  t.Set(u16(year), month, day, stamp.U8Or(kHour) % 24, stamp.U8Or(kMinute) % 60, stamp.U8Or(kSecond) % 60);
  // Type 1 is local time; the low 12 bits are its offset from UTC in minutes (signed),
  // -2047 when the zone is not known.
  i32 zone = typeAndZone & 0x0FFF;
  // Extends the 12-bit sign: 0xFC4 is 4036, which becomes -60, so an hour is added to reach UTC.
  if (zone & 0x0800) zone -= 0x1000;
  if ((typeAndZone >> 12) == 1 && zone != -2047 && zone >= -1440 && zone <= 1440)
    t.FromSeconds(t.ToSeconds() - i64(zone) * 60);
  return t;
}

size_t UdfDescriptorSize(u8 allocationType) {
  switch (allocationType) {
    case 0: return udf::ad::kShortSize;
    case 1: return udf::ad::kLongSize;
    case 2: return udf::ad::kExtSize;
    default: return 0;
  }
}

bool ReadUdfExtent(ByteView d, size_t offset, u8 allocationType, sUdfExtent &out) {
  using namespace udf::ad;
  const size_t size = UdfDescriptorSize(allocationType);
  if (size == 0 || !d.Has(offset, size)) return false;
  const u32 raw = d.U32Or(offset + kLength);
  // A raw length of 0x40000800 splits into 2048 bytes and type 1, allocated but not recorded.
  out.length = raw & kLengthMask;
  out.type = u8(raw >> 30);
  out.block = d.U32Or(offset + (allocationType == 0 ? kShortPosition : allocationType == 1 ? kLongBlock : kExtBlock));
  out.hasPartition = allocationType != 0;
  // The 0 for a short descriptor is only a filler; hasPartition tells whether the number was read
  // from the disk.
  out.partition = allocationType == 0 ? 0 : d.U16Or(offset + (allocationType == 1 ? kLongPartition : kExtPartition));
  return true;
}
