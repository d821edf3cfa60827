#include "kernel/devices/platform/AtaIdentity.h"

#include <utility>

namespace {

// The fields of the 512-byte IDENTIFY DEVICE block that are read here (byte offsets).
namespace ataid {
inline constexpr size_t kSerial = 20, kSerialBytes = 20;      // words 10-19
inline constexpr size_t kRevision = 46, kRevisionBytes = 8;   // words 23-26
inline constexpr size_t kModel = 54, kModelBytes = 40;        // words 27-46
inline constexpr size_t kIntegritySignature = 510;            // u8, 0xA5 when byte 511 is a checksum
inline constexpr u8 kIntegrityValue = 0xA5;
}  // namespace ataid

// Bytes [offset, offset + length) of the block as text: swapped pairwise when the block
// is raw, cut at the first zero byte, trimmed of surrounding blanks.
std::string IdentityText(ByteView block, size_t offset, size_t length, bool alreadySwapped) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    size_t at = alreadySwapped ? offset + i : offset + (i ^ 1);
    u8 c = block.U8Or(at);
    if (c == 0) break;
    text.push_back(c >= 0x20 && c < 0x7F ? char(c) : ' ');
  }
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

sAtaStrings DecodeAtaIdentity(ByteView block, bool alreadySwapped) {
  sAtaStrings out;
  if (!block.Has(0, ataid::kModel + ataid::kModelBytes)) return out;
  out.serial = IdentityText(block, ataid::kSerial, ataid::kSerialBytes, alreadySwapped);
  out.revision = IdentityText(block, ataid::kRevision, ataid::kRevisionBytes, alreadySwapped);
  out.model = IdentityText(block, ataid::kModel, ataid::kModelBytes, alreadySwapped);
  return out;
}

bool AtaIdentityChecksumOk(ByteView block) {
  if (!block.Has(0, 512)) return false;
  if (block.U8Or(ataid::kIntegritySignature) != ataid::kIntegrityValue) return true;
  u8 sum = 0;
  for (size_t i = 0; i < 512; ++i) sum = u8(sum + block.U8Or(i));
  return sum == 0;
}

void SwapAtaIdentityStrings(u8 *block, size_t size) {
  auto swapWords = [&](size_t firstWord, size_t lastWord) {
    for (size_t w = firstWord; w <= lastWord && 2 * w + 1 < size; ++w) std::swap(block[2 * w], block[2 * w + 1]);
  };
  swapWords(10, 19);
  swapWords(23, 46);
}
