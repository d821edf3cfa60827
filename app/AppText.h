// Text helpers of the command logic. The logic keeps its texts as UTF-16 strings (the
// window layer shows them as they are); kernel texts arrive as CKString.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "kernel/core/CKString.h"

using Text = std::u16string;

// ASCII or UTF-8 literal to text.
Text T(std::string_view utf8);
inline Text FromK(const CKString &s) { return Text(s.View()); }
inline CKString ToK(const Text &s) { return CKString(std::u16string_view(s)); }
std::string ToUtf8(const Text &s);

Text Dec(i64 value);
Text DecU(u64 value);

// Replaces the placeholders %s, %d, %c, %x and %I64d in order with the given texts;
// "%%" stands for one percent sign. Missing arguments leave the placeholder out.
Text Format(std::u16string_view format, std::initializer_list<Text> args);

// Case-insensitive comparison (ASCII and Latin-1 letters fold), -1/0/1.
int CompareNoCase(const Text &a, const Text &b);
template <typename V>
int CompareValues(const V &a, const V &b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
