/*
 * Turns integers and text into little-endian bytes, so a record reads back the same whatever the
 * host's byte order. Fixed-width and text calls end in the virtual Read and Write, whose failure
 * passes straight up. Values carry no tags, so they must be read in the order and widths in which
 * they were written.
 */
#include "kernel/filesystems/CKRecordStream.h"

#include <cstring>

namespace {
template <typename T>
bool PutLe(CKRecordStream &s, T v) {
  u8 b[sizeof(T)];
  // Lowest byte first: the u16 0x1234 goes out as 34 12.
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = u8(u64(v) >> (8 * i));
  return s.Write(b, sizeof(T));
}
template <typename T>
bool GetLe(CKRecordStream &s, T &v) {
  u8 b[sizeof(T)];
  if (!s.Read(b, sizeof(T))) return false;
  u64 x = 0;
  for (size_t i = 0; i < sizeof(T); ++i) x |= u64(b[i]) << (8 * i);
  v = T(x);
  return true;
}
}  // namespace

bool CKRecordStream::PutU16(u16 v) { return PutLe(*this, v); }
bool CKRecordStream::PutU32(u32 v) { return PutLe(*this, v); }
bool CKRecordStream::PutU64(u64 v) { return PutLe(*this, v); }
bool CKRecordStream::GetU16(u16 &v) { return GetLe(*this, v); }
bool CKRecordStream::GetU32(u32 &v) { return GetLe(*this, v); }
bool CKRecordStream::GetU64(u64 &v) { return GetLe(*this, v); }

bool CKRecordStream::PutText(const CKString &text) {
  if (!PutU16(text.Length())) return false;
  for (u16 i = 0; i < text.Length(); ++i) {
    if (!PutU16(text[i])) return false;
  }
  return true;
}

bool CKRecordStream::GetText(CKString &text) {
  u16 n;
  if (!GetU16(n)) return false;
  // Refused before the string is allocated. A failure leaves text as it was, but the bytes already
  // read stay consumed.
  if (n > CKString::kMaxLength) return false;
  std::u16string s(n, u'\0');
  for (u16 i = 0; i < n; ++i) {
    u16 c;
    if (!GetU16(c)) return false;
    s[i] = char16_t(c);
  }
  text = CKString(std::u16string_view(s));
  return true;
}

bool CKMemoryRecordStream::Read(void *out, size_t length) {
  // position_ never passes the size, so this subtraction cannot wrap, whereas position_ + length
  // could.
  if (length > bytes_.size() - position_) return false;
  if (length) std::memcpy(out, bytes_.data() + position_, length);
  position_ += length;
  return true;
}

bool CKMemoryRecordStream::Write(const void *in, size_t length) {
  const u8 *p = static_cast<const u8 *>(in);
  bytes_.insert(bytes_.end(), p, p + length);
  return true;
}
