// The command handlers of the main window, driven without a window.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/KernelNodes.h"
#include "tests/app/AppFakes.h"
#include "tests/app/MachineBuilder.h"
#include "tests/support/TestSupport.h"

using namespace apptest;

namespace {

// Without the second Harness argument commands run inline, so their effects are complete when
// OnCommand returns and no test here has to wait. The helpers look nodes up from the root on each
// call, so they also work after a refresh has replaced the tree.
struct CommandFixture : ::testing::Test {
  DemoMachine demo;
  std::unique_ptr<Harness> h;
  void SetUp() override {
    h = std::make_unique<Harness>(demo.Factory());
    ASSERT_EQ(h->app->Start(), 0);
  }
  CRootNode *Root() { return h->app->Tree().RootNode(); }
  CNode *Disk() {
    CNode *d = Root()->Children().at(0);
    if (!d->IsPopulated()) d->Populate();
    return d;
  }
  CNode *DriveC() {
    CNode *c = Disk()->Children().at(0);
    if (!c->IsPopulated()) c->Populate();
    return c;
  }
  CExplorer &Ex() { return h->app->Explorer(); }
  // The newest log line comes first. With an empty log at throws, which fails the test.
  std::string LastLog() { return U8(h->LogTexts().at(0)); }
};

}  // namespace

// With no current node, or with a disk, the command ends before the question. On the root, creates
// goes from 1 after Start to 1 after No and 2 after Yes.
TEST_F(CommandFixture, RefreshActsOnlyOnTheRootAndAsksFirst) {
  Ex().SetCurrentNode(nullptr);
  Ex().OnCommand(cmdRefresh);
  Ex().SetCurrentNode(Disk());
  Ex().OnCommand(cmdRefresh);
  EXPECT_TRUE(h->prompter.boxes.empty());
  Ex().SetCurrentNode(Root());
  h->prompter.answers = {baNo};
  Ex().OnCommand(cmdRefresh);
  ASSERT_EQ(h->prompter.boxes.size(), 1u);
  EXPECT_EQ(U8(h->prompter.boxes[0].caption), "Warning");
  EXPECT_EQ(h->prompter.boxes[0].buttons, eButtons::yesNo);
  // rfind with position 0 matches only at the start, so this pins the first line of the question
  // and leaves the rest open.
  EXPECT_EQ(U8(h->prompter.boxes[0].text).rfind("Refresh command will re-scans attached devices.\n", 0), 0u);
  EXPECT_EQ(demo.machine->creates, 1);
  h->prompter.answers = {baYes};
  Ex().OnCommand(cmdRefresh);
  EXPECT_EQ(demo.machine->creates, 2);
  EXPECT_EQ(LastLog(), "Disk partitioning has been be refreshed in TreeView.");
  // Root() is evaluated after the refresh and returns the new root, so the list must have moved on
  // to the rebuilt tree.
  EXPECT_EQ(h->app->List().ShownNode(), Root());
}

TEST_F(CommandFixture, PropertiesShowTheNodesPage) {
  Ex().SetCurrentNode(Disk());
  Ex().OnCommand(cmdProperties);
  ASSERT_EQ(h->prompter.sheets.size(), 1u);
  EXPECT_EQ(U8(h->prompter.sheets[0].first), "80h Properties");
  const sPropertyPage &page = h->prompter.sheets[0].second;
  EXPECT_EQ(page.dialogId, 312);
  EXPECT_EQ(U8(page.fields.at(0).value), "80h");
  // The last child of drive C is a file, so this sheet is the file page, not the device page
  // checked above.
  CNode *file = DriveC()->Children().back();
  Ex().SetCurrentNode(file);
  Ex().OnCommand(cmdProperties);
  const sPropertyPage &filePage = h->prompter.sheets.at(1).second;
  EXPECT_EQ(filePage.dialogId, 309);
  EXPECT_EQ(filePage.checks.size(), 6u);
  Ex().SetCurrentNode(nullptr);
  Ex().OnCommand(cmdProperties);
  // Still two sheets: without a current node the command shows nothing.
  EXPECT_EQ(h->prompter.sheets.size(), 2u);
}

TEST_F(CommandFixture, DeleteDropsTheNodeFromTheTreeOnly) {
  // An image device can be dropped from the tree, unlike a plain disk.
  demo.disk->type = dtImage;
  CNode *disk = Disk();
  EXPECT_TRUE(h->ui.InTree(disk));
  // The reference is taken before the deletion; afterwards neither the pointer nor Disk() can be
  // used, since the root has no child left to return.
  CNodeRef ref(disk);
  Ex().SetCurrentNode(Root());
  Ex().OnCommand(cmdDelete);  // the root has no parent: nothing happens
  EXPECT_EQ(Root()->ChildCount(), 1u);
  Ex().SetCurrentNode(disk);
  Ex().OnCommand(cmdDelete);
  EXPECT_EQ(ref.Resolve(), nullptr);
  EXPECT_EQ(Root()->ChildCount(), 0u);
  EXPECT_EQ(Ex().CurrentNode(), nullptr);
  // With no current node the enabling falls back to the row for no selection, which has Refresh on
  // and Properties off.
  EXPECT_TRUE(h->app->UpdateUI().IsEnabled(cmdRefresh));
  EXPECT_FALSE(h->app->UpdateUI().IsEnabled(cmdProperties));
}

TEST_F(CommandFixture, HelpAboutBugReportStopAndExit) {
  Ex().OnCommand(cmdHelp);
  EXPECT_EQ(h->desktop.paths, (std::vector<std::string>{"/opt/tarnwell/manual/index.html"}));
  // Without a program folder there is no manual to point to, so Help opens nothing and the count
  // stays at 1.
  h->desktop.folder.clear();
  Ex().OnCommand(cmdHelp);
  EXPECT_EQ(h->desktop.paths.size(), 1u);
  Ex().OnCommand(cmdReportBug);
  EXPECT_EQ(h->desktop.beeps, 0);
  // The beep is the only sign of a failed link, so it has to stay silent while links work.
  h->desktop.urlsWork = false;
  Ex().OnCommand(cmdReportBug);
  EXPECT_EQ(h->desktop.beeps, 1);
  Ex().OnCommand(cmdAbout);
  EXPECT_EQ(h->prompter.abouts, 1);
  // Between commands the stop flag already reads as set. An operation has to begin first, which
  // clears it, or the check after Stop would hold without Stop doing anything.
  ASSERT_TRUE(h->app->Operations().BeginOperation(true));
  EXPECT_FALSE(h->app->Operations().IsStopSet());
  Ex().OnCommand(cmdStop);
  EXPECT_TRUE(h->app->Operations().IsStopSet());
  h->app->Operations().EndOperation();
  // Exit only asks the window to close, and the fake window counts the request.
  Ex().OnCommand(cmdExit);
  EXPECT_EQ(h->ui.closeRequests, 1);
}

TEST_F(CommandFixture, TheLogCommandsWorkEvenWhileBusy) {
  tw::test::TempDir dir;
  // The busy state lasts until the end of the test, so every command below meets it.
  CBusy busy(h->app->Operations());
  h->chooser.paths.push_back(dir.file("RECOVERY.LOG"));
  Ex().OnCommand(cmdSaveLog);
  EXPECT_TRUE(std::filesystem::exists(dir.file("RECOVERY.LOG")));
  Ex().OnCommand(cmdClearLog);
  // Zero also shows that neither saving nor clearing leaves a log line of its own behind.
  EXPECT_EQ(h->app->Log().Count(), 0u);
  // Other commands wait for the busy state to end.
  Ex().SetCurrentNode(Disk());
  Ex().OnCommand(cmdProperties);
  EXPECT_TRUE(h->prompter.sheets.empty());
}

// Cancelling the chooser, or answering No to the replace question, ends the command with nothing
// written and nothing logged. The file name is proposed from the node's name.
TEST_F(CommandFixture, CreateImageAsksForAFileAndBeforeReplacingOne) {
  tw::test::TempDir dir;
  Ex().SetCurrentNode(Disk());
  Ex().OnCommand(cmdCreateImage);  // cancelled
  ASSERT_EQ(h->chooser.dialogs.size(), 1u);
  EXPECT_EQ(U8(h->chooser.dialogs[0].title), "Create Disk Image");
  EXPECT_EQ(U8(h->chooser.dialogs[0].initialName), "Disk Image (80h)");
  EXPECT_EQ(U8(h->chooser.dialogs[0].filterDescription), "Disk Image (*.DIM)");
  EXPECT_EQ(U8(h->chooser.dialogs[0].filterPattern), "*.DIM");
  EXPECT_EQ(U8(h->chooser.dialogs[0].defaultExtension), "DIM");
  // Counted after the cancelled attempt, so the later comparison covers only the refused
  // replacement.
  size_t logged = h->app->Log().Count();
  std::string existing = dir.file("disk.DIM");
  // Three bytes serve as a mark: if the image were written in spite of the No, the size would no
  // longer be 3.
  tw::test::WriteFile(existing, {1, 2, 3});
  h->chooser.paths.push_back(existing);
  h->prompter.answers = {baNo};
  Ex().OnCommand(cmdCreateImage);
  ASSERT_EQ(h->prompter.boxes.size(), 1u);
  EXPECT_EQ(U8(h->prompter.boxes[0].text), "File " + existing + " already exists.\n\nDo you want to replace it?");
  EXPECT_EQ(h->app->Log().Count(), logged);
  EXPECT_EQ(tw::test::ReadFile(existing).size(), 3u);
  // A drive without a label proposes "RAW".
  demo.c->label.clear();
  Ex().SetCurrentNode(DriveC());
  Ex().OnCommand(cmdCreateImage);
  EXPECT_EQ(U8(h->chooser.dialogs.back().initialName), "Disk Image (RAW)");
  Ex().SetCurrentNode(Root());
  Ex().OnCommand(cmdCreateImage);
  // The dialogs so far are the cancelled one, the refused replacement and the one for the drive.
  // The root adds none.
  EXPECT_EQ(h->chooser.dialogs.size(), 3u);
}

TEST_F(CommandFixture, RecoverOfAFoundDriveWithoutItsDiskWritesNothingAndRefreshesNothing) {
  // The scan will report one found drive whose data names no disk. The scan itself accepts it;
  // only Recover needs the disk.
  demo.disk->found = {fake::Found{1, qGood, std::make_shared<fake::DriveData>(), nullptr}};
  CNode *gap = Disk()->Children().at(2);
  Ex().SetCurrentNode(gap);
  Ex().OnCommand(cmdQuickScan);
  ASSERT_EQ(gap->ChildCount(), 1u);
  EXPECT_EQ(h->app->List().ShownNode(), gap);
  Ex().SetCurrentNode(gap->Children()[0]);
  Ex().OnCommand(cmdRecover);
  // The fake drive names no disk: the Recover flow stops before its dialog.
  EXPECT_EQ(LastLog().rfind("Device Type is not supported!", 0), 0u);
  EXPECT_EQ(h->prompter.recoverDialogs, 0);
  // Still the one root from Start: a refresh follows only a recovery that succeeded.
  EXPECT_EQ(demo.machine->creates, 1);
  EXPECT_FALSE(h->app->Operations().IsListOperation());
}

TEST_F(CommandFixture, DisplayModeCommandsRefilterTheDriveOrTheFilesFolder) {
  Ex().SetCurrentNode(DriveC());
  Ex().OnCommand(cmdShowDeleted);
  EXPECT_EQ(DriveC()->DisplayMode(), u32(cmdShowDeleted));
  // Folders stay in the deleted view even when they are not deleted themselves; other nodes must
  // be deleted to be shown.
  for (CNode *c : DriveC()->Children()) EXPECT_TRUE(c->IsDeleted() || c->Kind() == nkFolder);
  EXPECT_EQ(h->app->UpdateUI().CheckedRadio(kFirstDisplayMode), u32(cmdShowDeleted));
  CNode *file = FirstOfKind(DriveC(), nkFile);
  ASSERT_TRUE(file);
  // A file has no display mode of its own, so the command sent with a file selected changes the
  // drive that holds it.
  Ex().SetCurrentNode(file);
  Ex().OnCommand(cmdShowAll);
  EXPECT_EQ(DriveC()->DisplayMode(), u32(cmdShowAll));
  // Back in the unfiltered view all six entries of the drive return.
  EXPECT_EQ(DriveC()->ChildCount(), 6u);
  // Devices have no display mode.
  Ex().SetCurrentNode(Disk());
  Ex().OnCommand(cmdShowExisting);
  EXPECT_EQ(Disk()->DisplayMode(), u32(cmdShowAll));
}

TEST_F(CommandFixture, ListActivationOpensAFolderInTheTree) {
  CNode *docs = ChildNamed(DriveC(), "Docs");
  ASSERT_TRUE(docs);
  // The folder must start out empty of nodes, or the check after activation would prove nothing.
  ASSERT_FALSE(docs->IsPopulated());
  Ex().OnListItemActivated(docs);
  EXPECT_TRUE(docs->IsPopulated());
  EXPECT_EQ(h->ui.selected.load(), docs);
  CNode *file = DriveC()->Children().back();
  // Cleared so that a selection made by activating the file would show. A file cannot be opened in
  // the tree, so the value stays null.
  h->ui.selected = nullptr;
  Ex().OnListItemActivated(file);
  EXPECT_EQ(h->ui.selected.load(), nullptr);
}

TEST_F(CommandFixture, SelectionShowsContentsAndFocusAppliesEnabling) {
  Ex().OnTreeSelectionChanged(Disk());
  EXPECT_EQ(h->app->List().ShownNode(), Disk());
  EXPECT_EQ(U8(h->ui.Status(0)), "4 object(s)");
  EXPECT_TRUE(h->app->UpdateUI().IsEnabled(cmdFixMbr));
  // A selection in the list applies the enabling of the selected node, here a file: Properties on,
  // Recover off.
  Ex().OnListSelectionChanged(DriveC()->Children().back());
  EXPECT_FALSE(h->app->UpdateUI().IsEnabled(cmdRecover));
  EXPECT_TRUE(h->app->UpdateUI().IsEnabled(cmdProperties));
  // Losing the selection clears the current node as well. About stays enabled, as the row for no
  // selection turns it on.
  Ex().OnListSelectionChanged(nullptr);
  EXPECT_EQ(Ex().CurrentNode(), nullptr);
  EXPECT_FALSE(h->app->UpdateUI().IsEnabled(cmdProperties));
  EXPECT_TRUE(h->app->UpdateUI().IsEnabled(cmdAbout));
  Ex().OnTreeSelectionChanged(DriveC());
  Ex().OnListColumnClick(ecSize);
  EXPECT_EQ(h->app->List().SortColumn(), ecSize);
}
