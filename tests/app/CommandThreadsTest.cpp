// The command lock, the busy and stop flags and closing, with real worker threads.
#include <gtest/gtest.h>

#include "app/KernelNodes.h"
#include "tests/app/AppFakes.h"
#include "tests/app/MachineBuilder.h"
#include "tests/support/TestSupport.h"

using namespace apptest;

namespace {

// A node whose recovery asks the user first, as the found-drive flow does, so that a
// test can hold a command in a question with the views enabled.
class AskingNode : public CFolderNode {
public:
  AskingNode(CAppContext &ctx, bool succeeds) : CFolderNode(nkDrive, ctx), succeeds_(succeeds) {}
  Text Name() override { return u"asking"; }
  Text ColumnText(int) override { return u"asking"; }
  int ImageIndex() override { return 2; }
  // The counter rises before the question, so it counts attempts, refused ones included. The
  // result is true only for baYes on a node built with succeeds. MessageBox is the point where a
  // Gate in prompter.during holds the worker.
  bool Recover(const Text &) override {
    sMessageBox box{u"Go on?", u"Tarnwell", eButtons::yesNo, eIcon::question, true};
    ++recoveries;
    return ctx_.prompter.MessageBox(box) == baYes && succeeds_;
  }
  int recoveries = 0;

private:
  bool succeeds_;
};

// The second Harness argument gives the commands real worker threads. A started command may still
// be running when OnCommand returns, so tests meet it at a Gate or call WaitIdle before they read
// results.
struct ThreadFixture : ::testing::Test {
  DemoMachine demo;
  std::unique_ptr<Harness> h;
  void SetUp() override {
    h = std::make_unique<Harness>(demo.Factory(), true);
    ASSERT_EQ(h->app->Start(), 0);
  }
  CRootNode *Root() { return h->app->Tree().RootNode(); }
  CNode *Disk() {
    CNode *d = Root()->Children().at(0);
    if (!d->IsPopulated()) d->Populate();
    return d;
  }
  CNode *Gap() { return Disk()->Children().at(2); }
  COperations &Ops() { return h->app->Operations(); }
  CExplorer &Ex() { return h->app->Explorer(); }
  // The node joins the root's children and is deleted with them. After a refresh or a Delete the
  // returned pointer dangles, so a test that goes on past that point asks a CNodeRef instead.
  AskingNode *AddAsking(bool succeeds) {
    auto *n = new AskingNode(h->ctx(), succeeds);
    Root()->AddChildToTree(n);
    return n;
  }
};

}  // namespace

TEST(CommandLock, ALockFileExcludesAnotherInstance) {
  tw::test::TempDir dir;
  CCSection first(dir.file("tarnwell.lock")), second(dir.file("tarnwell.lock"));
  ASSERT_TRUE(first.TryLock(0));
  EXPECT_FALSE(second.TryLock(0));
  EXPECT_FALSE(second.TryLock(30));
  first.Unlock();
  EXPECT_TRUE(second.TryLock(0));
  second.Unlock();
  // Without a usable file the lock still excludes commands of this instance.
  CCSection lonely(dir.file("missing/tarnwell.lock"));
  ASSERT_TRUE(lonely.TryLock(0));
  // The second try comes from the same object on the same thread and is still refused, so the lock
  // is not recursive: a holder must not try to take it again.
  EXPECT_FALSE(lonely.TryLock(0));
  lonely.Unlock();
}

TEST_F(ThreadFixture, OneCommandAtATimeAndTheStopButtonFollowsIt) {
  EXPECT_TRUE(Ops().IsStopSet());  // between commands the stop flag reads as set
  Gate gate;
  // -1 means the callback never ran, 0 and 1 are its answers. It is atomic because the worker
  // writes it and the test thread reads it.
  std::atomic<int> stopAnswers{-1};
  demo.disk->onScan = [&] {
    gate.Wait();
    stopAnswers = h->app->EventSink().IsStopRequested();
  };
  Ex().SetCurrentNode(Gap());
  Ex().OnCommand(cmdQuickScan);
  // From here until gate.Open the scan stands still inside onScan, so the checks between see a
  // command that is certainly running.
  ASSERT_TRUE(gate.AwaitArrival());
  EXPECT_TRUE(Ops().IsCommandRunning());
  EXPECT_TRUE(Ops().IsBusy());
  EXPECT_FALSE(h->ui.viewsEnabled);
  EXPECT_TRUE(h->app->UpdateUI().IsEnabled(cmdStop));
  EXPECT_EQ(h->ui.icon, 1);
  // The lock is already taken by the scan, so a second operation is refused rather than queued.
  EXPECT_FALSE(Ops().BeginOperation(true));
  // Busy: other commands, selections and closing are ignored.
  Ex().OnCommand(cmdQuickScan);
  Ex().OnTreeSelectionChanged(Root());
  EXPECT_FALSE(Ex().OnClose());
  // A busy window refuses to close at once; it does not enter the waiting loop that it uses for a
  // command stopped at a question.
  EXPECT_EQ(h->ui.eventLoops, 0);
  // Stop has to come before the gate opens, because the callback reads the stop flag as soon as
  // its wait returns.
  Ex().OnCommand(cmdStop);
  gate.Open();
  h->WaitIdle();
  EXPECT_EQ(stopAnswers, 1);
  // The QuickScan sent during the scan was dropped, not kept for later; otherwise this would be 2.
  EXPECT_EQ(demo.disk->scans, 1);
  EXPECT_TRUE(h->Logged(u"Stopped."));
  EXPECT_FALSE(h->app->UpdateUI().IsEnabled(cmdStop));
  EXPECT_EQ(h->ui.icon, 0);
  EXPECT_TRUE(h->ui.viewsEnabled);
  EXPECT_FALSE(Ops().IsBusy());
  EXPECT_EQ(Ex().CurrentNode(), Gap());
}

// Views and busy are counted, not switched. The views go down twice, so the first EnableViews
// leaves them disabled and the second enables them. The level taken by EnterBusy is still open
// then, so IsBusy holds until LeaveBusy.
TEST_F(ThreadFixture, BusyStateNestsAcrossViewsAndFlags) {
  Ops().DisableViews();
  Ops().EnterBusy();
  Ops().DisableViews();
  Ops().EnableViews();
  EXPECT_TRUE(Ops().IsBusy());
  EXPECT_FALSE(h->ui.viewsEnabled);
  Ops().EnableViews();
  EXPECT_TRUE(h->ui.viewsEnabled);
  EXPECT_TRUE(Ops().IsBusy());
  Ops().LeaveBusy();
  EXPECT_FALSE(Ops().IsBusy());
  Ops().LeaveBusy();  // an extra leave never goes below idle
  EXPECT_FALSE(Ops().IsBusy());
}

TEST_F(ThreadFixture, ClosingWaitsForACommandThatAsksAQuestionWithViewsEnabled) {
  AskingNode *node = AddAsking(true);
  Gate gate;
  h->prompter.during = [&](const sMessageBox &) { gate.Wait(); };
  h->prompter.answers = {baYes};
  Ex().SetCurrentNode(node);
  Ex().OnCommand(cmdRecover);
  ASSERT_TRUE(gate.AwaitArrival());
  // The question is shown with the views enabled, so the busy state is off although the command
  // still holds the lock. OnClose therefore cannot rely on IsBusy alone.
  EXPECT_FALSE(Ops().IsBusy());
  EXPECT_TRUE(Ops().IsListOperation());
  // The user answers the question while the window waits for the command to end.
  h->ui.whileWaiting = [&] { gate.Open(); };
  EXPECT_TRUE(Ex().OnClose());
  EXPECT_EQ(h->ui.eventLoops, 1);
  EXPECT_TRUE(Ops().IsIdle());
  // The recovery succeeded: the tree was rebuilt inside the same command.
  EXPECT_EQ(demo.machine->creates, 2);
  EXPECT_TRUE(h->Logged(u"Disk partitioning has been be refreshed in TreeView."));
  EXPECT_FALSE(Ops().IsListOperation());
  // Nothing starts once closing has begun.
  EXPECT_FALSE(Ops().StartWorker([] {}));
  EXPECT_FALSE(Ops().BeginOperation(true));
}

// The node is built with succeeds false, so Recover fails whatever the prompter answers and no
// refresh rebuilds the tree. The node can then go only through Delete.
TEST_F(ThreadFixture, ANodeHeldByACommandIsNotDeletedUnderIt) {
  AskingNode *node = AddAsking(false);
  Gate gate;
  h->prompter.during = [&](const sMessageBox &) { gate.Wait(); };
  Ex().SetCurrentNode(node);
  Ex().OnCommand(cmdRecover);
  ASSERT_TRUE(gate.AwaitArrival());
  // The views are enabled: Delete is accepted, finds the command running and drops.
  Ex().OnCommand(cmdDelete);
  // Delete runs on a worker of its own. Up to 20000 naps of 100 microseconds, at least two seconds
  // in all, give it time to give up; the one worker left is the held Recover.
  for (int i = 0; i < 20000 && Ops().RunningWorkers() > 1; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_EQ(Ops().RunningWorkers(), 1);
  EXPECT_TRUE(h->ui.InTree(node));
  // A new selection waits for the lock.
  Ex().OnTreeSelectionChanged(Disk());
  gate.Open();
  h->WaitIdle();
  CNodeRef ref(node);
  EXPECT_EQ(ref.Resolve(), node);
  EXPECT_EQ(node->recoveries, 1);
  EXPECT_TRUE(h->ui.InTree(node));
  // The selection waited for the lock and then showed the disk's contents.
  EXPECT_EQ(h->app->List().ShownNode(), Disk());
  // One row for each child of the disk: drive C, the extended partition, the gap and the unknown
  // partition.
  EXPECT_EQ(h->app->List().Rows().size(), 4u);
  // Now nothing holds the node: Delete drops it from the tree.
  Ex().SetCurrentNode(node);
  Ex().OnCommand(cmdDelete);
  h->WaitIdle();
  EXPECT_EQ(ref.Resolve(), nullptr);
  EXPECT_EQ(Ex().CurrentNode(), nullptr);
}

TEST_F(ThreadFixture, ASelectionQueuedForANodeThatARefreshDeletesDoesNothing) {
  AskingNode *node = AddAsking(true);
  // Taken while the node is alive, as the refresh deletes it and the plain pointer can't be asked
  // afterwards.
  CNodeRef ref(node);
  Gate gate;
  h->prompter.during = [&](const sMessageBox &) { gate.Wait(); };
  h->prompter.answers = {baYes};
  Ex().SetCurrentNode(node);
  Ex().OnCommand(cmdRecover);
  ASSERT_TRUE(gate.AwaitArrival());
  // This selection waits for the lock held by Recover. By the time it gets the lock the node is
  // gone, so it must look the node up again instead of using a kept pointer.
  Ex().OnTreeSelectionChanged(node);
  gate.Open();
  h->WaitIdle();
  EXPECT_EQ(ref.Resolve(), nullptr);
  EXPECT_EQ(demo.machine->creates, 2);
  // The pointer dangles by now; it is only compared, never followed.
  EXPECT_NE(h->app->List().ShownNode(), static_cast<CNode *>(node));
}

TEST_F(ThreadFixture, ShutdownWaitsForARunningCommandBeforeDeletingTheKernel) {
  Gate gate;
  std::atomic<bool> scanEnded{false};
  demo.disk->onScan = [&] {
    // Set after the wait, so a true value once Shutdown returns proves that the scan got past the
    // gate first. The gate opens only from the wait inside Shutdown.
    gate.Wait();
    scanEnded = true;
  };
  Ex().SetCurrentNode(Gap());
  Ex().OnCommand(cmdQuickScan);
  ASSERT_TRUE(gate.AwaitArrival());
  h->ui.whileWaiting = [&] { gate.Open(); };
  h->app->Shutdown();
  EXPECT_TRUE(scanEnded);
  EXPECT_EQ(h->app->Tree().RootNode(), nullptr);
}

TEST_F(ThreadFixture, ClosingWhenIdleNeedsNoWait) {
  EXPECT_TRUE(Ex().OnClose());
  EXPECT_EQ(h->ui.eventLoops, 0);
}

TEST_F(ThreadFixture, ExpandingTheSameNodeTwiceDoesNothingTheSecondTime) {
  CNode *extended = Disk()->Children().at(1);
  Ex().OnTreeItemExpanding(extended);
  h->WaitIdle();
  ASSERT_TRUE(extended->IsPopulated());
  // Emptying the node by hand makes a second expansion visible: had the repeated request been
  // carried out, the node would be populated again.
  static_cast<CFolderNode *>(extended)->DeleteChildren();
  extended->SetPopulated(false);
  Ex().OnTreeItemExpanding(extended);
  h->WaitIdle();
  EXPECT_FALSE(extended->IsPopulated());
  // Only a repeat of the latest expansion is ignored. Expanding another node in between makes the
  // extended partition count as new.
  Ex().OnTreeItemExpanding(Gap());
  h->WaitIdle();
  Ex().OnTreeItemExpanding(extended);
  h->WaitIdle();
  EXPECT_TRUE(extended->IsPopulated());
}

TEST_F(ThreadFixture, AnExpansionDroppedByARunningCommandCanBeRepeated) {
  CNode *extended = Disk()->Children().at(1);
  // The test itself plays the running command by holding the lock.
  ASSERT_TRUE(Ops().BeginOperation(true));
  Ex().OnTreeItemExpanding(extended);
  // The expansion's worker must have given up before the lock is released, or it could still take
  // the lock and populate the node.
  for (int i = 0; i < 20000 && Ops().RunningWorkers() > 0; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  Ops().EndOperation();
  EXPECT_FALSE(extended->IsPopulated());
  // This works only because a dropped expansion is not remembered as the latest one; otherwise it
  // would be ignored as a repeat.
  Ex().OnTreeItemExpanding(extended);
  h->WaitIdle();
  EXPECT_TRUE(extended->IsPopulated());
}

TEST(CommandWorkers, AWorkerThatCannotStartLeavesEverythingAsItWas) {
  DemoMachine demo;
  Harness h(demo.Factory());
  ASSERT_EQ(h.app->Start(), 0);
  // The runner refuses to start the worker, so whatever the command had marked as begun must be
  // undone: no scan, no running command and a worker count of zero.
  h.inlineRunner.refuse = true;
  CNode *disk = h.app->Tree().RootNode()->Children().at(0);
  h.app->Explorer().SetCurrentNode(disk);
  h.app->Explorer().OnCommand(cmdQuickScan);
  EXPECT_EQ(demo.disk->scans, 0);
  EXPECT_FALSE(h.app->Operations().IsCommandRunning());
  EXPECT_EQ(h.app->Operations().RunningWorkers(), 0);
}
