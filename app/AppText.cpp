/*
 * Converts, formats and compares the UTF-16 texts of the command logic. The number helpers go
 * through T, and CompareNoCase folds both sides with Fold before it orders them.
 */
#include "app/AppText.h"

Text T(std::string_view utf8) { return Utf8ToUtf16(utf8); }

std::string ToUtf8(const Text &s) { return Utf16ToUtf8(s); }

Text Dec(i64 value) { return T(std::to_string(value)); }
Text DecU(u64 value) { return T(std::to_string(value)); }

Text Format(std::u16string_view format, std::initializer_list<Text> args) {
  Text out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char16_t c = format[i];
    if (c != u'%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    std::u16string_view rest = format.substr(i + 1);
    size_t skip = 0;
    if (rest[0] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    // The letter is not checked against the argument: every argument is already text, so %d and %s
    // both take the next one. Any other letter after the percent sign is kept as written.
    if (rest.substr(0, 4) == u"I64d") skip = 4;
    else if (rest[0] == u's' || rest[0] == u'd' || rest[0] == u'c' || rest[0] == u'x') skip = 1;
    if (skip == 0) {
      out += c;
      continue;
    }
    if (next != args.end()) out += *next++;
    i += skip;
  }
  return out;
}

namespace {
// 0xF7 is the division sign and has no capital. 0xFF stays too, since its capital lies outside
// Latin-1.
char16_t Fold(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 0x20);
  return c;
}
}  // namespace

int CompareNoCase(const Text &a, const Text &b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return CompareValues(a.size(), b.size());
}
