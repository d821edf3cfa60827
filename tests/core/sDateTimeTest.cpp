/*
 * Checks the conversions of a calendar time to and from seconds, packed DOS values and file times,
 * as well as its two text forms and its ordering. The conversions are tested in both directions,
 * with GNU date as the outside reference for seconds and fixed numbers for the other two.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kernel/core/sDateTime.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(sDateTime, ClearedValue) {
  sDateTime t;
  t.Set(2000, 5, 5, 5, 5, 5);
  t.Clear();
  // A cleared value has month 1 and day 1, not 0, so it differs from what an all-zero DOS value
  // unpacks to.
  EXPECT_EQ(t, (sDateTime{0, 1, 1, 0, 0, 0}));
}

TEST(sDateTime, SecondsMatchGnuDate) {
  TW_REQUIRE_TOOLS("date");
  // The samples include a leap day in a century year (951782400), the last second of the first day
  // (86399) and the last second of the year 9999.
  const long long samples[] = {0, 951782400, 1136073600, 1700000000, 4102444799LL, 86399, 253402300799LL};
  for (long long s : samples) {
    // Without -u the tool would print local time, and the result would depend on the machine's
    // time zone.
    auto r = tw::test::Run("date -u -d @" + std::to_string(s) + " '+%m/%d/%Y %H:%M:%S'");
    ASSERT_EQ(r.exitCode, 0);
    sDateTime t;
    t.FromSeconds(s);
    EXPECT_EQ(t.NumericText().ToUtf8() + "\n", r.out) << s;
    EXPECT_EQ(t.ToSeconds(), s);
  }
}

TEST(sDateTime, DosPackedValues) {
  sDateTime t;
  t.FromDos(0);
  EXPECT_EQ(t, (sDateTime{1980, 0, 0, 0, 0, 0})) << "month and day 0 are not corrected";
  EXPECT_EQ(t.CalendarText().ToUtf8().substr(0, 3), "***");
  // 2006-03-07 15:05:42
  u32 packed = (26u << 25) | (3u << 21) | (7u << 16) | (15u << 11) | (5u << 5) | 21u;
  // The year field counts from 1980, so 26 means 2006, and the seconds field counts pairs, so 21
  // means 42.
  t.FromDos(packed);
  EXPECT_EQ(t, (sDateTime{2006, 3, 7, 15, 5, 42}));
  EXPECT_EQ(t.ToDos(), packed);
  t.second = 43;
  EXPECT_EQ(t.ToDos(), packed) << "seconds are halved, truncated";
}

TEST(sDateTime, FileTimeRoundTripAndZeroMeansNotSet) {
  sDateTime t;
  t.Set(2006, 1, 1, 0, 0, 0);
  u64 ticks = t.ToFileTime();
  // File times count 100 ns ticks from 1601: 1136073600 Unix seconds plus 11644473600 make
  // 12780547200 seconds, times ten million.
  EXPECT_EQ(ticks, 127805472000000000ULL);
  sDateTime back;
  back.FromFileTime(ticks);
  EXPECT_EQ(back, t);
  EXPECT_EQ(back.ToFileTime(), ticks);
  sDateTime zero;
  // The value is filled in first, so the check shows that a file time of 0 clears it instead of
  // leaving it untouched.
  zero.Set(2010, 2, 3, 4, 5, 6);
  zero.FromFileTime(0);
  EXPECT_TRUE(zero.IsClear());
  // Past 2038: seconds stay 64-bit.
  sDateTime late;
  late.Set(2100, 12, 31, 23, 59, 58);
  sDateTime again;
  again.FromFileTime(late.ToFileTime());
  EXPECT_EQ(again, late);
}

TEST(sDateTime, Texts) {
  // Hour 0 reads as 12 AM and hour 12 as 12 PM. A month of 13 is printed as it stands in the
  // numeric form and becomes "***" in the calendar form.
  const std::tuple<sDateTime, const char *, const char *> cases[] = {
      {{2006, 3, 7, 15, 5, 0}, "03/07/2006 15:05:00", "Mar, 7 2006 3:05 PM"},
      {{1999, 12, 31, 0, 9, 9}, "12/31/1999 00:09:09", "Dec, 31 1999 12:09 AM"},
      {{2020, 1, 1, 12, 0, 0}, "01/01/2020 12:00:00", "Jan, 1 2020 12:00 PM"},
      {{2020, 13, 1, 11, 59, 0}, "13/01/2020 11:59:00", "***, 1 2020 11:59 AM"},
  };
  for (const auto &[t, numeric, calendar] : cases) {
    EXPECT_EQ(t.NumericText().ToUtf8(), numeric);
    EXPECT_EQ(t.CalendarText().ToUtf8(), calendar);
  }
}

TEST(sDateTime, IsLaterThanComparesFieldByField) {
  // c has the larger month, day and time but the smaller year, so the comparison must stop at the
  // first field that differs.
  sDateTime a{2020, 1, 1, 0, 0, 1}, b{2020, 1, 1, 0, 0, 0}, c{2019, 12, 31, 23, 59, 59};
  EXPECT_TRUE(a.IsLaterThan(b));
  EXPECT_FALSE(b.IsLaterThan(a));
  EXPECT_TRUE(b.IsLaterThan(c));
  EXPECT_FALSE(a.IsLaterThan(a));
}

}  // namespace
