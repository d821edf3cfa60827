// The questions the Recover flow asks before anything is written, on a fake disk whose
// scanner reports what a real one cannot be made to (a suspected quick format) and
// whose sector 0 cannot be read (so it does not look set up by the system).
#include <gtest/gtest.h>

#include "app/KernelNodes.h"
#include "tests/app/AppFakes.h"
#include "tests/app/MachineBuilder.h"
#include "tests/support/TestSupport.h"

using namespace apptest;

namespace {

struct RecoverQuestions : ::testing::Test {
  DemoMachine demo;
  std::unique_ptr<Harness> h;
  tw::test::TempDir dir;
  CFoundDriveNode *found = nullptr;

  void SetUp() override {
    setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    RecoverChoices() = sRecoverChoices{};
    auto drive = std::make_shared<fake::DriveData>();
    drive->device = demo.disk;
    drive->start = 80063;
    drive->sectors = 20000;
    demo.disk->found = {fake::Found{kEvidencePrimary | CFoundDriveNode::kQuickFormatSuspected, qGood, drive, nullptr}};
    h = std::make_unique<Harness>(demo.Factory());
    ASSERT_EQ(h->app->Start(), 0);
    CNode *disk = h->app->Tree().RootNode()->Children().at(0);
    disk->Populate();
    CNode *gap = disk->Children().at(2);
    h->app->Explorer().SetCurrentNode(gap);
    h->app->Explorer().OnCommand(cmdQuickScan);
    ASSERT_EQ(gap->ChildCount(), 1u);
    found = static_cast<CFoundDriveNode *>(gap->Children()[0]);
    h->prompter.recoverDialog = [](CRecoverDialog &d) { return d.PressRecover(); };
  }
  void TearDown() override {
    h.reset();
    demo.disk->found.clear();  // the found drive names the disk that lists it
    unsetenv("XDG_STATE_HOME");
    RecoverChoices() = sRecoverChoices{};
  }
  void Recover() {
    h->app->Explorer().SetCurrentNode(found);
    h->app->Explorer().OnCommand(cmdRecover);
  }
  Text Box(size_t i) { return i < h->prompter.boxes.size() ? h->prompter.boxes[i].text : Text(); }
};

}  // namespace

TEST_F(RecoverQuestions, NoToTheQuickFormatQuestionWritesAndLogsNothing) {
  const size_t logged = h->app->Log().Count();
  h->prompter.answers = {baNo};
  Recover();
  ASSERT_EQ(h->prompter.boxes.size(), 1u);
  EXPECT_EQ(Box(0).rfind(u"The Partition being recovered was supposedly Quick Formatted before deletion!", 0), 0u);
  EXPECT_NE(Box(0).find(u"tarnwell cat"), Text::npos);  // where the files can be copied out first
  EXPECT_EQ(h->prompter.boxes[0].icon, eIcon::question);
  EXPECT_EQ(h->app->Log().Count(), logged);
  EXPECT_EQ(demo.disk->recoverDrives, 0);
}

TEST_F(RecoverQuestions, QuestionsComeInOrderAndAFailedBackupStopsByDefault) {
  // Yes to the quick format, Yes to the disk the system has not set up; the fake
  // disk's backup fails, and the question after it is not answered: no recovery.
  h->prompter.answers = {baYes, baYes, baOk};
  Recover();
  ASSERT_EQ(h->prompter.boxes.size(), 4u);
  EXPECT_EQ(Box(1).rfind(u"The Disk FAKE DISK has not been properly initialized by Operating System!", 0), 0u);
  EXPECT_EQ(Box(2).rfind(u"Unable to back up MBR, Partition Table and Volume Boot Sectors", 0), 0u);
  EXPECT_EQ(h->prompter.boxes[3].buttons, eButtons::yesNo);
  EXPECT_EQ(h->prompter.boxes[3].defaultAnswer, baNo);
  EXPECT_EQ(demo.disk->recoverDrives, 0);
  EXPECT_TRUE(h->Logged(u"Partition recovery process is cancelled"));

  // Going on without the backup reaches the write; the fake disk cancels it.
  h->prompter.boxes.clear();
  h->prompter.answers = {baYes, baYes, baOk, baYes};
  Recover();
  EXPECT_EQ(demo.disk->recoverDrives, 1);
  EXPECT_TRUE(h->Logged(u"Confirmed recovery of the partition without a backup of the current partitioning."));
  EXPECT_EQ(U8(h->LogTexts().at(0)), "Partition recovery process is cancelled");
  EXPECT_EQ(demo.machine->creates, 1);  // nothing changed: no refresh
}
