/*
 * Runs one window through a fixed series of reads and compares the ranges it asks for at each one
 * with those expected. The window carries its state from step to step, so the order of the steps
 * matters.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kernel/filesystems/ReadAheadWindow.h"

namespace {

TEST(ReadAheadWindow, AsksEachPartOfARunOnceAndNeverPastItsEnd) {
  constexpr u64 W = ReadAheadWindow::kSectors;
  struct Step {
    u64 sector, runLeft;
    // In the third step W sectors from 1000 + W/2 + 1 reach W/2 + 1 past 1000 + W, where the first
    // request ended.
    std::vector<std::pair<u64, u64>> asked;
  };
  // A long run read in 128-sector pieces, a jump to a short run, and back.
  const std::vector<Step> steps = {
      {1000, 3 * W, {{1000, W}}},
      {1128, 3 * W - 128, {}},
      {1000 + W / 2 + 1, 3 * W - W / 2 - 1, {{1000 + W, W / 2 + 1}}},
      {1000 + W / 2 + 129, 3 * W - W / 2 - 129, {}},
      {90000, 300, {{90000, 300}}},
      {90128, 172, {}},
      {90256, 44, {}},
      {5000, 10, {{5000, 10}}},
  };
  ReadAheadWindow window;
  for (size_t i = 0; i < steps.size(); ++i) {
    std::vector<std::pair<u64, u64>> asked;
    window.Before(steps[i].sector, steps[i].runLeft, [&](u64 f, u64 n) { asked.push_back({f, n}); });
    EXPECT_EQ(asked, steps[i].asked) << "step " << i;
  }
}

}  // namespace
