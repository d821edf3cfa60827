/*
 * These tests pin the exact text that the app's formatting helpers return, with each result
 * converted to UTF-8 so that a failure prints readably. They need no fixture and share no state.
 */
#include <gtest/gtest.h>

#include "app/AppText.h"
#include "app/EntryText.h"

TEST(AppText, FormatFillsPlaceholdersInOrder) {
  EXPECT_EQ(ToUtf8(Format(u"%s (%s) %s", {u"a", u"b", u"c"})), "a (b) c");
  EXPECT_EQ(ToUtf8(Format(u"%d %I64d %%", {u"1", u"2"})), "1 2 %");
  EXPECT_EQ(ToUtf8(Format(u"%s and %s", {u"only"})), "only and ");
  EXPECT_EQ(ToUtf8(Format(u"100%", {})), "100%");
}

TEST(EntryText, AttributeLettersAndSortKey) {
  EXPECT_EQ(ToUtf8(AttributeLetters(0x1 | 0x2 | 0x4 | 0x20 | 0x800 | 0x4000)), "RHSACE");
  // The sort key holds the same six letters in another order: hidden, archive and system come
  // before read-only.
  EXPECT_EQ(ToUtf8(AttributeSortKey(0x1 | 0x2 | 0x4 | 0x20 | 0x800 | 0x4000)), "HASRCE");
  EXPECT_EQ(ToUtf8(AttributeLetters(0x10)), "");
}

TEST(EntryText, IdentifiersShowTheirLowWordSigned) {
  EXPECT_EQ(ToUtf8(IdCell(0xFFFFFFFFull)), "-1");
  // Only the low 32 bits count: 0x1000000005 loses its upper part and shows 5.
  EXPECT_EQ(ToUtf8(IdCell(0x1000000005ull)), "5");
  EXPECT_TRUE(IsOrphanFolderId(0x7FFFFFFFFFFFFFFFull));
}

// Flags can combine. 0x13 sets 0x10, 0x02 and 0x01, and the attribute text of 0x02 wins; in 0x21
// the name text of 0x01 beats 0x20.
TEST(EntryText, ValidityWarningTakesTheLastMatchingTest) {
  struct Case {
    u8 validity;
    const char *sharing;
    const char *text;
  } cases[] = {
      {0x10, "", "Object's first cluster number is invalid."},
      {0x20, "\\other.txt", "Object's first cluster is occupied by other file data. See: \\other.txt"},
      {0x40, "", "Object's first cluster does not contain valid data for the beginning of a file."},
      {0x21, "\\other.txt", "Object's file name contains invalid symbols."},
      {0x13, "", "Object's attribute set contains invalid values."},
      {0x80, "", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(ToUtf8(ValidityWarning(c.validity, T(c.sharing))), c.text) << int(c.validity);
}

TEST(EntryText, DatesOfYearZeroAreEmpty) {
  sDateTime t;
  EXPECT_TRUE(DateCell(t).empty());
  t.Set(2006, 3, 7, 15, 5, 0);
  EXPECT_EQ(ToUtf8(DateCell(t)), "Mar, 7 2006 3:05 PM");
}
