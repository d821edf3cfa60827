// The words and icons of partition-table status codes.
#include <gtest/gtest.h>

#include "app/ResultMessages.h"
#include "tests/app/AppFakes.h"

using namespace apptest;

TEST(ResultMessages, CodesShowTheirMessageWithTheRightIconAndLogKind) {
  Harness h([]() -> ::Root * { return nullptr; });
  // Done, cancelled and the internal codes show nothing.
  for (u8 code : {0, 1, 6, 10, 14, 200}) ShowResult(h.ctx(), code);
  EXPECT_TRUE(h.prompter.boxes.empty());
  EXPECT_EQ(h.app->Log().Count(), 0u);

  ShowResult(h.ctx(), 12);
  ASSERT_EQ(h.prompter.boxes.size(), 1u);
  EXPECT_EQ(h.prompter.boxes[0].caption, u"Tarnwell");
  EXPECT_EQ(h.prompter.boxes[0].icon, eIcon::error);
  EXPECT_TRUE(h.prompter.boxes[0].owned);
  EXPECT_EQ(h.prompter.boxes[0].text.rfind(u"Unable to recover the partition because it overlaps", 0), 0u);
  EXPECT_EQ(h.app->Log().Entries()[0].kind, lkError);

  // Written, but the system kept the old table: a warning, not an error.
  ShowResult(h.ctx(), 9);
  EXPECT_EQ(h.prompter.boxes[1].icon, eIcon::warning);
  EXPECT_EQ(h.app->Log().Entries()[0].kind, lkWarning);
  EXPECT_EQ(h.app->Log().Entries()[0].text.rfind(u"Partition has been recovered however", 0), 0u);
}
