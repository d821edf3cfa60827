// A name held as compactly as the kernel can: one byte per character while every
// character is below 256, two otherwise. Drives hold millions of these.
#pragma once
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
  u16 Length() const;
  char16_t At(u16 i) const;
  bool IsWide() const { return data_ && !(Count() & 0x8000); }

private:
  u16 Count() const;
  // u16 count (high bit: one byte per character), the characters, a zero terminator.
  u8 *data_ = nullptr;
};

// Kernel name order: code unit by code unit with only a..z folded to upper case; a
// prefix sorts first.
int CompareKernelNames(std::u16string_view a, std::u16string_view b);
