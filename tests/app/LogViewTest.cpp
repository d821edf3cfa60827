/*
 * Drives a log view with a fake screen and a clock that stands still, then reads back either the
 * entries in memory or the bytes of a saved file. The two run in opposite order: entries come
 * newest first, the file oldest first. A save also logs its own outcome once the attempt is over,
 * so the tests look for that report at index 0 and do not expect it in the file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"

using namespace apptest;

namespace {

struct LogFixture : ::testing::Test {
  // ui and clock must stay declared ahead of log, because members are built in declaration order
  // and log is constructed from both.
  FakeUi ui;
  FixedClock clock;
  CLogView log{ui, clock};
  std::vector<Text> Texts() {
    std::vector<Text> t;
    for (auto &e : log.Entries()) t.push_back(e.text);
    return t;
  }
  std::string Read(const std::string &path) {
    auto bytes = tw::test::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  }
};

}  // namespace

TEST_F(LogFixture, RepeatedTextIsWrittenOnceAndNewestComesFirst) {
  // A repeat is dropped when it equals the text just before it, so the last A, which follows B, is
  // written again.
  for (const char16_t *t : {u"A", u"A", u"B", u"A"}) log.LogInformation(t);
  EXPECT_EQ(Texts(), (std::vector<Text>{u"A", u"B", u"A"}));
}

TEST_F(LogFixture, RepeatIsSuppressedWhateverTheKind) {
  log.LogError(u"x");
  log.LogWarning(u"x");
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Entries()[0].kind, lkError);
}

TEST_F(LogFixture, ClearKeepsTheLastTextSoItIsNotWrittenAgain) {
  log.LogInformation(u"before");
  log.ResetColumns();
  EXPECT_EQ(log.Count(), 0u);
  log.LogInformation(u"before");
  EXPECT_EQ(log.Count(), 0u);
  log.LogInformation(u"after");
  EXPECT_EQ(Texts(), (std::vector<Text>{u"after"}));
}

TEST_F(LogFixture, EntryCarriesCaptionAndTwoDigitDateTime) {
  log.LogWarning(u"w");
  EXPECT_EQ(U8(CLogView::KindCaption(lkWarning)), " Warning");
  EXPECT_EQ(U8(CLogView::KindCaption(lkError)), " Error");
  EXPECT_EQ(U8(CLogView::KindCaption(lkInformation)), " Information");
  EXPECT_EQ(U8(log.Entries()[0].time), "12/20/26 07:05:09");
}

TEST_F(LogFixture, SavedFileListsOldestFirstWithKindLetters) {
  tw::test::TempDir dir;
  log.LogError(u"first");
  log.LogWarning(u"second");
  log.LogInformation(u"third \u00e9");
  ASSERT_TRUE(log.SaveToFile(dir.file("RECOVERY.LOG")));
  EXPECT_EQ(Read(dir.file("RECOVERY.LOG")),
            "E\t12/20/26 07:05:09\tfirst\r\nW\t12/20/26 07:05:09\tsecond\r\nI\t12/20/26 07:05:09\tthird \xC3\xA9\r\n");
  EXPECT_EQ(U8(log.Entries()[0].text), "Log file has been saved to " + dir.file("RECOVERY.LOG"));
}

TEST_F(LogFixture, SavingAnEmptyLogMakesAnEmptyFileAndSaysSo) {
  tw::test::TempDir dir;
  ASSERT_TRUE(log.SaveToFile(dir.file("empty.log")));
  EXPECT_TRUE(Read(dir.file("empty.log")).empty());
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Entries()[0].kind, lkInformation);
}

TEST_F(LogFixture, LongMessagesAreCutInTheFileOnly) {
  tw::test::TempDir dir;
  Text longText(1500, u'x');
  log.LogInformation(longText);
  ASSERT_TRUE(log.SaveToFile(dir.file("long.log")));
  std::string saved = Read(dir.file("long.log"));
  // The prefix is 20 bytes (letter, tab, 17 characters of date and time, tab), the text is cut to
  // 1023 and CR LF adds 2, which gives 1045.
  EXPECT_EQ(saved.size(), std::string("I\t12/20/26 07:05:09\t").size() + 1023 + 2);
  EXPECT_EQ(log.Entries()[1].text.size(), 1500u);
}

TEST_F(LogFixture, FailuresAreReportedAndNothingIsClaimed) {
  tw::test::TempDir dir;
  log.LogInformation(u"entry");
  // A folder that does not exist: the file cannot be created.
  EXPECT_FALSE(log.SaveToFile(dir.file("missing/RECOVERY.LOG")));
  EXPECT_EQ(U8(log.Entries()[0].text), "Unable to create a log file");
  // A folder standing where the file should go: the write cannot complete.
  std::filesystem::create_directory(dir.file("taken"));
  // With something inside it, the folder cannot be cleared away by a plain remove to make room for
  // the file.
  std::filesystem::create_directory(dir.file("taken/inner"));
  EXPECT_FALSE(log.SaveToFile(dir.file("taken")));
  EXPECT_EQ(log.Entries()[0].kind, lkError);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("taken.tmp")));
}

TEST_F(LogFixture, SaveLogCommandAsksForTheFileAndCancelWritesNothing) {
  tw::test::TempDir dir;
  FakeChooser chooser;
  // No path has been queued in the chooser yet, which stands for the user pressing Cancel.
  log.SaveLogCommand(chooser);
  ASSERT_EQ(chooser.dialogs.size(), 1u);
  EXPECT_EQ(U8(chooser.dialogs[0].title), "Save a Log File");
  EXPECT_EQ(U8(chooser.dialogs[0].initialName), "RECOVERY.LOG");
  EXPECT_EQ(U8(chooser.dialogs[0].filterDescription), "Log Files (*.LOG)");
  EXPECT_FALSE(chooser.dialogs[0].owned);
  EXPECT_EQ(log.Count(), 0u);
  chooser.paths.push_back(dir.file("x.LOG"));
  log.SaveLogCommand(chooser);
  EXPECT_TRUE(std::filesystem::exists(dir.file("x.LOG")));
}

TEST_F(LogFixture, ConcurrentWritersNeitherLoseNorTearEntries) {
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      // Each text is unique through its writer and counter, so the suppression of repeats cannot
      // drop one and 4 x 200 must give exactly 800.
      for (int i = 0; i < 200; ++i) log.LogInformation(T("w" + std::to_string(w) + "-" + std::to_string(i)));
    });
  for (auto &t : writers) t.join();
  EXPECT_EQ(log.Count(), 800u);
}
