/*
 * Holds UTF-16 text in a zero-terminated heap buffer and converts it to and from UTF-8 and
 * Windows-1252. capacity_ also marks ownership: 0 means buffer_ points at the shared g_empty and
 * must not be freed. Assignments end in SetContent and additions in the counted Append; both get
 * room from Reserve and silently cut text at kMaxLength. Code that changes buffer_ must keep
 * length_ and the terminating zero in step, since View-based and pointer-based readers rely on one
 * each.
 */
#include "kernel/core/CKString.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Not const, because empty strings write their terminator through buffer_. Only 0 may ever be
// stored here, as all strings without a buffer share it.
char16_t g_empty[1] = {0};

size_t TextLength(const char16_t *text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Folds ASCII letters only; accented letters compare as different in the NoCase methods.
char16_t FoldUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
char16_t FoldLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves undefined map to
// the code point of the same number so that every byte survives a round trip.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char16_t AnsiToUnicode(u8 c) { return (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : char16_t(c); }

// Inverse of AnsiToUnicode: 0x20AC is found at index 0 and gives 0x80. Characters outside the code
// page become '?' and cannot be recovered.
u8 UnicodeToAnsi(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return u8(c);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == c) return u8(0x80 + i);
  }
  return u8('?');
}

std::string Utf16ToUtf8(std::u16string_view s) {
  // Paths and names are nearly always ASCII: that stretch is copied in one go.
  size_t ascii = 0;
  while (ascii < s.size() && s[ascii] < 0x80) ++ascii;
  std::string out(ascii, '\0');
  for (size_t i = 0; i < ascii; ++i) out[i] = char(s[i]);
  if (ascii == s.size()) return out;
  // Room for three bytes per remaining unit, which is the worst case: a surrogate pair needs four
  // bytes for two units.
  out.reserve(s.size() + (s.size() - ascii) * 2);
  for (size_t i = ascii; i < s.size(); ++i) {
    u32 cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low half
      // is then skipped.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Malformed sequences become U+FFFD and decoding goes on, so the function reports no error.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    u8 b = u8(s[i]);
    u32 cp;
    // Number of continuation bytes that must follow the lead byte.
    size_t need;
    if (b < 0x80) {
      cp = b;
      need = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      need = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      need = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      need = 3;
    } else {
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (size_t k = 1; k <= need; ++k) {
      // The bound is tested before the byte is read, so a sequence cut off by the end of the input
      // counts as malformed.
      if (i + k >= s.size() || (u8(s[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (u8(s[i + k]) & 0x3F);
    }
    if (!ok) {
      out += char16_t(0xFFFD);
      // Skips the lead byte alone, so a valid character behind it survives: E2 41 gives U+FFFD and
      // then 'A'.
      ++i;
      continue;
    }
    i += need + 1;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // Splits into two halves of 10 bits: 0x1F600 leaves 0xF600, which gives D83D and DE00.
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else if (cp > 0x10FFFF) {
      out += char16_t(0xFFFD);
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

// Even an empty string gets a buffer of its own here; only strings that were moved from stay on
// g_empty.
CKString::CKString() : buffer_(g_empty) { Reserve(0); }

CKString::CKString(const char16_t *text) : buffer_(g_empty) { Assign(text); }

CKString::CKString(std::u16string_view text) : buffer_(g_empty) { Assign(text); }

CKString::CKString(const char16_t *a, const char16_t *b) : buffer_(g_empty) {
  Assign(a);
  Append(b);
}

CKString::CKString(const CKString &other) : buffer_(g_empty) { SetContent(other.buffer_, other.length_); }

// Takes over the buffer without allocating. The source becomes a valid empty string that can be
// assigned again.
CKString::CKString(CKString &&other) noexcept : buffer_(other.buffer_), length_(other.length_), capacity_(other.capacity_) {
  other.buffer_ = g_empty;
  other.length_ = 0;
  other.capacity_ = 0;
}

CKString::~CKString() {
  if (capacity_) std::free(buffer_);
}

CKString &CKString::operator=(const CKString &other) {
  if (this != &other) SetContent(other.buffer_, other.length_);
  return *this;
}

CKString &CKString::operator=(CKString &&other) noexcept {
  // Without this test a self-move would free the buffer and then keep using it.
  if (this != &other) {
    if (capacity_) std::free(buffer_);
    buffer_ = other.buffer_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.buffer_ = g_empty;
    other.length_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

CKString &CKString::operator=(const char16_t *text) {
  Assign(text);
  return *this;
}

// Guarantees room for n units and the terminator, hence the strict comparison. Existing text is
// kept.
void CKString::Reserve(size_t n) {
  if (n > kMaxLength) n = kMaxLength;
  if (capacity_ > n) return;
  // Rounds up to a multiple of 16: n = 15 gives 16, n = 16 gives 32. The result must fit the u16
  // capacity_, which limits how large kMaxLength may be.
  size_t cap = (n | 15) + 1;
  auto *nb = static_cast<char16_t *>(std::malloc(cap * sizeof(char16_t)));
  if (!nb) throw std::bad_alloc();
  // The old buffer is released only after the new one is filled, so a failed allocation leaves the
  // string as it was.
  std::memcpy(nb, buffer_, (size_t(length_) + 1) * sizeof(char16_t));
  if (capacity_) std::free(buffer_);
  buffer_ = nb;
  capacity_ = u16(cap);
}

// Copies n units as they are, zeros inside included.
void CKString::SetContent(const char16_t *text, size_t n) {
  if (n > kMaxLength) n = kMaxLength;
  // Reserve could free the source, so a part of this string is copied out first. With capacity_ 0
  // the range is empty and g_empty does not match.
  if (text >= buffer_ && text < buffer_ + capacity_) {  // assigning a part of ourselves
    std::u16string copy(text, n);
    SetContent(copy.data(), copy.size());
    return;
  }
  // Emptied first so that Reserve has only the terminator to carry over. If the allocation throws,
  // the string is left empty.
  length_ = 0;
  buffer_[0] = 0;
  Reserve(n);
  if (n) std::memcpy(buffer_, text, n * sizeof(char16_t));
  length_ = u16(n);
  buffer_[n] = 0;
}

CKString CKString::FromAnsi(const char *text) { return FromAnsi(std::string_view(text ? text : "")); }

// Stops at the first zero byte, so a field padded with zeros can be passed at its full size.
CKString CKString::FromAnsi(std::string_view text) {
  std::u16string u;
  u.reserve(text.size());
  for (char c : text) {
    if (c == 0) break;
    u += AnsiToUnicode(u8(c));
  }
  return CKString(std::u16string_view(u));
}

CKString CKString::FromUtf8(std::string_view text) {
  std::u16string u = Utf8ToUtf16(text);
  return CKString(std::u16string_view(u));
}

void CKString::Assign(const char16_t *text) { SetContent(text ? text : g_empty, TextLength(text)); }

void CKString::Assign(std::u16string_view text) { SetContent(text.data() ? text.data() : g_empty, text.size()); }

void CKString::AssignAnsi(const char *text) { *this = FromAnsi(text); }

void CKString::Append(const char16_t *text) { Append(text, TextLength(text)); }

void CKString::Append(const CKString &text) {
  std::u16string copy(text.View());  // text may be this string
  Append(copy.data(), copy.size());
}

// Takes at most n units and stops earlier at a zero. Text beyond kMaxLength is dropped without
// notice.
void CKString::Append(const char16_t *text, size_t n) {
  if (!text) return;
  size_t k = 0;
  while (k < n && text[k]) ++k;
  if (k == 0) return;
  size_t room = kMaxLength - length_;
  if (k > room) k = room;
  // text may point into buffer_, which Reserve can free.
  std::u16string copy(text, k);
  Reserve(size_t(length_) + k);
  std::memcpy(buffer_ + length_, copy.data(), k * sizeof(char16_t));
  length_ = u16(length_ + k);
  buffer_[length_] = 0;
}

// Appending a zero character changes nothing, because the counted form stops at it.
void CKString::Append(char16_t c) {
  char16_t t[2] = {c, 0};
  Append(t, 1);
}

void CKString::AppendAnsi(const char *text) { Append(FromAnsi(text)); }

// Swaps the two bytes of each unit, for text stored in the other byte order: 0x4100 becomes
// 0x0041.
void CKString::AppendSwapped(const char16_t *text, size_t n) {
  if (!text) return;
  std::u16string swapped;
  for (size_t i = 0; i < n && text[i]; ++i) swapped += char16_t((text[i] >> 8) | (text[i] << 8));
  Append(swapped.data(), swapped.size());
}

// Cuts the text to fit and terminates it: 10 characters into 8 bytes give 7 and a zero. The result
// leaves the terminator out.
size_t CKString::ToAnsi(char *buffer, size_t bufferSize) const {
  if (!buffer || bufferSize == 0) return 0;
  size_t n = std::min(size_t(length_), bufferSize - 1);
  for (size_t i = 0; i < n; ++i) buffer[i] = char(UnicodeToAnsi(buffer_[i]));
  buffer[n] = 0;
  return n;
}

std::string CKString::ToAnsi() const {
  std::string s(length_, '\0');
  for (u16 i = 0; i < length_; ++i) s[i] = char(UnicodeToAnsi(buffer_[i]));
  return s;
}

std::string CKString::ToUtf8() const { return Utf16ToUtf8(View()); }

// Shortens, or lengthens with fill; a fill of 0 means the string must not grow.
void CKString::SetLength(u16 n, char16_t fill) {
  if (n < length_) {
    length_ = n;
    buffer_[n] = 0;
    return;
  }
  if (n == length_ || fill == 0) return;
  if (n > kMaxLength) n = kMaxLength;
  Reserve(n);
  for (u16 i = length_; i < n; ++i) buffer_[i] = fill;
  length_ = n;
  buffer_[n] = 0;
}

// Cuts the string down to a part of itself: "kernel" with start 2 and count 3 becomes "rne". A
// start at or behind the end empties it, and a zero inside the part ends it early.
void CKString::Keep(u16 start, u16 count) {
  if (start >= length_) {
    length_ = 0;
    buffer_[0] = 0;
    return;
  }
  size_t avail = size_t(length_) - start;
  size_t n = (count == kToEnd) ? avail : std::min<size_t>(count, avail);
  size_t k = 0;
  while (k < n && buffer_[start + k]) ++k;
  // Source and target overlap, so memcpy would not do.
  std::memmove(buffer_, buffer_ + start, k * sizeof(char16_t));
  length_ = u16(k);
  buffer_[k] = 0;
}

// Removes spaces only; tabs and line ends stay.
void CKString::Trim() {
  u16 b = 0, e = length_;
  while (b < e && buffer_[b] == u' ') ++b;
  while (e > b && buffer_[e - 1] == u' ') --e;
  if (b == 0 && e == length_) return;
  std::memmove(buffer_, buffer_ + b, size_t(e - b) * sizeof(char16_t));
  length_ = u16(e - b);
  buffer_[length_] = 0;
}

u16 CKString::Find(char16_t c) const {
  for (u16 i = 0; i < length_; ++i) {
    if (buffer_[i] == c) return i;
  }
  return kNotFound;
}

// Shortens this string to end with the last c and returns a copy: "dir/sub/x" cut at '/' becomes
// "dir/sub/". Without a match this string is emptied too.
CKString CKString::CutAfterLast(char16_t c) {
  // i runs one ahead of the index, so the unsigned counter can stop at 0.
  for (u16 i = length_; i > 0; --i) {
    if (buffer_[i - 1] == c) {
      length_ = i;
      buffer_[i] = 0;
      return *this;
    }
  }
  length_ = 0;
  buffer_[0] = 0;
  return CKString();
}

void CKString::ToLower() {
  for (u16 i = 0; i < length_; ++i) buffer_[i] = FoldLower(buffer_[i]);
}

void CKString::ToUpper() {
  for (u16 i = 0; i < length_; ++i) buffer_[i] = FoldUpper(buffer_[i]);
}

bool CKString::Equals(const char16_t *text) const {
  size_t n = TextLength(text);
  return n == length_ && (n == 0 || std::memcmp(buffer_, text, n * sizeof(char16_t)) == 0);
}

bool CKString::EqualsAnsi(const char *text) const { return Equals(FromAnsi(text)); }

bool CKString::IsLess(const char16_t *text) const {
  const char16_t *other = text ? text : g_empty;
  // The extra step compares the terminator, which puts a prefix first: "ab" is less than "abc"
  // because 0 is less than 'c'. The order is by code unit, not by language.
  size_t n = std::min(size_t(length_), TextLength(other)) + 1;
  for (size_t i = 0; i < n; ++i) {
    if (buffer_[i] != other[i]) return buffer_[i] < other[i];
  }
  return false;
}

// Looks at no more than n units of either side: "ABx" and "aby" are equal for n = 2. If one is a
// prefix of the other, the shorter comes first.
int CKString::CompareNoCase(const char16_t *text, u16 n) const {
  const char16_t *other = text ? text : g_empty;
  size_t la = std::min<size_t>(length_, n), lb = std::min<size_t>(TextLength(other), n);
  size_t m = std::min(la, lb);
  for (size_t i = 0; i < m; ++i) {
    int d = int(FoldUpper(buffer_[i])) - int(FoldUpper(other[i]));
    if (d) return d;
  }
  return int(la) - int(lb);
}

// Null or empty text matches any string.
bool CKString::StartsWithNoCase(const char16_t *text) const {
  size_t n = TextLength(text);
  if (n > length_) return false;
  for (size_t i = 0; i < n; ++i) {
    if (FoldUpper(buffer_[i]) != FoldUpper(text[i])) return false;
  }
  return true;
}

bool CKString::RemovePrefixNoCase(const char16_t *text) {
  if (!StartsWithNoCase(text)) return false;
  Keep(u16(TextLength(text)), kToEnd);
  return true;
}

// Accepts one sign and then digits only. Any other character, a space or the x of a 0x prefix
// included, makes the result 0, which callers cannot tell from a real 0.
i64 CKString::ToInteger(bool hex) const {
  u16 i = 0;
  bool negative = false;
  if (i < length_ && (buffer_[i] == u'-' || buffer_[i] == u'+')) {
    negative = buffer_[i] == u'-';
    ++i;
  }
  u64 value = 0;
  for (; i < length_; ++i) {
    char16_t c = buffer_[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (hex && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else return 0;
    value = value * (hex ? 16 : 10) + digit;  // wraps modulo 2^64 like any 64-bit parse
  }
  return negative ? -i64(value) : i64(value);
}

// Tests for at most 8 characters, one dot and 3 more: "README.TXT" counts 6 and 3 and passes. An
// empty string passes as well.
bool CKString::IsShortName(bool rejectLowerCase) const {
  static constexpr char16_t kBad[] = u" \"*+,/:;<=>?[\\]|";
  int dots = 0;
  u16 before = 0, after = 0;
  for (u16 i = 0; i < length_; ++i) {
    char16_t c = buffer_[i];
    if (c == 127) return false;
    for (const char16_t *b = kBad; *b; ++b) {
      if (c == *b) return false;
    }
    if (rejectLowerCase && c >= u'a' && c <= u'z') return false;
    if (c == u'.') {
      if (++dots > 1) return false;
      continue;
    }
    if (dots) ++after;
    else ++before;
  }
  return before <= 8 && after <= 3;
}

// Replaces the first mark only and returns 1, or 0 when there is none. letter must be lower case,
// since just the string's side is folded; %D and %d are then equal.
int CKString::Fill(char16_t letter, std::u16string_view replacement) {
  for (u16 i = 0; i + 1 < length_; ++i) {
    if (buffer_[i] == u'%' && FoldLower(buffer_[i + 1]) == letter) {
      std::u16string result(buffer_, i);
      result += replacement;
      result.append(buffer_ + i + 2, length_ - i - 2);
      Assign(std::u16string_view(result));
      return 1;
    }
  }
  return 0;
}

int CKString::FillD(u64 value) {
  std::string digits = std::to_string(value);
  return Fill(u'd', std::u16string(digits.begin(), digits.end()));
}

int CKString::FillX(u64 value, int minDigits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string digits;
  // The loop body runs at least once, so 0 yields the digit 0. 0x2F with minDigits 4 becomes 002F.
  do {
    digits.insert(digits.begin(), char16_t(kHex[value & 15]));
    value >>= 4;
  } while (value);
  while (int(digits.size()) < minDigits) digits.insert(digits.begin(), u'0');
  return Fill(u'x', digits);
}

// Null text removes the mark and puts nothing in its place.
int CKString::FillS(const char16_t *text) { return Fill(u's', std::u16string_view(text ? text : g_empty)); }
