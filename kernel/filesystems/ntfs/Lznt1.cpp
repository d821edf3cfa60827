#include "kernel/filesystems/ntfs/Lznt1.h"

#include <cstring>

namespace {

constexpr size_t kChunk = 4096;

// Decodes one compressed chunk body into out (at most kChunk bytes); false on damage.
bool DecodeChunk(ByteView body, u8 *out, size_t room, size_t &written) {
  size_t in = 0, pos = 0;
  size_t limit = room < kChunk ? room : kChunk;
  while (in < body.size()) {
    u8 flags = body.U8Or(in++);
    for (int bit = 0; bit < 8 && in < body.size(); ++bit, flags >>= 1) {
      if (!(flags & 1)) {
        if (pos >= limit) return false;
        out[pos++] = body.U8Or(in++);
        continue;
      }
      u16 token;
      if (!body.U16(in, token)) return false;
      in += 2;
      if (pos == 0) return false;
      // The offset field takes as many bits as needed to reach back to the chunk start.
      u32 offsetBits = 4;
      while ((size_t(1) << offsetBits) < pos) ++offsetBits;
      u32 lengthBits = 16 - offsetBits;
      size_t length = (token & ((1u << lengthBits) - 1)) + 3;
      size_t back = (token >> lengthBits) + 1;
      if (back > pos || length > limit - pos) return false;
      for (size_t i = 0; i < length; ++i, ++pos) out[pos] = out[pos - back];
    }
  }
  written = pos;
  return true;
}

}  // namespace

bool Lznt1Decompress(ByteView in, u8 *out, size_t outSize, size_t &produced) {
  produced = 0;
  size_t pos = 0;
  bool ok = true;
  while (pos + 2 <= in.size() && produced < outSize) {
    u16 header = in.U16Or(pos);
    if (header == 0) break;
    size_t length = (header & 0x0FFF) + 3;
    if (!in.Has(pos, length)) {
      ok = false;
      break;
    }
    ByteView body = in.Sub(pos + 2, length - 2);
    size_t room = outSize - produced;
    size_t written = 0;
    if (header & 0x8000) {
      if (!DecodeChunk(body, out + produced, room, written)) {
        ok = false;
        break;
      }
    } else {
      // A stored chunk holds its 4096 bytes as they are.
      written = body.size() < room ? body.size() : room;
      std::memcpy(out + produced, body.data(), written);
    }
    // Every chunk but the last stands for a full 4096 bytes; a short one is zero-padded.
    size_t step = kChunk < room ? kChunk : room;
    if (written < step) std::memset(out + produced + written, 0, step - written);
    produced += step;
    pos += length;
  }
  if (produced < outSize) std::memset(out + produced, 0, outSize - produced);
  return ok;
}
