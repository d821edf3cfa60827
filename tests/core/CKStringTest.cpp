/*
 * Checks the kernel's string class: buffer growth, the length limit, placeholder filling, editing,
 * comparison, number parsing and conversion between character sets. Text is held in 16-bit units,
 * so lengths and indexes count units, not characters or bytes. Some operations change the string
 * in place and also return a result, and the tests check both. Many expectations go through U8, so
 * a mismatch is printed as readable text.
 */
#include <gtest/gtest.h>

#include "kernel/core/CKString.h"
#include "kernel/core/KNames.h"

namespace {

std::string U8(const CKString &s) { return s.ToUtf8(); }

TEST(CKString, CapacityIsAMultipleOfSixteenAboveTheLength) {
  CKString s;
  EXPECT_EQ(s.Capacity(), 16);
  s.Assign(u"0123456789abcdef");  // 16 units need 17 with the terminator
  EXPECT_EQ(s.Capacity(), 32);
  s.SetLength(3, u'x');
  EXPECT_EQ(s.Capacity(), 32) << "shrinking keeps the buffer";
}

TEST(CKString, VeryLongInputIsCutWithoutWrapping) {
  // A 16-bit count would wrap 70000 to 4464; the length has to stop at kMaxLength instead.
  std::u16string big(70000, u'a');
  CKString s(big);
  EXPECT_EQ(s.Length(), CKString::kMaxLength);
  EXPECT_GT(s.Capacity(), s.Length());
  s.Append(u"more");
  EXPECT_EQ(s.Length(), CKString::kMaxLength);
  s.SetLength(65535, u'b');
  EXPECT_EQ(s.Length(), CKString::kMaxLength);
  CKString t(std::u16string(65500, u'c'));
  // 65500 + 100 passes the limit and would wrap to 64 in 16 bits. The append keeps what fits: unit
  // 65500 is the first d.
  t.Append(CKString(std::u16string(100, u'd')));
  EXPECT_EQ(t.Length(), CKString::kMaxLength);
  EXPECT_EQ(t[65499], u'c');
  EXPECT_EQ(t[65500], u'd');
}

TEST(CKString, FillsPlaceholdersByLetterInOrder) {
  CKString s = KernelMessage(7);  // "Bad (%s) sectors detected from %d to %d on %s."
  // FillD passes over the %s in front and takes the first %d, so numbers and words may be filled
  // in either order, but values for the same letter must come in text order.
  EXPECT_EQ(s.FillD(100), 1);
  EXPECT_EQ(s.FillD(107), 1);
  EXPECT_EQ(s.FillS(u"unreadable"), 1);
  EXPECT_EQ(s.FillS(u"Hard Disk 0"), 1);
  EXPECT_EQ(U8(s), "Bad (unreadable) sectors detected from 100 to 107 on Hard Disk 0.");
  EXPECT_EQ(s.FillD(1), 0) << "no placeholder left";
  EXPECT_EQ(U8(s), "Bad (unreadable) sectors detected from 100 to 107 on Hard Disk 0.");

  CKString ratio = KernelMessage(53);
  ratio.FillD(42);
  EXPECT_EQ(U8(ratio), "Saving %s of %s ... (compression ratio: 42%)");

  CKString hex(u"%xh / %X");
  hex.FillX(0x80);
  // The second argument is the least number of digits: AB becomes 00AB.
  hex.FillX(0xAB, 4);
  EXPECT_EQ(U8(hex), "80h / 00AB");
  CKString zero(u"%d %x");
  zero.FillD(0);
  zero.FillX(0);
  EXPECT_EQ(U8(zero), "0 0");
}

TEST(CKString, EditingOperations) {
  CKString s(u"  hello world  ");
  s.Trim();
  EXPECT_EQ(U8(s), "hello world");
  EXPECT_EQ(s.Find(u'o'), 4);
  EXPECT_EQ(s.Find(u'z'), CKString::kNotFound);
  EXPECT_EQ(CKString().Find(u'a'), CKString::kNotFound);

  CKString k(u"abcdef");
  k.Keep(2, 3);
  EXPECT_EQ(U8(k), "cde");
  k.Keep(1, CKString::kToEnd);
  EXPECT_EQ(U8(k), "de");
  // k is now "de", so position 5 lies past its end; that empties the string.
  k.Keep(5, 1);
  EXPECT_TRUE(k.IsEmpty());

  CKString p(u"C:\\dir\\file.txt");
  // The string is cut in place and the kept part is returned as well. If the character is missing,
  // the string itself becomes empty, so a caller that still needs the text must copy it first.
  CKString cut = p.CutAfterLast(u'\\');
  EXPECT_EQ(U8(p), "C:\\dir\\");
  EXPECT_EQ(U8(cut), "C:\\dir\\");
  CKString none(u"abc");
  EXPECT_TRUE(none.CutAfterLast(u'/').IsEmpty());
  EXPECT_TRUE(none.IsEmpty());

  CKString pad(u"ab");
  pad.SetLength(4, u'-');
  EXPECT_EQ(U8(pad), "ab--");
  // A zero unit ends the text, so growing with zeros adds nothing to what is read back.
  pad.SetLength(6, 0);
  EXPECT_EQ(U8(pad), "ab--");

  CKString c(u"MiXeD1");
  c.ToUpper();
  EXPECT_EQ(U8(c), "MIXED1");
  c.ToLower();
  EXPECT_EQ(U8(c), "mixed1");
}

TEST(CKString, Comparisons) {
  CKString s(u"abc");
  EXPECT_TRUE(s.Equals(u"abc"));
  EXPECT_FALSE(s.Equals(u"ABC"));
  EXPECT_TRUE(s.EqualsAnsi("abc"));
  EXPECT_TRUE(s.IsLess(u"abd"));
  EXPECT_TRUE(s.IsLess(u"abcd")) << "the terminator compares below any unit";
  EXPECT_FALSE(s.IsLess(u"ab"));
  EXPECT_FALSE(s.IsLess(u"abc"));
  EXPECT_EQ(s.CompareNoCase(u"ABC", 10), 0);
  EXPECT_LT(s.CompareNoCase(u"ABD", 10), 0);
  // The limit of 2 stops the comparison before the third unit, where the strings differ.
  EXPECT_EQ(s.CompareNoCase(u"ABX", 2), 0);
  EXPECT_GT(s.CompareNoCase(u"AB", 10), 0);
  EXPECT_TRUE(s.StartsWithNoCase(u"AB"));
  CKString path(u"NTFS:\\dir");
  EXPECT_TRUE(path.RemovePrefixNoCase(u"ntfs:"));
  EXPECT_EQ(U8(path), "\\dir");
}

TEST(CKString, ToInteger) {
  // One unexpected character makes the whole result 0, even after valid digits, as in "1a", "12 "
  // and "0x10". A 0 can therefore mean zero or unusable text.
  const std::tuple<const char16_t *, bool, long long> cases[] = {
      {u"123", false, 123},  {u"-42", false, -42}, {u"+7", false, 7},  {u"1a", false, 0},
      {u"ff", true, 255},    {u"FF", true, 255},   {u"-10", true, -16}, {u"", false, 0},
      {u"12 ", false, 0},    {u"0x10", true, 0}};
  for (auto [text, hex, value] : cases) EXPECT_EQ(CKString(text).ToInteger(hex), value) << U8(CKString(text));
}

TEST(CKString, ShortNames) {
  // The columns are the text, whether lower case is rejected, and the expected answer. LONGNAME1
  // fails with nine characters before the dot, TEXT with four after it.
  const std::tuple<const char16_t *, bool, bool> cases[] = {
      {u"", false, true},           {u"README.TXT", false, true}, {u"LONGNAME1.TXT", false, false},
      {u"A.TEXT", false, false},    {u"A.B.C", false, false},     {u"A B", false, false},
      {u"A+B", false, false},       {u"readme.txt", false, true}, {u"readme.txt", true, false},
      {u"NOEXT", true, true},       {u"X[1]", false, false},      {u"\x7f", false, false}};
  for (auto [text, rejectLower, valid] : cases)
    EXPECT_EQ(CKString(text).IsShortName(rejectLower), valid) << U8(CKString(text));
}

TEST(CKString, AnsiIsWindows1252AndRoundTrips) {
  const char text[] = "\x80 caf\xE9 \x9F";
  CKString s = CKString::FromAnsi(text);
  EXPECT_EQ(s[0], u'\u20AC');
  EXPECT_EQ(s[5], u'\u00E9');
  EXPECT_EQ(s[7], u'\u0178');
  EXPECT_EQ(s.ToAnsi(), std::string(text));
  // This includes the byte values that Windows-1252 leaves unassigned: they too must map to a unit
  // that maps back.
  for (int b = 1; b < 256; ++b) EXPECT_EQ(UnicodeToAnsi(AnsiToUnicode(u8(b))), b);
  char small[4];
  // Four bytes hold three characters and the terminator; the result counts only the characters.
  EXPECT_EQ(s.ToAnsi(small, sizeof small), 3u);
  EXPECT_EQ(std::string(small), "\x80 c");
  EXPECT_EQ(CKString(u"\u4e2d").ToAnsi(), "?");
}

TEST(CKString, Utf8RoundTripsIncludingSurrogatePairs) {
  // The literal is split before the e, which would otherwise be read as one more digit of the hex
  // escape.
  std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80";
  CKString s = CKString::FromUtf8(utf8);
  EXPECT_EQ(s.ToUtf8(), utf8);
  // Eight single units and one surrogate pair make 10.
  EXPECT_EQ(s.Length(), 10);
  CKString broken = CKString::FromUtf8("a\xC3");
  EXPECT_EQ(broken[1], u'\uFFFD');
  CKString swapped;
  const char16_t be[] = {0x4100, 0x4200, 0};
  swapped.AppendSwapped(be, 2);
  EXPECT_EQ(U8(swapped), "AB");
}

TEST(CKString, SelfAppendAndCopies) {
  CKString s(u"ab");
  // Source and target are the same string, so the append must not lose its source while it grows
  // the buffer.
  s.Append(s);
  EXPECT_EQ(U8(s), "abab");
  CKString t = s;
  t.Append(u"!");
  EXPECT_EQ(U8(s), "abab");
  CKString moved = std::move(t);
  EXPECT_EQ(U8(moved), "abab!");
  EXPECT_TRUE(t.IsEmpty());  // NOLINT(bugprone-use-after-move): a moved-from string is empty
  t.Append(u"x");
  EXPECT_EQ(U8(t), "x");
}

}  // namespace
