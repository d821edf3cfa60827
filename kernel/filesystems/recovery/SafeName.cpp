#include "kernel/filesystems/recovery/SafeName.h"

#include <array>
#include <cstdio>

#include "kernel/core/CKString.h"

namespace {

bool IsReservedDeviceName(std::string_view stem) {
  std::string upper;
  for (char c : stem) upper += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
  for (std::string_view r : kPlain)
    if (upper == r) return true;
  return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// The length of text as the limit counts it.
size_t Units(std::string_view text, bool utf16) {
  if (!utf16) return text.size();
  size_t n = 0;
  for (char c : text) {
    const u8 b = u8(c);
    if ((b & 0xC0) == 0x80) continue;
    n += b >= 0xF0 ? 2 : 1;  // four UTF-8 bytes are a surrogate pair in UTF-16
  }
  return n;
}

// The length in bytes of the longest prefix of text within limit (as Units counts)
// that ends on a whole UTF-8 character.
size_t CharacterBoundary(std::string_view text, size_t limit, bool utf16) {
  if (!utf16) {
    if (text.size() <= limit) return text.size();
    size_t n = limit;
    while (n > 0 && (u8(text[n]) & 0xC0) == 0x80) --n;
    return n;
  }
  size_t units = 0, at = 0;
  while (at < text.size()) {
    const u8 b = u8(text[at]);
    const size_t bytes = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    const size_t cost = b >= 0xF0 ? 2 : 1;
    if (units + cost > limit) break;
    units += cost;
    at += bytes < text.size() - at ? bytes : text.size() - at;
  }
  return at;
}

}  // namespace

sHostName SafeHostName(std::u16string_view diskName) {
  std::u16string clean;
  clean.reserve(diskName.size());
  for (char16_t c : diskName) {
    if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\') clean += u'_';
    else clean += c;
  }
  std::string text = Utf16ToUtf8(clean);
  if (text.empty() || text == "." || text == "..") text = "_" + text;

  sHostName name;
  const size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    name.base = text;
  } else {
    name.base = text.substr(0, dot);
    name.extension = text.substr(dot);
  }
  // A device name stays one even with an extension ("CON.txt"), so the stem before the
  // first dot decides.
  const size_t firstDot = name.base.find('.');
  if (IsReservedDeviceName(std::string_view(name.base).substr(0, firstDot))) {
    name.base.insert(firstDot == std::string::npos ? name.base.size() : firstDot, "_");
  }
  return name;
}

sHostName SafeWin32Name(std::u16string_view diskName) {
  std::u16string clean(diskName);
  for (char16_t &c : clean) {
    if (c == u'"' || c == u'*' || c == u':' || c == u'<' || c == u'>' || c == u'?' || c == u'|') c = u'_';
  }
  // Windows cannot open a name that ends in a dot or a blank.
  for (size_t i = clean.size(); i > 0 && (clean[i - 1] == u'.' || clean[i - 1] == u' '); --i) clean[i - 1] = u'_';
  return SafeHostName(clean);
}

std::string FitHostName(const sHostName &name, std::string_view suffix, sNameLimit limit) {
  const size_t nameMax = limit.max == 0 || limit.max > kMaxHostName ? kMaxHostName : limit.max;
  const bool u = limit.utf16;
  const size_t suffixUnits = Units(suffix, u);
  std::string extension = name.extension;
  // Keep room for a base of a few characters: a long "extension" is cut instead.
  const size_t keepBase = 8;
  if (Units(extension, u) + suffixUnits + keepBase > nameMax) {
    const size_t room = nameMax > suffixUnits + keepBase ? nameMax - suffixUnits - keepBase : 0;
    extension.resize(CharacterBoundary(extension, room, u));
  }
  const size_t tail = suffixUnits + Units(extension, u);
  std::string base = name.base;
  if (Units(base, u) + tail > nameMax) base.resize(CharacterBoundary(base, nameMax > tail ? nameMax - tail : 0, u));
  std::string out = base + std::string(suffix) + extension;
  // What cutting left must still be a real name.
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

std::string NumberedHostName(const sHostName &name, u32 n, sNameLimit limit) {
  char counter[16];
  std::snprintf(counter, sizeof counter, "(%05u)", unsigned(n % 100000));
  return FitHostName(name, counter, limit);
}
