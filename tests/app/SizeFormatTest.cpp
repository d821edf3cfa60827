/*
 * Pins the text shown for byte counts, from one byte to the largest 64-bit value, and the blank
 * cell for zero.
 */
#include <gtest/gtest.h>

#include "app/SizeFormat.h"

TEST(SizeFormat, ThreeSignificantDigitsCutNotRounded) {
  struct Case {
    u64 bytes;
    const char *text;
  } cases[] = {
      {1, "1 bytes"},
      {999, "999 bytes"},
      {1000, "0.97 KB"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {10239, "9.99 KB"},
      {10240, "10.0 KB"},
      {102400, "100 KB"},
      {1023 * 1024, "0.99 MB"},
      {1048576, "1.00 MB"},
      {123456789, "117 MB"},
      {500107862016ull, "465 GB"},
      {1099511627776ull, "1.00 TB"},
      {~u64(0), "15.9 EB"},
  };
  for (const Case &c : cases) EXPECT_EQ(ToUtf8(ShortSizeText(c.bytes)), c.text) << c.bytes;
}

TEST(SizeFormat, ZeroIsAnEmptyCell) {
  EXPECT_TRUE(SizeCell(0).empty());
  EXPECT_EQ(ToUtf8(SizeCell(2048)), "2.00 KB");
}
