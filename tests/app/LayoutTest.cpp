/*
 * Checks the window layout arithmetic on bare numbers: limits that a dragged size is clamped to,
 * column widths, the order Tab moves in, and the progress bar's text and width.
 */
#include <gtest/gtest.h>

#include "app/Layout.h"

TEST(Layout, TreeWidthStaysBetweenATenthAndAHalfUnlessAlreadyOutside) {
  sRange r = TreeWidthLimits(1000, 250);
  EXPECT_EQ(r.Clamp(50), 100);
  EXPECT_EQ(r.Clamp(700), 500);
  EXPECT_EQ(r.Clamp(300), 300);
  // The starting width of 800 is already past the half mark of 500, so it becomes the upper limit
  // itself.
  sRange wide = TreeWidthLimits(1000, 800);
  EXPECT_EQ(wide.Clamp(900), 800);
  EXPECT_EQ(wide.Clamp(600), 600);
  sRange narrow = TreeWidthLimits(1000, 40);
  EXPECT_EQ(narrow.Clamp(10), 40);
}

TEST(Layout, LogTopBetweenHalfAndNineTenths) {
  sRange r = LogTopLimits(40, 640);
  EXPECT_EQ(r.low, 340);
  EXPECT_EQ(r.high, 580);
}

TEST(Layout, LogColumnsEndWhereTheTreeEnds) {
  // The first two columns fill the tree's width exactly: 90 + 164 = 254.
  sLogColumns c = FitLogColumns(1000, 254);
  EXPECT_EQ(c.event, 90);
  EXPECT_EQ(c.time, 164);
  EXPECT_EQ(c.text, 1000 - 90 - 164 - 19);
}

TEST(Layout, TabAlternatesListAndTree) {
  CTabCycle tab;
  EXPECT_EQ(tab.Press(), CTabCycle::list);
  EXPECT_EQ(tab.Press(), CTabCycle::tree);
  EXPECT_EQ(tab.Press(), CTabCycle::list);
}

TEST(Layout, ProgressTextOnlyAboveTenPercent) {
  EXPECT_STREQ(ProgressTextFormat(10), "");
  EXPECT_STREQ(ProgressTextFormat(11), "%d%%");
  EXPECT_EQ(ProgressBarWidth(200, 45), 90);
  EXPECT_EQ(ProgressBarWidth(200, 150), 200);
  EXPECT_EQ(ProgressBarWidth(200, -5), 0);
}
