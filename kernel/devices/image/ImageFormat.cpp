/*
 * Holds the shared pieces of the image format: loading, storing and checking the packed header and
 * its index entries, naming chunks, splitting paths, and the check value over image data. Load
 * takes fields as they are and IsValid judges them afterwards, so callers need both. The check
 * value is a CRC-32C, computed by processor instruction or by tables with the same result, and can
 * be carried from one piece of data to the next. Its text form is written and read back by a
 * matching pair of functions.
 */
#include "kernel/devices/image/ImageFormat.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr u32 kLetters = 0x4C585751;  // "QWXL" read little-endian

}  // namespace

// False when fewer than kBytes are there, and the fields then keep their old values. True says
// nothing about the content.
bool sPackedImageHeader::Load(ByteView b) {
  if (!b.Has(0, kBytes)) return false;
  magic = b.U32Or(oMagic);
  letters = b.U32Or(oLetters);
  version = b.U16Or(oVersion);
  headerSize = b.U16Or(oHeaderSize);
  bytesPerSector = b.U16Or(oBytesPerSector);
  sectorsPerBlock = b.U16Or(oSectorsPerBlock);
  totalSectors = b.U64Or(oTotalSectors);
  allocationUnit = b.U16Or(oAllocationUnit);
  checkValue = b.U32Or(oCheckValue);
  headerSum = b.U64Or(oHeaderSum);
  descriptionOffset = b.U32Or(oDescriptionOffset);
  descriptionLength = b.U32Or(oDescriptionLength);
  reserved1 = b.U64Or(oReserved1);
  reserved2 = b.U64Or(oReserved2);
  packingKind = b.U16Or(oPackingKind);
  return true;
}

// The counterpart of Load: offsets and widths must match there. The caller provides kBytes of
// room.
void sPackedImageHeader::Store(u8 *out) const {
  ByteWriter w(out, kBytes);
  w.UN(oMagic, 4, magic);
  w.UN(oLetters, 4, letters);
  w.UN(oVersion, 2, version);
  w.UN(oHeaderSize, 2, headerSize);
  w.UN(oBytesPerSector, 2, bytesPerSector);
  w.UN(oSectorsPerBlock, 2, sectorsPerBlock);
  w.UN(oTotalSectors, 8, totalSectors);
  w.UN(oAllocationUnit, 2, allocationUnit);
  w.UN(oCheckValue, 4, checkValue);
  w.UN(oHeaderSum, 8, headerSum);
  w.UN(oDescriptionOffset, 4, descriptionOffset);
  w.UN(oDescriptionLength, 4, descriptionLength);
  w.UN(oReserved1, 8, reserved1);
  w.UN(oReserved2, 8, reserved2);
  w.UN(oPackingKind, 2, packingKind);
}

// The product is taken in 32 bits, enough for two 16-bit values as Load reads them. headerSum is
// not compared here, since its calculation needs the index pages.
bool sPackedImageHeader::IsValid() const {
  return magic == kMagic && letters == kLetters && version == 512 && headerSize != 0 && bytesPerSector != 0 &&
         sectorsPerBlock != 0 && u32(sectorsPerBlock) * bytesPerSector < kImageBlockBytes && totalSectors != 0 &&
         allocationUnit != 0 && reserved1 == 0 && reserved2 == 0;
}

// Rounds up, so a partly filled last block counts: 65 sectors at 64 per block give 64 / 64 + 1 =
// 2. Subtracting first avoids the overflow that adding to totalSectors could cause.
u64 sPackedImageHeader::BlockCount() const {
  if (sectorsPerBlock == 0 || totalSectors == 0) return 0;
  return (totalSectors - 1) / sectorsPerBlock + 1;
}

// Adds the header fields and then each index entry as one 64-bit number, wrapping on overflow. The
// description's place, the reserved fields, the packing kind and headerSum itself stay out. The
// pages must lie one after another.
u64 sPackedImageHeader::ComputeSum(const u8 *indexPages, size_t indexBytes) const {
  u64 sum = u64(magic) | (u64(letters) << 32);
  sum += version;
  sum += headerSize;
  sum += bytesPerSector;
  sum += sectorsPerBlock;
  sum += allocationUnit;
  sum += checkValue;
  sum += totalSectors;
  ByteView index(indexPages, indexBytes);
  const u64 blocks = BlockCount();
  for (u64 i = 0; i < blocks; ++i) {
    u64 entry = 0;
    // An index shorter than the block count ends the sum early instead of failing.
    if (!index.U64(size_t(i) * sPackedIndexEntry::kBytes, entry)) break;
    sum += entry;
  }
  return sum;
}

// The entry number counts within one page. The first four bytes are the offset in units, the next
// four the stored length; on false both fields stay as they were.
bool sPackedIndexEntry::Load(ByteView page, size_t entry) {
  const size_t at = entry * kBytes;
  if (entry >= kPerPage || !page.Has(at, kBytes)) return false;
  offsetUnits = page.U32Or(at);
  storedBytes = page.U32Or(at + 4);
  return true;
}

// Pads to three digits and then simply grows: 7 gives ".007" and 1000 gives ".1000".
CKString ChunkSuffix(u32 n) {
  char text[16];
  if (n < 1000)
    std::snprintf(text, sizeof text, ".%03u", unsigned(n));
  else
    std::snprintf(text, sizeof text, ".%u", unsigned(n));
  return CKString::FromAnsi(text);
}

namespace {
// Accepts both kinds of slash, so names written in Windows style are split as well.
u16 LastSeparator(const CKString &path) {
  u16 at = CKString::kNotFound;
  for (u16 i = 0; i < path.Length(); ++i)
    if (path[i] == u'/' || path[i] == u'\\') at = i;
  return at;
}
}  // namespace

// Keeps the separator, so that folder and base name joined give the path again: "/img/disk.001"
// splits into "/img/" and "disk.001". Without a separator the folder is empty.
CKString PathFolder(const CKString &path) {
  u16 at = LastSeparator(path);
  return at == CKString::kNotFound ? CKString() : CKString(path.View().substr(0, at + 1u));
}

CKString PathBaseName(const CKString &path) {
  u16 at = LastSeparator(path);
  return at == CKString::kNotFound ? path : CKString(path.View().substr(at + 1u));
}

bool HasFolderSeparator(const CKString &path) { return LastSeparator(path) != CKString::kNotFound; }

namespace {

// Tables for taking eight bytes in one step. t[0] is the usual byte table of the reflected CRC-32C
// polynomial; t[s][i] is the effect of byte i followed by s zero bytes.
struct Crc32cTable {
  u32 t[8][256];
  Crc32cTable() {
    for (u32 i = 0; i < 256; ++i) {
      u32 c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
      t[0][i] = c;
    }
    for (u32 i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};

u32 Crc32cPortable(u32 crc, const u8 *p, size_t n) {
  static const Crc32cTable table;
  const auto &t = table.t;
  while (n >= 8) {
    u32 lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    // The running value goes into the first four bytes. The first byte has seven more behind it
    // and therefore uses t[7], the last uses t[0]; this relies on a little-endian load.
    lo ^= crc;
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
          t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
// The crc32 instruction, eight bytes at a time; same values as the table above.
__attribute__((target("sse4.2"))) u32 Crc32cHardware(u32 crc, const u8 *p, size_t n) {
  u64 c = crc;
  while (n >= 32) {
    u64 a, b, d, e;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    std::memcpy(&d, p + 16, 8);
    std::memcpy(&e, p + 24, 8);
    c = __builtin_ia32_crc32di(c, a);
    c = __builtin_ia32_crc32di(c, b);
    c = __builtin_ia32_crc32di(c, d);
    c = __builtin_ia32_crc32di(c, e);
    p += 32;
    n -= 32;
  }
  while (n >= 8) {
    u64 a;
    std::memcpy(&a, p, 8);
    c = __builtin_ia32_crc32di(c, a);
    p += 8;
    n -= 8;
  }
  // The instruction leaves its 32-bit result in the low half with the upper half zero, so nothing
  // is lost here.
  u32 c32 = u32(c);
  while (n--) c32 = __builtin_ia32_crc32qi(c32, *p++);
  return c32;
}
#endif

}  // namespace

// The inversions on entry and exit cancel between calls, so feeding A and then B, starting from 0,
// equals feeding both at once. The nine characters "123456789" give E3069283. Null or empty data
// leaves the value unchanged.
u32 UpdateImageCheck(u32 value, const u8 *data, size_t size) {
  if (!data || size == 0) return value;
  u32 crc = ~value;
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  crc = hardware ? Crc32cHardware(crc, data, size) : Crc32cPortable(crc, data, size);
#else
  crc = Crc32cPortable(crc, data, size);
#endif
  return ~crc;
}

// Two groups of four digits with leading zeros: 0x000102AB becomes "0001-02AB".
CKString ImageCheckText(u32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X-%04X", unsigned(value >> 16), unsigned(value & 0xFFFF));
  return CKString::FromAnsi(text);
}

// Reads the form written by ImageCheckText, in either letter case. The fifth character is dropped
// unseen and what follows the eighth digit is ignored, so "E306-9283" with a line break after it
// gives 0xE3069283. Text of eight characters or fewer, or with a character that is no hex digit,
// gives 0, which a caller cannot tell from a stored zero.
u32 ParseImageCheck(const CKString &body) {
  if (body.Length() <= 8) return 0;
  std::u16string digits(body.View());
  digits.erase(4, 1);
  digits.resize(8);
  u32 value = 0;
  for (char16_t c : digits) {
    u32 d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return 0;
    value = (value << 4) | d;
  }
  return value;
}
