/*
 * Decodes the names and start cluster of directory slots. Both short-name calls go through
 * ShortName and differ in the dot and the case bits they pass. A long name is put together by
 * calling PrependLongNamePiece on each long slot in folder order, which runs from the end of the
 * name to its start.
 */
#include "kernel/filesystems/fat/FatSlots.h"

#include <cstring>

namespace {
CKString ShortName(ByteView slot, bool deleted, bool dot, u8 caseBits) {
  u8 raw[11];
  // A slot too short to hold the 11 name bytes gives an empty name.
  if (!slot.Copy(0, raw, 11)) return CKString();
  int baseLen = 8, extLen = 3;
  while (baseLen > 0 && raw[baseLen - 1] == ' ') --baseLen;
  while (extLen > 0 && raw[8 + extLen - 1] == ' ') --extLen;
  std::u16string s;
  for (int i = 0; i < baseLen; ++i) {
    u8 c = raw[i];
    if (i == 0 && c == 0x05) c = 0xE5;  // a real 0xE5 first byte is stored as 0x05
    if ((caseBits & fatslot::kLowerCaseBase) && c >= 'A' && c <= 'Z') c = u8(c + 32);
    // The first byte of a deleted slot was overwritten by the deletion mark, so its character
    // cannot be shown.
    s += (i == 0 && deleted) ? u'_' : AnsiToUnicode(c);
  }
  if (extLen) {
    if (dot) s += u'.';
    for (int i = 0; i < extLen; ++i) {
      u8 c = raw[8 + i];
      if ((caseBits & fatslot::kLowerCaseExt) && c >= 'A' && c <= 'Z') c = u8(c + 32);
      s += AnsiToUnicode(c);
    }
  }
  return CKString(std::u16string_view(s));
}
}  // namespace

CKString SlotShortName(ByteView slot, bool deleted, bool dot) { return ShortName(slot, deleted, dot, 0); }

CKString SlotDisplayName(ByteView slot, bool deleted) {
  return ShortName(slot, deleted, true, slot.U8Or(fatslot::kCase) & (fatslot::kLowerCaseBase | fatslot::kLowerCaseExt));
}

void PrependLongNamePiece(ByteView slot, std::u16string &name) {
  // The three runs in turn, each only when the one before was full of characters; a
  // zero character ends the taking.
  static constexpr struct {
    size_t offset;
    int count;
  } kParts[] = {{lfnslot::kName1, 5}, {lfnslot::kName2, 6}, {lfnslot::kName3, 2}};
  std::u16string piece;
  for (const auto &part : kParts) {
    bool ended = false;
    for (int i = 0; i < part.count; ++i) {
      const u16 c = slot.U16Or(part.offset + 2 * size_t(i));
      // Stopping at the zero keeps out the 0xFFFF filler that follows it in a partly used piece.
      if (c == 0) {
        ended = true;
        break;
      }
      piece += char16_t(c);
    }
    if (ended) break;
  }
  name.insert(0, piece);
}

u8 ShortNameChecksum(const u8 *name11) {
  u8 sum = 0;
  for (int i = 0; i < 11; ++i) sum = u8(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

bool IsDotSlot(ByteView slot, bool dotdot) {
  static const u8 kDot[12] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x10};
  static const u8 kDotDot[12] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x10};
  // Has comes first, so a slot view under 12 bytes is refused instead of read past its end.
  return slot.Has(0, 12) && std::memcmp(slot.data(), dotdot ? kDotDot : kDot, 12) == 0;
}

u64 SlotCluster(ByteView slot) {
  return (u64(slot.U16Or(fatslot::kClusterHigh)) << 16) | slot.U16Or(fatslot::kClusterLow);
}
