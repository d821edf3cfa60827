// A name held as compactly as the kernel can: one byte per character while every
// character is below 256, two otherwise. Drives hold millions of these.
#pragma once
#include <cstring>

#include "kernel/core/CKString.h"

class CKCompactName {
public:
  CKCompactName() = default;
  CKCompactName(const CKCompactName &) = delete;
  CKCompactName &operator=(const CKCompactName &) = delete;
  ~CKCompactName() { Clear(); }

  void Set(std::u16string_view text);
  void Clear();
  bool IsAbsent() const { return data_ == nullptr; }
  // An absent name reads as the empty text.
  CKString Get() const;
  u16 Length() const { return Count() & 0x7FFF; }
  char16_t At(u16 i) const {
    if (i >= Length()) return 0;
    if (!IsWide()) return data_[2 + i];
    char16_t c;
    std::memcpy(&c, data_ + 2 + size_t(i) * 2, 2);
    return c;
  }
  bool IsWide() const { return data_ && !(Count() & 0x8000); }

  // Kernel name order (see CompareKernelNames), read straight from the stored forms:
  // listing a large folder compares names some million times.
  static int Compare(const CKCompactName &a, const CKCompactName &b) {
    const u16 ca = a.Count(), cb = b.Count();
    const u16 na = ca & 0x7FFF, nb = cb & 0x7FFF;
    const u16 n = na < nb ? na : nb;
    const u8 *pa = a.data_ ? a.data_ + 2 : nullptr, *pb = b.data_ ? b.data_ + 2 : nullptr;
    const bool wa = !(ca & 0x8000), wb = !(cb & 0x8000);
    for (u16 i = 0; i < n; ++i) {
      char16_t x = wa ? Unit(pa, i) : char16_t(pa[i]);
      char16_t y = wb ? Unit(pb, i) : char16_t(pb[i]);
      if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
      if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
      if (x != y) return x < y ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
  }

private:
  u16 Count() const {
    if (!data_) return 0;
    u16 c;
    std::memcpy(&c, data_, 2);
    return c;
  }
  static char16_t Unit(const u8 *p, u16 i) {
    char16_t c;
    std::memcpy(&c, p + size_t(i) * 2, 2);
    return c;
  }
  // u16 count (high bit: one byte per character), the characters, a zero terminator.
  u8 *data_ = nullptr;
};

// Kernel name order: code unit by code unit with only a..z folded to upper case; a
// prefix sorts first.
int CompareKernelNames(std::u16string_view a, std::u16string_view b);
