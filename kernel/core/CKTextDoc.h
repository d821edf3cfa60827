// A whole-file text buffer with encoding detection and a small editor of bracketed
// section headers and KEY=value lines (image description files and the like).
#pragma once
#include <vector>

#include "kernel/core/CKString.h"

class CKTextDoc {
public:
  static constexpr u8 kAnsi = 1, kUtf16LE = 2, kUtf16BE = 3, kUtf8 = 4;
  // Save choices beyond 0 (keep) and 1..4 (force): Unicode only when the text needs it.
  static constexpr u8 kKeep = 0, kUtf16LEIfNeeded = 5, kUtf16BEIfNeeded = 6, kUtf8IfNeeded = 7;

  struct Range {
    u16 begin = 0;
    u16 end = 0;
    bool found = false;
  };

  u16 Load(const CKString &path);
  u16 Save(const CKString &path, u8 choice);
  void LoadText(const CKString &text, u8 encoding = kAnsi);  // for callers that build a document

  Range FindSection(const CKString &name) const;
  Range FindKey(const CKString &name, const Range &section) const;
  CKString GetValue(const CKString &section, const CKString &key, const char16_t *escapePattern) const;
  // Every KEY=value line of a section in text order, the key as written (its case kept):
  // for readers of many keys, who would otherwise scan the text again for each one.
  struct KeyLine {
    Range key;
    Range value;
  };
  std::vector<KeyLine> KeyLines(const Range &section) const;
  // A value's text with its escapes decoded, as GetValue returns it.
  CKString ValueText(const Range &value, const char16_t *escapePattern) const;
  void SetValue(const CKString &section, const CKString &key, const CKString &value, const char16_t *escapePattern);
  void SetNumber(const CKString &section, const CKString &key, u64 value);

  const CKString &Text() const { return text_; }
  u8 GetEncoding() const { return encoding_; }

  static constexpr u32 kMaxFileBytes = 65024;  // files this large or larger are refused (122)
  static constexpr char16_t kDefaultPattern[] = u"&#x  ;";

  // Decodes file bytes into the text; the kind found goes to encoding.
  static u16 Decode(const u8 *data, size_t size, CKString &text, u8 &encoding);

private:
  bool AtLineStart(u16 i) const { return i == 0 || text_[u16(i - 1)] == u'\n' || text_[u16(i - 1)] == u'\r'; }
  // The first line start after i (a CR LF pair holds two, as AtLineStart counts them);
  // limit when there is none before it. Lookups step from line to line, not character
  // to character.
  u16 NextLineStart(u16 i, u16 limit) const {
    while (i < limit && text_[i] != u'\n' && text_[i] != u'\r') ++i;
    return i < limit ? u16(i + 1) : limit;
  }
  CKString text_;
  u8 encoding_ = kAnsi;
};
