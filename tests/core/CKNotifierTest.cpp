/*
 * Checks how CKNotifier turns operation, progress and error calls into calls on its listener, by
 * comparing the lines a recording listener collected. The notifier is one shared object, so the
 * fixture gives it a listener and a hand-moved clock before a test and takes both away afterwards.
 * Under the fixture time moves only when a test changes now, which makes throttling and time
 * estimates exact. Answers travel the other way: a test queues them, the listener hands them out,
 * and SectorError turns them into a retry or not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"

namespace {

// Records every call as a line of text; answers from a script.
class RecordingEvents : public NullEvents {
public:
  std::vector<std::string> calls;
  // Taken from the front, one for each AskOnError call; with none left the answer is 0.
  std::vector<u32> answers;
  int stop = 0;

  void OperationStarted(u8 kind) override { calls.push_back("started " + std::to_string(kind)); }
  u32 OperationEnded() override {
    calls.push_back("ended");
    // BeginAndEnd expects this same 77 from End, which shows that the listener's result is passed
    // on.
    return 77;
  }
  void SetTitle(const CKString &t) override { calls.push_back("title " + t.ToUtf8()); }
  void SetDetail(const CKString &t) override { calls.push_back("detail " + t.ToUtf8()); }
  void SetProgress(u32 a, u32 b) override { calls.push_back("progress " + std::to_string(a) + " " + std::to_string(b)); }
  void SetTimes(i64 e, i64 r, const CKString &t) override {
    calls.push_back("times " + std::to_string(e) + " " + std::to_string(r) + " " + t.ToUtf8());
  }
  int IsStopRequested() override {
    // Recorded even when the answer is 0, so a test sees when the notifier polls as well as what
    // it gets.
    calls.push_back("poll");
    return stop;
  }
  void Message(u8 kind, const CKString &t) override { calls.push_back("message " + std::to_string(kind) + " " + t.ToUtf8()); }
  u32 AskOnError(u8 kind, const CKString &t, u32 offered) override {
    calls.push_back("askonerror " + std::to_string(kind) + " " + std::to_string(offered) + " " + t.ToUtf8());
    u32 a = answers.empty() ? 0 : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return a;
  }
};

class NotifierTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The lambda reads now through the fixture, so a test advances the clock by adding to now.
    CKNotifier::Get().SetClock([this] { return now; });
    CKNotifier::Get().Register(&events);
  }
  void TearDown() override {
    // The notifier outlives the fixture: without these two calls it would keep a pointer to a
    // destroyed listener and a clock that reads a destroyed member.
    CKNotifier::Get().Register(nullptr);
    CKNotifier::Get().SetClock({});
  }
  i64 now = 1000;
  RecordingEvents events;
  CKNotifier &n = CKNotifier::Get();
};

TEST_F(NotifierTest, BeginAndEnd) {
  n.Begin(opDeviceScan, CKString(u"Title"), CKString());
  now += 3;
  // The empty detail given to Begin sends no detail line. End sends 999 for both ratios and 3
  // elapsed seconds with 0 remaining, then the closing title, and only then ends the operation.
  EXPECT_EQ(n.End(CKString(u"Done")), 77u);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"started 8", "title Title", "progress 0 0", "progress 999 999",
                                                    "times 3 0 ", "title Done", "ended"}));
}

TEST_F(NotifierTest, ProgressSendsRatiosOnChangeAndTimesAfterFiveSeconds) {
  n.Begin(opDeviceScan, CKString(), CKString());
  events.calls.clear();
  CKString text(u"t");
  // The second ratio is the fourth argument over the third in thousandths: 100 of 1000 gives 100,
  // and 500 of 1000 further down gives 500.
  n.Progress(0, 0, 1000, 100, text);  // ratio changes, no second has passed
  EXPECT_EQ(events.calls, (std::vector<std::string>{"progress 0 100"}));
  events.calls.clear();
  n.Progress(0, 0, 1000, 100, text);
  EXPECT_TRUE(events.calls.empty()) << "same ratios, same second";
  now += 1;
  n.Progress(0, 0, 1000, 100, text);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"poll"})) << "times wait for 5 seconds";
  events.calls.clear();
  now += 5;
  // Six seconds after Begin, with 500 of 1000 done, the other half is estimated at 6 more seconds.
  n.Progress(500, 250, 1000, 500, text);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"progress 500 500", "times 6 6 t", "poll"}));
  events.calls.clear();
  now += 1;
  n.Progress(0, 0, 1000, 1000, text);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"times 7 0 t", "poll"})) << "C = D: no ratio, 0 remaining";
  events.calls.clear();
  now += 1;
  n.Progress(0, 0, 0, 0, text);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"poll"})) << "zero total only polls";
}

TEST_F(NotifierTest, StopPollIsThrottledToOncePerSecond) {
  n.Begin(opDeviceScan, CKString(), CKString());
  events.stop = 1;
  // The second in which Begin ran does not poll: the answer is 0 although stop is already 1. A 0
  // from PollStop therefore does not prove that no stop was requested.
  EXPECT_EQ(n.PollStop(), 0);
  now += 1;
  EXPECT_EQ(n.PollStop(), 1);
  EXPECT_EQ(n.PollStop(), 0);
}

TEST_F(NotifierTest, PausesExcludeAnswerTimeFromTheEstimateNotFromElapsed) {
  n.Begin(opDeviceScan, CKString(), CKString());
  now += 2;
  events.answers = {kAnswerIgnore};
  // The user takes 100 seconds to answer.
  struct SlowEvents : RecordingEvents {
    i64 *clock;
    // Records nothing, so the progress line is calls[0] and the times line calls[1].
    u32 AskOnError(u8, const CKString &, u32) override {
      *clock += 100;
      return kAnswerIgnore;
    }
  };
  SlowEvents slow;
  slow.clock = &now;
  n.Register(&slow);
  u16 result = 0;
  EXPECT_EQ(n.SectorError(result, 23, true, true, 5, CKString(u"Hard Disk 0")), 0);
  now += 4;
  // Elapsed is 2 + 100 + 4 = 106 seconds, but only 2 + 4 = 6 were spent working. With 50 of 100
  // done, the rest is estimated at 6 more.
  n.Progress(0, 0, 100, 50, CKString(u"x"));
  ASSERT_FALSE(slow.calls.empty());
  EXPECT_EQ(slow.calls[1], "times 106 6 x");
}

TEST_F(NotifierTest, SectorErrorDialogue) {
  // Starts nonzero to show that SectorError stores the code even when it is 0 and nobody is asked.
  u16 result = 99;
  EXPECT_EQ(n.SectorError(result, 0, true, true, 1, CKString(u"D")), 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(events.calls.empty());

  // One answer per call: Retry makes the first call return 1, Ignore makes the second return 0 and
  // leaves 23 in result.
  events.answers = {kAnswerRetry, kAnswerIgnore};
  EXPECT_EQ(n.SectorError(result, 23, true, true, 12, CKString(u"Hard Disk 0")), 1);
  EXPECT_EQ(n.SectorError(result, 23, false, false, 7, CKString(u"Hard Disk 0")), 0);
  EXPECT_EQ(result, 23);
  ASSERT_EQ(events.calls.size(), 2u);
  EXPECT_EQ(events.calls[0], "askonerror 0 6 Error (data error (cyclic redundancy check)) reading sector 12 on Hard Disk 0.");
  EXPECT_EQ(events.calls[1], "askonerror 1 6 Error (data error (cyclic redundancy check)) writing cluster 7 on Hard Disk 0.");

  events.calls.clear();
  events.answers = {kAnswerRetry};  // even a Retry answer cannot retry error 122
  EXPECT_EQ(n.SectorError(result, 122, true, true, 3, CKString(u"D")), 0);
  EXPECT_EQ(events.calls[0].substr(0, 13), "askonerror 0 ");
  EXPECT_EQ(events.calls[0].substr(13, 2), "0 ") << "offered OK only";

  n.Register(nullptr);
  EXPECT_EQ(n.SectorError(result, 23, true, true, 3, CKString(u"D")), 0) << "no events: no retry";
}

TEST_F(NotifierTest, BadSectorReports) {
  u64 run = 0;
  n.BadSectors(false, 10, run, CKString(u"D"));
  EXPECT_TRUE(events.calls.empty());
  run = 1;
  // A run of one gets the singular text. Reporting sets run back to 0, so the caller can count the
  // next run from there.
  n.BadSectors(false, 10, run, CKString(u"Hard Disk 0"));
  EXPECT_EQ(run, 0u);
  run = 8;
  // The last sector is 100 + 8 - 1 = 107.
  n.BadSectors(true, 100, run, CKString(u"Hard Disk 1"));
  EXPECT_EQ(events.calls, (std::vector<std::string>{"message 3 Bad (unreadable) sector 10 detected on Hard Disk 0.",
                                                    "message 4 Bad (unwritable) sectors detected from 100 to 107 on Hard Disk 1."}));
}

TEST(CompletionText, PutsTheWordAtTheTilde) {
  // The %d stays in the text for the caller to fill.
  EXPECT_EQ(CKNotifier::CompletionText(70, false).ToUtf8(), "Device scan completed [found %d partitions]");
  EXPECT_EQ(CKNotifier::CompletionText(50, true).ToUtf8(), "Image creating stopped");
  // Message 0 comes back unchanged even when the stopped form is asked for.
  EXPECT_EQ(CKNotifier::CompletionText(0, true).ToUtf8(), KernelMessage(0).ToUtf8());
}

TEST(Notifier, WithoutEventsEverythingIsANoOp) {
  CKNotifier &n = CKNotifier::Get();
  n.Register(nullptr);
  n.Begin(opDeviceScan, CKString(u"x"), CKString(u"y"));
  EXPECT_EQ(n.Progress(1, 1, 2, 1, CKString()), 0);
  // With nobody to ask, the questions return 0 or an empty name.
  EXPECT_EQ(n.Ask(1, CKString(u"q"), 5), 0u);
  EXPECT_TRUE(n.AskFileName(0, CKString(), CKString(u"a")).IsEmpty());
  EXPECT_EQ(n.End(CKString()), 0u);
}

}  // namespace
