// The kernel's UTF-16 string: a value type with a 16-bit length and capacity.
// Length arithmetic never wraps: input that would pass 65,535 code units is cut.
#pragma once
#include <string>
#include <string_view>

#include "kernel/core/KTypes.h"

class CKString {
public:
  // The longest text whose capacity, (n OR 15) + 1, still fits the 16-bit field.
  static constexpr u16 kMaxLength = 65519;
  static constexpr u16 kNotFound = 0xFFFF;
  static constexpr u16 kToEnd = 0xFFFF;

  CKString();
  CKString(const char16_t *text);
  CKString(std::u16string_view text);
  CKString(const char16_t *a, const char16_t *b);  // concatenation
  CKString(const CKString &other);
  CKString(CKString &&other) noexcept;
  ~CKString();
  CKString &operator=(const CKString &other);
  CKString &operator=(CKString &&other) noexcept;
  CKString &operator=(const char16_t *text);

  // ANSI text is Windows-1252 (the kernel's code page for file headers and disk names).
  static CKString FromAnsi(const char *text);
  static CKString FromAnsi(std::string_view text);
  // Operating-system text (paths, names shown on a terminal) is UTF-8.
  static CKString FromUtf8(std::string_view text);
  static CKString FromAscii(const char *text) { return FromAnsi(text); }

  void Assign(const char16_t *text);
  void Assign(std::u16string_view text);
  void AssignAnsi(const char *text);
  void Append(const char16_t *text);
  void Append(const CKString &text);
  void Append(const char16_t *text, size_t n);  // at most n code units, stops at a zero
  void Append(char16_t c);
  void AppendAnsi(const char *text);
  void AppendSwapped(const char16_t *text, size_t n);  // big-endian UTF-16 from UDF and CD structures

  // Writes at most bufferSize - 1 bytes and a terminator; returns the count written.
  size_t ToAnsi(char *buffer, size_t bufferSize) const;
  std::string ToAnsi() const;
  std::string ToUtf8() const;

  void SetLength(u16 n, char16_t fill);
  void Keep(u16 start, u16 count);
  void Trim();
  u16 Find(char16_t c) const;
  CKString CutAfterLast(char16_t c);
  void ToLower();
  void ToUpper();

  bool Equals(const char16_t *text) const;
  bool Equals(const CKString &other) const { return Equals(other.c_str()); }
  bool EqualsAnsi(const char *text) const;
  bool IsLess(const char16_t *text) const;
  int CompareNoCase(const char16_t *text, u16 n) const;
  bool StartsWithNoCase(const char16_t *text) const;
  bool RemovePrefixNoCase(const char16_t *text);
  i64 ToInteger(bool hex) const;
  bool IsShortName(bool rejectLowerCase) const;

  // Each fill replaces the first remaining placeholder of its letter; 1 when replaced.
  int FillD(u64 value);
  int FillX(u64 value, int minDigits = 1);
  int FillS(const char16_t *text);
  int FillS(const CKString &text) { return FillS(text.c_str()); }

  const char16_t *c_str() const { return buffer_; }
  u16 Length() const { return length_; }
  u16 Capacity() const { return capacity_; }
  bool IsEmpty() const { return length_ == 0; }
  char16_t operator[](u16 i) const { return i < length_ ? buffer_[i] : 0; }
  std::u16string_view View() const { return {buffer_, length_}; }

  bool operator==(const CKString &o) const { return View() == o.View(); }
  bool operator!=(const CKString &o) const { return !(*this == o); }

private:
  void Reserve(size_t n);  // makes room for n code units plus the terminator
  void SetContent(const char16_t *text, size_t n);
  int Fill(char16_t letter, std::u16string_view replacement);

  char16_t *buffer_;
  u16 length_ = 0;
  u16 capacity_ = 0;
};

// Windows-1252 conversions, one byte to one code unit and back ('?' for what has no byte).
char16_t AnsiToUnicode(u8 c);
u8 UnicodeToAnsi(char16_t c);
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
