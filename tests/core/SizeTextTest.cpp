/*
 * Checks the fixed-width text for byte counts, first against exact strings and then by length
 * alone over a wide range of sizes.
 */
#include <gtest/gtest.h>

#include "kernel/core/KNames.h"

namespace {

struct SizeCase {
  long long bytes;
  const char *text;
};

TEST(SizeText, FollowsTheFourDigitRule) {
  // The unit changes at 1000, not at 1024: 1048064 bytes are 1023.5 KB, so they become 0.9995 MB,
  // which rounds to "1.000 MB".
  const SizeCase cases[] = {
      {0, "    0 B "},
      {512, "  512 B "},
      {999, "  999 B "},
      {1000, "0.977 KB"},
      {1536, "1.500 KB"},
      {9830, "09.60 KB"},
      {102093, "099.7 KB"},
      {1048064, "1.000 MB"},
      {123456789, "117.7 MB"},
      {500107862016LL, "465.8 GB"},
      {1099511627776000LL, " 1000 TB"},
      {5 * 1099511627776LL, "5.000 TB"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(SizeText(c.bytes).ToUtf8(), c.text) << c.bytes;
  }
}

TEST(SizeText, IsAlwaysEightCharactersFromOneThousandOn) {
  for (long long n = 1000; n < (1LL << 50); n = n * 3 + 7) {
    EXPECT_EQ(SizeText(n).Length(), 8) << n;
  }
}

}  // namespace
