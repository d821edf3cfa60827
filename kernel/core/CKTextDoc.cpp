/*
 * Turns a file's bytes into one UTF-16 string and edits sections and KEY=value lines in it,
 * rescanning the string for each lookup instead of keeping an index. Load hands the bytes to
 * Decode and remembers the encoding found, which Save reuses unless told otherwise. FindSection
 * yields a range of offsets that FindKey and KeyLines search, and ValueText turns a value's range
 * into text. SetValue rebuilds the whole string, so ranges taken before it must not be used
 * afterwards.
 */
#include "kernel/core/CKTextDoc.h"

#include <string>
#include <vector>

#include "kernel/core/CKFile.h"

namespace {

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The positions of the two blanks of an escape pattern such as "&#x  ;".
bool PatternSlots(std::u16string_view pattern, size_t &first) {
  size_t at = pattern.find(u"  ");
  if (at == std::u16string_view::npos) return false;
  first = at;
  return true;
}

bool NeedsEscape(char16_t c, std::u16string_view pattern) {
  // Control characters, and what would otherwise end a value or start a header or an
  // escape when read back.
  return c < 32 || c == u'[' || (!pattern.empty() && c == pattern[0]);
}

}  // namespace

// A byte order mark decides the encoding; without one the bytes are read as ANSI. Only the UTF-8
// branch can fail, and text is then empty because it was cleared first.
u16 CKTextDoc::Decode(const u8 *data, size_t size, CKString &text, u8 &encoding) {
  text = CKString();
  std::u16string out;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    encoding = kUtf16LE;
    for (size_t i = 2; i + 1 < size; i += 2) out += char16_t(data[i] | (data[i + 1] << 8));
  } else if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
    encoding = kUtf16BE;
    for (size_t i = 2; i + 1 < size; i += 2) out += char16_t((data[i] << 8) | data[i + 1]);
  } else if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    encoding = kUtf8;
    size_t i = 3;
    while (i < size) {
      u8 b = data[i];
      if (b < 0x80) {
        out += char16_t(b);
        ++i;
      } else if ((b & 0xE0) == 0xC0 && i + 1 < size && (data[i + 1] & 0xC0) == 0x80) {
        // Example: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        out += char16_t(((b & 0x1F) << 6) | (data[i + 1] & 0x3F));
        i += 2;
      } else if ((b & 0xF0) == 0xE0 && i + 2 < size && (data[i + 1] & 0xC0) == 0x80 && (data[i + 2] & 0xC0) == 0x80) {
        out += char16_t(((b & 0x0F) << 12) | ((data[i + 1] & 0x3F) << 6) | (data[i + 2] & 0x3F));
        i += 3;
      } else {
        return kErrInvalidData;  // four-byte and broken sequences are not text this kernel keeps
      }
    }
  } else {
    encoding = kAnsi;
    out.resize(size);
    for (size_t i = 0; i < size; ++i) out[i] = AnsiToUnicode(data[i]);
  }
  // Text stops at a zero unit, as any zero-terminated buffer would.
  size_t zero = out.find(char16_t(0));
  // This also drops the terminator Save adds to UTF-16 files, so it does not pile up over repeated
  // loads and saves.
  if (zero != std::u16string::npos) out.resize(zero);
  text = CKString(std::u16string_view(out));
  return 0;
}

// A failed open, size check or read leaves the old document untouched; a failed decode empties the
// text but keeps the old encoding.
u16 CKTextDoc::Load(const CKString &path) {
  CKFile file;
  if (u16 r = file.Open(path, true)) return r;
  u64 size = 0;
  if (u16 r = file.Size(size)) return r;
  // Even at one unit per byte the text stays below CKString::kMaxLength (65519), so nothing is cut
  // and offsets fit a u16.
  if (size >= kMaxFileBytes) return kErrInsufficientBuffer;
  std::vector<u8> bytes(static_cast<size_t>(size));
  if (size) {
    if (u16 r = file.Read(bytes.data(), u32(size))) return r;
  }
  file.Close();
  u8 kind = kAnsi;
  CKString text;
  if (u16 r = Decode(bytes.data(), bytes.size(), text, kind)) {
    text_ = CKString();
    return r;
  }
  text_ = text;
  encoding_ = kind;
  return 0;
}

void CKTextDoc::LoadText(const CKString &text, u8 encoding) {
  text_ = text;
  encoding_ = encoding >= kAnsi && encoding <= kUtf8 ? encoding : kAnsi;
}

u16 CKTextDoc::Save(const CKString &path, u8 choice) {
  u8 kind = encoding_;
  if (choice >= kAnsi && choice <= kUtf8) kind = choice;
  if (choice >= kUtf16LEIfNeeded && choice <= kUtf8IfNeeded) {
    bool wide = false;
    for (u16 i = 0; i < text_.Length(); ++i) wide = wide || text_[i] > 127;
    // A unit above 127 counts as wide even if it has an ANSI byte: 233 with choice 5 gives
    // UTF-16LE, while plain ASCII gives ANSI.
    kind = !wide ? kAnsi : (choice == kUtf16LEIfNeeded ? kUtf16LE : (choice == kUtf16BEIfNeeded ? kUtf16BE : kUtf8));
  }
  std::string bytes;
  switch (kind) {
    case kUtf16LE:
    case kUtf16BE: {
      bool le = kind == kUtf16LE;
      bytes += le ? "\xFF\xFE" : "\xFE\xFF";
      for (u16 i = 0; i < text_.Length(); ++i) {
        char16_t c = text_[i];
        char lo = char(c & 0xFF), hi = char(c >> 8);
        bytes += le ? lo : hi;
        bytes += le ? hi : lo;
      }
      bytes.append(2, '\0');  // UTF-16 files keep their terminator
      break;
    }
    case kUtf8: bytes = "\xEF\xBB\xBF" + text_.ToUtf8(); break;
    default: bytes = text_.ToAnsi(); break;
  }
  CKFile file;
  if (u16 r = file.CreateReplacing(path)) return r;
  if (u16 r = file.Write(bytes.data(), u32(bytes.size()))) {
    file.Discard();
    return r;
  }
  if (u16 r = file.Close()) return r;
  encoding_ = kind;
  return 0;
}

// Compares the upper-cased header at line starts only; the first match wins. The range runs from
// the line after the header to the next "[" at a line start, or to the end of the text: in
// "[A]\r\nX=1\r\n[B]", section A is 5 to 10.
CKTextDoc::Range CKTextDoc::FindSection(const CKString &name) const {
  CKString header(u"[");
  header.Append(name);
  header.Append(u"]");
  header.ToUpper();
  const u16 n = text_.Length(), h = header.Length();
  for (u16 i = 0; i + h <= n; i = NextLineStart(i, n)) {
    bool match = true;
    for (u16 k = 0; k < h && match; ++k) match = Upper(text_[u16(i + k)]) == header[k];
    if (!match) continue;
    u16 body = u16(i + h);
    while (body < n && text_[body] != u'\n') ++body;
    if (body < n) ++body;
    u16 end = body;
    while (end < n && !(text_[end] == u'[' && AtLineStart(end))) end = NextLineStart(end, n);
    return {body, end, true};
  }
  return {};
}

// The "=" is part of the match, so KEY does not match KEY2=, and a blank before the name or the
// "=" prevents a match. With duplicate keys the first counts. An empty value is still found, with
// begin equal to end, unlike a missing key.
CKTextDoc::Range CKTextDoc::FindKey(const CKString &name, const Range &section) const {
  if (!section.found) return {};
  CKString key(name);
  key.ToUpper();
  key.Append(u"=");
  const u16 k = key.Length();
  u16 i = section.begin;
  if (!AtLineStart(i)) i = NextLineStart(i, section.end);
  for (; i + k <= section.end; i = NextLineStart(i, section.end)) {
    bool match = true;
    for (u16 j = 0; j < k && match; ++j) match = Upper(text_[u16(i + j)]) == key[j];
    if (!match) continue;
    u16 v = u16(i + k), e = v;
    while (e < section.end && text_[e] != u'\r' && text_[e] != u'\n') ++e;
    return {v, e, true};
  }
  return {};
}

CKString CKTextDoc::GetValue(const CKString &section, const CKString &key, const char16_t *escapePattern) const {
  return ValueText(FindKey(key, FindSection(section)), escapePattern);
}

std::vector<CKTextDoc::KeyLine> CKTextDoc::KeyLines(const Range &section) const {
  std::vector<KeyLine> lines;
  if (!section.found) return lines;
  for (u16 i = section.begin; i < section.end;) {
    u16 e = i;
    while (e < section.end && text_[e] != u'\r' && text_[e] != u'\n') ++e;
    if (AtLineStart(i)) {
      u16 eq = i;
      while (eq < e && text_[eq] != u'=') ++eq;
      // Lines without "=" or with nothing before it are left out, as is the empty piece between CR
      // and LF. Only the first "=" splits: A=B=C gives key A and value B=C.
      if (eq < e && eq > i) lines.push_back({{i, eq, true}, {u16(eq + 1), e, true}});
    }
    i = e < section.end ? u16(e + 1) : e;
  }
  return lines;
}

CKString CKTextDoc::ValueText(const Range &value, const char16_t *escapePattern) const {
  if (!value.found) return CKString();
  std::u16string_view raw = text_.View().substr(value.begin, value.end - value.begin);
  std::u16string_view pattern = escapePattern ? std::u16string_view(escapePattern) : std::u16string_view();
  size_t slot = 0;
  if (pattern.empty() || !PatternSlots(pattern, slot)) return CKString(raw);
  std::u16string out;
  for (size_t i = 0; i < raw.size();) {
    if (i + pattern.size() <= raw.size()) {
      bool match = true;
      for (size_t k = 0; k < pattern.size() && match; ++k) {
        if (k == slot || k == slot + 1) match = HexDigit(raw[i + k]) >= 0;
        else match = raw[i + k] == pattern[k];
      }
      if (match) {
        // &#x5B; gives 5 * 16 + 11 = 91, which is "[". Skipping the whole escape keeps decoded
        // text from being decoded again; a malformed escape is copied as it stands.
        out += char16_t(HexDigit(raw[i + slot]) * 16 + HexDigit(raw[i + slot + 1]));
        i += pattern.size();
        continue;
      }
    }
    out += raw[i++];
  }
  return CKString(std::u16string_view(out));
}

void CKTextDoc::SetValue(const CKString &section, const CKString &key, const CKString &value,
                         const char16_t *escapePattern) {
  std::u16string_view pattern = escapePattern ? std::u16string_view(escapePattern) : std::u16string_view();
  size_t slot = 0;
  bool escaping = !pattern.empty() && PatternSlots(pattern, slot);
  std::u16string encoded;
  for (u16 i = 0; i < value.Length(); ++i) {
    char16_t c = value[i];
    // Two hex digits reach only 255, so larger units stay as they are.
    if (escaping && c < 256 && NeedsEscape(c, pattern)) {
      static constexpr char16_t kHex[] = u"0123456789ABCDEF";
      std::u16string e(pattern);
      e[slot] = kHex[(c >> 4) & 15];
      e[slot + 1] = kHex[c & 15];
      encoded += e;
    } else if (!escaping && (c == u'\r' || c == u'\n')) {
      encoded += u' ';  // without an escape a line break would end the value early
    } else {
      encoded += c;
    }
  }
  std::u16string text(text_.View());
  Range sec = FindSection(section);
  if (!sec.found) {
    // Without this break the header would not begin a line and FindSection would miss it.
    if (!text.empty() && text.back() != u'\n') text += u"\r\n";
    text += u"[";
    text += section.View();
    text += u"]\r\n";
    // FindSection reads text_, so the new header must be stored there before the second lookup.
    // The offsets it returns are then applied to the local copy, which has to hold the same text.
    text_ = CKString(std::u16string_view(text));
    sec = FindSection(section);
  }
  Range v = FindKey(key, sec);
  if (v.found) {
    text.replace(v.begin, v.end - v.begin, encoded);
    // A value that ends without a line break gets one.
    size_t after = v.begin + encoded.size();
    if (after >= text.size() || (text[after] != u'\r' && text[after] != u'\n')) text.insert(after, u"\r\n");
  } else {
    std::u16string line(key.View());
    line += u'=';
    line += encoded;
    line += u"\r\n";
    size_t at = sec.end;
    // A new key goes at the section's end; if the last line there has no break, one is added and
    // the position moves past its two units.
    if (at > 0 && at <= text.size() && text[at - 1] != u'\n') {
      text.insert(at, u"\r\n");
      at += 2;
    }
    text.insert(at, line);
  }
  text_ = CKString(std::u16string_view(text));
}

// Decimal digits need no escape, so the number is stored as plain text.
void CKTextDoc::SetNumber(const CKString &section, const CKString &key, u64 value) {
  std::string digits = std::to_string(value);
  SetValue(section, key, CKString::FromAnsi(digits.c_str()), kDefaultPattern);
}
