/*
 * Drives the kernel event handler with scripted prompts, a scripted file chooser, a fixed clock
 * and a recording UI, then checks what it answers and what it logs. A test queues the answers
 * first, makes the call, and afterwards reads the returned value, the recorded dialogs and the
 * log. Stop polls depend on shared state in COperations, so those tests open an operation there
 * before they poll and close it again at the end.
 */
#include <gtest/gtest.h>

#include "tests/app/AppFakes.h"

using namespace apptest;

namespace {

// Members are built in the order declared and the later ones are built from the earlier ones, so
// lock, ui, updateUi and runner must stay above ops, and events must stay last.
struct EventsFixture : ::testing::Test {
  FakeUi ui;
  FixedClock clock;
  ScriptedPrompter prompter;
  FakeChooser chooser;
  InlineRunner runner;
  CCSection lock;
  CUpdateUI updateUi{ui};
  COperations ops{lock, ui, updateUi, runner};
  CLogView log{ui, clock};
  CMyEvents events{ops, log, ui, prompter, chooser};

  // The log lists its newest entry first, so index 0 is the line written last. An empty log gives
  // an empty text instead of an access past the end.
  Text LastLog() { return log.Entries().empty() ? Text() : log.Entries()[0].text; }
};

}  // namespace

// For kind 0 a box appears in the rows that offer No together with Yes or Retry, and its Yes
// button stands for whichever of the two was offered. A box that failed counts as No. Without a
// box, Retry wins over Yes, and a mask holding neither gives No.
TEST_F(EventsFixture, AskMapsPermittedAnswersToBoxesOrFixedAnswers) {
  struct Case {
    u8 kind;
    u32 answers;
    int box;  // scripted box answer, or -1 when no box may be shown
    u32 expected;
  } cases[] = {
      {1, kAnswerYes | kAnswerNo, -1, kAnswerYes},
      {0, kAnswerYes | kAnswerNo, baYes, kAnswerYes},
      {0, kAnswerYes | kAnswerNo, baNo, kAnswerNo},
      {0, kAnswerYes | kAnswerNo, baFailed, kAnswerNo},
      {0, kAnswerRetry | kAnswerNo, baYes, kAnswerRetry},
      {0, kAnswerRetry | kAnswerNo, baNo, kAnswerNo},
      {0, kAnswerRetry, -1, kAnswerRetry},
      {0, kAnswerYes, -1, kAnswerYes},
      {0, kAnswerYes | kAnswerRetry, -1, kAnswerRetry},
      {0, kAnswerIgnoreAll, -1, kAnswerNo},
      {0, 0, -1, kAnswerNo},
  };
  for (const Case &c : cases) {
    // The rows share one prompter, so its record is cleared for each. A row with -1 queues no
    // answer, which would otherwise be left over for the next box.
    prompter.boxes.clear();
    if (c.box >= 0) prompter.answers.push_back(c.box);
    EXPECT_EQ(events.Ask(c.kind, CKString(u"Continue?"), c.answers), c.expected) << int(c.kind) << " " << c.answers;
    EXPECT_EQ(prompter.boxes.size(), c.box >= 0 ? 1u : 0u) << c.answers;
    if (c.box >= 0) {
      EXPECT_EQ(U8(prompter.boxes[0].caption), "Tarnwell");
      EXPECT_EQ(prompter.boxes[0].buttons, eButtons::yesNo);
      EXPECT_FALSE(prompter.boxes[0].owned);
    }
  }
}

// The error text is logged first and the warning about the drive after it, so with the newest
// entry in front they stand at 1 and 0.
TEST_F(EventsFixture, ReadErrorsOfKindZeroAreLoggedAndIgnoredWithoutADialog) {
  EXPECT_EQ(events.AskOnError(0, CKString(u"Error (23) reading sector 5 on 80h."), 15), kAnswerIgnoreAll);
  EXPECT_TRUE(prompter.errorTexts.empty());
  auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].kind, lkError);
  EXPECT_EQ(entries[0].kind, lkWarning);
  EXPECT_EQ(U8(entries[0].text),
            "Your drive is seriously damaged. Bad (unreadable) sectors are detected and will be ignored.");
}

TEST_F(EventsFixture, KindSixIsIgnoredSilently) {
  EXPECT_EQ(events.AskOnError(6, CKString(u"x"), 15), kAnswerIgnore);
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_TRUE(prompter.errorTexts.empty());
}

TEST_F(EventsFixture, ErrorDialogOffersOnlyThePermittedButtons) {
  // One answer for each of the first four calls: the 0 plays a dialog that could not be shown, and
  // the last IgnoreAll is outside the mask 6 offered with it, so both come back as Ignore.
  prompter.errorAnswers = {kAnswerIgnoreAll, kAnswerRetry, 0, kAnswerIgnoreAll};
  EXPECT_EQ(events.AskOnError(2, CKString(u"e1"), 15), kAnswerIgnoreAll);
  EXPECT_EQ(events.AskOnError(3, CKString(u"e2"), kAnswerRetry | kAnswerIgnore), kAnswerRetry);
  // A dialog that could not be shown ignores.
  EXPECT_EQ(events.AskOnError(3, CKString(u"e3"), kAnswerRetry | kAnswerIgnore), kAnswerIgnore);
  // An answer that was not offered is not passed to the kernel.
  EXPECT_EQ(events.AskOnError(3, CKString(u"e4"), kAnswerRetry | kAnswerIgnore), kAnswerIgnore);
  EXPECT_EQ(prompter.errorPermitted, (std::vector<u32>{15, 6, 6, 6}));
  // Nothing offered: no dialog that could never close.
  EXPECT_EQ(events.AskOnError(3, CKString(u"e5"), kAnswerChoice5), kAnswerIgnore);
  // The fifth call never reaches the prompter, so the count stays at four, yet its text is still
  // logged and kept as the last error.
  EXPECT_EQ(prompter.errorTexts.size(), 4u);
  EXPECT_EQ(U8(LastLog()), "e5");
  EXPECT_EQ(U8(events.LastErrorText()), "e5");
}

// A stop request is reported only while the operation is busy or a list operation runs; the fourth
// row has the request alone and still expects false.
TEST_F(EventsFixture, StopPollTruthTable) {
  struct Case {
    bool stop, busy, listOperation, expected;
  } cases[] = {
      {false, false, false, false}, {false, true, false, false}, {false, false, true, false},
      {true, false, false, false},  {true, true, false, true},   {true, false, true, true},
      {true, true, true, true},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(ops.BeginOperation(true));
    if (c.stop) ops.RequestStop();
    if (c.busy) ops.EnterBusy();
    ops.SetListOperation(c.listOperation);
    EXPECT_EQ(events.IsStopRequested() != 0, c.expected) << c.stop << c.busy << c.listOperation;
    // The rows share ops, so each one undoes its own state. A busy mark left from the second row
    // would turn the fourth row, a stop without busy, into a reported stop.
    if (c.busy) ops.LeaveBusy();
    ops.SetListOperation(false);
    ops.EndOperation();
  }
  EXPECT_EQ(U8(LastLog()), "Stopped.");
  EXPECT_EQ(log.Count(), 1u);  // one "Stopped." however often the kernel polls
}

TEST_F(EventsFixture, OperationStartLeavesAStopInForce) {
  ASSERT_TRUE(ops.BeginOperation(true));
  // A stop is reported only while busy, so without this guard the poll below would be false
  // whether or not the request survived OperationStarted.
  CBusy busy(ops);
  ops.RequestStop();
  events.OperationStarted(opDeviceScan);
  EXPECT_TRUE(events.IsStopRequested());
  EXPECT_EQ(events.OperationKind(), opDeviceScan);
  ops.EndOperation();
}

TEST_F(EventsFixture, ProgressShowsPercentAndMovesTheAnimation) {
  events.OperationStarted(opDeviceScan);
  events.SetProgress(456, 999);
  // The fraction is dropped, not rounded: 456 shows as 45. The icon follows from it as 45 % 5 + 1
  // = 1, so a running operation uses 1 to 5 and leaves 0 for the idle state checked below.
  EXPECT_EQ(ui.progress, 45);
  EXPECT_EQ(ui.icon, 45 % 5 + 1);
  // A first argument this large is held at 100, and a second argument of 0 must be accepted.
  events.SetProgress(5000, 0);
  EXPECT_EQ(ui.progress, 100);
  events.SetTimes(3, 4, CKString(u"Elapsed 00:00:03"));
  EXPECT_EQ(U8(ui.Status(1)), "Elapsed 00:00:03");
  EXPECT_NE(events.OperationEnded(), 0u);
  EXPECT_EQ(U8(ui.Status(0)), "Ready");
  EXPECT_TRUE(ui.Status(1).empty());
  EXPECT_EQ(ui.icon, 0);
  EXPECT_EQ(ui.progress, -1);
}

TEST_F(EventsFixture, TitlesAndMessagesGoToTheLog) {
  events.SetTitle(CKString(u"Scanning"));
  EXPECT_EQ(log.Entries()[0].kind, lkInformation);
  events.SetDetail(CKString(u"Step"));
  events.Message(mkConfigWarning, CKString(u"Careful"));
  EXPECT_EQ(log.Entries()[0].kind, lkWarning);
  EXPECT_EQ(U8(LastLog()), "Careful");
}

TEST_F(EventsFixture, DetectedAndUpgradedPartitionLines) {
  events.PartitionFound(3, 0, 2048, 204800, fsNTFS, CKString(u"DATA"), qGood);
  std::string detected = U8(LastLog());
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix. The size text after it is not compared.
  EXPECT_EQ(detected.rfind("Detected Partition [3:DATA]  Starts at 2048 sector Sectors: 204800 Size: ", 0), 0u)
      << detected;
  EXPECT_NE(detected.find("File System: NTFS Status: [Good]"), std::string::npos) << detected;
  events.PartitionFound(3, 1, 2048, 204800, fsFAT32, CKString(u"DATA"), qExcellent);
  std::string upgraded = U8(LastLog());
  EXPECT_EQ(upgraded.rfind("Status upgraded to [Excellent] for partition [3:DATA]  (Start sector: 2048 Sectors: "
                           "204800 Size: ",
                           0),
            0u)
      << upgraded;
  EXPECT_NE(upgraded.find("File System: FAT32)"), std::string::npos) << upgraded;
  // A sector count whose byte size would not fit is not wrapped.
  events.PartitionFound(0, 0, 0, ~u64(0), fsFAT16, CKString(u"X"), qBad);
}

TEST_F(EventsFixture, NextImageChunkAsksForAFileAndEmptyMeansEnd) {
  CKString out(u"stale");
  // No path is queued yet, which plays a cancelled dialog: the old content of out must go, since
  // an empty name is how the caller learns that there are no more chunks.
  events.AskFileName(out, 0, CKString(u"Next chunk"), CKString(u"disk.DIM"));
  EXPECT_TRUE(out.IsEmpty());
  ASSERT_EQ(chooser.dialogs.size(), 1u);
  EXPECT_EQ(U8(chooser.dialogs[0].title), "Next chunk");
  EXPECT_EQ(U8(chooser.dialogs[0].initialName), "disk.DIM");
  EXPECT_EQ(U8(chooser.dialogs[0].filterDescription), "Disk Image (*.*)");
  EXPECT_TRUE(chooser.dialogs[0].readOnlyBox);
  chooser.paths.push_back("/tmp/disk.002");
  events.AskFileName(out, 0, CKString(u"Next chunk"), CKString(u"disk.DIM"));
  EXPECT_EQ(out.ToUtf8(), "/tmp/disk.002");
  // Text questions are not put to the user: the name left in out by the call before must be
  // emptied.
  events.AskText(out, CKString(u"p"), CKString(u"c"));
  EXPECT_TRUE(out.IsEmpty());
}
