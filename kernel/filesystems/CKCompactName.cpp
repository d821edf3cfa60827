/*
 * Packs a name into one heap block and unpacks it again. Set picks the narrow or the wide form and
 * writes count, characters and terminator; Get goes through Length and At, so it works the same
 * for both forms. CompareKernelNames gives plain text views the order that Compare gives stored
 * names.
 */
#include "kernel/filesystems/CKCompactName.h"

#include <cstdlib>
#include <cstring>
#include <new>

void CKCompactName::Clear() {
  std::free(data_);
  data_ = nullptr;
}

void CKCompactName::Set(std::u16string_view text) {
  Clear();
  const size_t n = text.size() > 0x7FFF ? 0x7FFF : text.size();  // the count keeps its top bit for the form
  bool narrow = true;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] > 255) {
      narrow = false;
      break;
    }
  }
  const size_t unit = narrow ? 1 : 2;
  // Clear has already run, so if this allocation fails the name is left absent.
  u8 *p = static_cast<u8 *>(std::malloc(2 + (n + 1) * unit));
  if (!p) throw std::bad_alloc();
  // A set top bit marks the narrow form: three narrow characters store 0x8003, three wide ones
  // 0x0003.
  const u16 count = u16(n) | (narrow ? 0x8000 : 0);
  std::memcpy(p, &count, 2);
  if (narrow) {
    for (size_t i = 0; i < n; ++i) p[2 + i] = u8(text[i]);
    p[2 + n] = 0;
  } else {
    std::memcpy(p + 2, text.data(), n * 2);
    std::memset(p + 2 + n * 2, 0, 2);
  }
  data_ = p;
}

CKString CKCompactName::Get() const {
  const u16 n = Length();
  std::u16string s(n, u'\0');
  for (u16 i = 0; i < n; ++i) s[i] = At(i);
  return CKString(std::u16string_view(s));
}

namespace {
char16_t FoldAz(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
}  // namespace

int CompareKernelNames(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = FoldAz(a[i]), y = FoldAz(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}
