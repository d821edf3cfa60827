// Save Scan Results and Open Scan Results over the real kernel on the demo disk (made
// by sfdisk, mkfs.fat, mkntfs and mtools): the dialogs, the files and the messages.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/KernelNodes.h"
#include "kernel/core/Interfaces.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"

using namespace apptest;
using tw::test::Quote;

namespace {

// Each test gets its own folder, two disk files and an application on a real kernel root. Disk(0)
// is the scripted demo disk and Disk(1) the blank one, following their order in the options.
// Commands go through the explorer as the window sends them, and the results are read back from
// the fake chooser, the fake prompter and the log.
struct ScanResults : ::testing::Test {
  tw::test::TempDir dir;
  std::unique_ptr<Harness> h;
  std::string demo, other;

  void SetUp() override {
    demo = dir.file("demo.img");
    other = dir.file("other.img");
    // Skipping here leaves h null and keeps the test body from running; TearDown still runs, and
    // resetting a null pointer does nothing.
    if (tw::test::Run("sh " + Quote(tw::test::FixtureScript("demo-disk.sh")) + " " + Quote(demo) + " >/dev/null 2>&1")
            .exitCode != 0)
      GTEST_SKIP() << "the demo disk could not be made";
    // 64u << 20 is 67108864 bytes (64 MiB), sparse, so the blank disk takes up almost no real
    // space.
    tw::test::MakeSparseFile(other, 64u << 20);
    std::string error;
    sDiskFileOptions options;
    options.files = {demo, other};
    // The disk files are set before the harness starts, so the root its factory makes sees this
    // test's disks.
    ASSERT_TRUE(ConfigurePlatform(options, error)) << error;
    h = std::make_unique<Harness>([]() -> ::Root * { return new CIRoot(); });
    ASSERT_EQ(h->app->Start(), 0);
  }
  // The application goes first, while its disk files are still configured. The default options
  // then drop the file list, so the next test does not inherit paths into a deleted folder.
  void TearDown() override {
    h.reset();
    std::string error;
    ConfigurePlatform(sDiskFileOptions{}, error);
  }
  CNode *Root() { return h->app->Tree().RootNode(); }
  CDeviceNode *Disk(size_t i) {
    auto *d = static_cast<CDeviceNode *>(Root()->Children().at(i));
    // Populated once only: another Populate could replace the children and leave node pointers
    // held by a test dangling.
    if (!d->IsPopulated()) d->Populate();
    return d;
  }
  // The command acts on the current node, so the node is selected first.
  void Command(CNode *node, u32 id) {
    h->app->Explorer().SetCurrentNode(node);
    h->app->Explorer().OnCommand(id);
  }
  // The name expected in the file dialog when the command starts on the disk itself: the model, or
  // the display name when the model is empty.
  Text ModelOrName(CDeviceNode *d) {
    CKString s;
    d->KernelObject()->GetModel(s);
    if (s.IsEmpty()) d->KernelObject()->GetDisplayName(s);
    return FromK(s);
  }
  // Looks the drive up afresh on each call, so it also finds the new node after a load has rebuilt
  // the disk's children. Null when there is no FAT32 drive.
  CNode *Fat32() {
    for (CNode *c : Disk(0)->Children())
      if (c->Kind() == nkDrive && U8(c->ColumnText(pcFileSystem)) == "FAT32") return c;
    return nullptr;
  }
};

}  // namespace

TEST_F(ScanResults, RootAsksForADiskAndNothingElse) {
  Command(Root(), cmdSaveScanResults);
  Command(Root(), cmdOpenScanResults);
  ASSERT_EQ(h->prompter.boxes.size(), 2u);
  EXPECT_EQ(h->prompter.boxes[0].text, u"Please choose a disk to save scan results for.");
  EXPECT_EQ(h->prompter.boxes[1].text, u"Please choose a disk to load scan results for.");
  for (const sMessageBox &b : h->prompter.boxes) {
    EXPECT_EQ(b.caption, u"Tarnwell");
    EXPECT_EQ(b.icon, eIcon::warning);
    EXPECT_FALSE(b.owned);
  }
  EXPECT_TRUE(h->chooser.dialogs.empty());
}

TEST_F(ScanResults, SavedDriveStatesOpenAgainOnTheSameDisk) {
  CDeviceNode *disk = Disk(0);
  // A browsed drive has read its folders: that state is what the file keeps.
  CNode *fat32 = Fat32();
  ASSERT_TRUE(fat32);
  fat32->Populate();

  // Cancelling the file dialog ends the command quietly.
  const size_t logged = h->app->Log().Count();
  // No path is queued in the chooser yet, which stands for the user cancelling.
  Command(disk, cmdSaveScanResults);
  ASSERT_EQ(h->chooser.dialogs.size(), 1u);
  // This refers into the chooser's own list, which the next save adds to, so every read through it
  // comes before that command.
  const sFileDialog &d = h->chooser.dialogs[0];
  EXPECT_EQ(d.title, u"Save Scan Results");
  EXPECT_EQ(d.initialName, ModelOrName(disk) + u" Scan Results.scn");
  EXPECT_EQ(d.filterDescription, u"Scan Results (*.scn)");
  EXPECT_EQ(d.filterPattern, u"*.scn");
  EXPECT_EQ(d.defaultExtension, u"scn");
  EXPECT_EQ(h->app->Log().Count(), logged);

  // From a drive the disk is found above it, named by its tree text.
  const std::string file = dir.file("demo Scan Results.scn");
  h->chooser.paths = {file};
  Command(fat32, cmdSaveScanResults);
  EXPECT_EQ(h->chooser.dialogs.back().initialName, disk->ColumnText(0) + u" Scan Results.scn");
  EXPECT_TRUE(h->Logged(u"Saving scan results ... "));
  EXPECT_TRUE(h->Logged(u"Scan results successfully saved to '" + T(file) + u"'"));
  ASSERT_TRUE(std::filesystem::exists(file));
  sDateTime saved;
  CKString name;
  u64 bytes = 0;
  // Starts at 9 so that the 0 checked below must have been written by PeekState.
  u32 superScan = 9;
  ASSERT_EQ(disk->KernelObject()->PeekState(CKString::FromUtf8(file), saved, name, bytes, superScan), 1);
  EXPECT_EQ(bytes, disk->KernelObject()->GetSizeBytes());
  EXPECT_EQ(superScan, 0u);

  // Opening rebuilds the disk's nodes on the loaded drives.
  CNodeRef oldDrive(fat32);
  h->chooser.paths = {file};
  Command(disk, cmdOpenScanResults);
  EXPECT_EQ(h->chooser.dialogs.back().title, u"Open Scan Results");
  EXPECT_EQ(h->chooser.dialogs.back().initialName, ModelOrName(disk) + u" Scan Results.scn");
  EXPECT_TRUE(h->Logged(u"Loading scan results ... "));
  EXPECT_TRUE(h->Logged(u"Scan results successfully loaded from '" + T(file) + u"'"));
  // The old node is gone, so the raw fat32 pointer must not be used from here on; the next check
  // looks the drive up again.
  EXPECT_EQ(oldDrive.Resolve(), nullptr);
  ASSERT_TRUE(Fat32());
  EXPECT_TRUE(h->prompter.boxes.empty());  // same disk: no question
}

TEST_F(ScanResults, ResultsOfAnotherDiskAskFirstAndDoNotLoad) {
  const std::string file = dir.file("demo.scn");
  h->chooser.paths = {file};
  Command(Disk(0), cmdSaveScanResults);
  ASSERT_TRUE(std::filesystem::exists(file));

  CDeviceNode *small = Disk(1);
  h->chooser.paths = {file};
  h->prompter.answers = {baNo};
  Command(small, cmdOpenScanResults);
  ASSERT_EQ(h->prompter.boxes.size(), 1u);
  // rfind from position 0 compares only the start of the text, so the rest of the message is left
  // open.
  EXPECT_EQ(h->prompter.boxes[0].text.rfind(u"Device information in BIOS (size, model or serial) does not match", 0), 0u);
  EXPECT_EQ(h->prompter.boxes[0].buttons, eButtons::yesNo);
  // The missing log line shows that the question comes before loading begins.
  EXPECT_FALSE(h->Logged(u"Loading scan results ... "));

  // Going on anyway: the drives do not match, and the loader refuses.
  h->chooser.paths = {file};
  h->prompter.answers = {baYes};
  Command(small, cmdOpenScanResults);
  // This line was absent after No, so it proves that Yes got past the question and the refusal
  // came from the load itself.
  EXPECT_TRUE(h->Logged(u"Loading scan results ... "));
  EXPECT_TRUE(h->Logged(u"Unable to load device scan results"));
}

TEST_F(ScanResults, UnreadableFilesAndOtherTargetsAreRefused) {
  const std::string junk = dir.file("junk.scn");
  tw::test::WriteFile(junk, std::vector<uint8_t>(300, 0x41));
  h->chooser.paths = {junk};
  Command(Disk(0), cmdOpenScanResults);
  EXPECT_TRUE(h->Logged(u"Unable to load device scan information"));

  // Opening takes a disk itself, not a node below it.
  const size_t dialogs = h->chooser.dialogs.size();
  Command(Fat32(), cmdOpenScanResults);
  EXPECT_TRUE(h->Logged(u"Object to load scan results for is not defined"));
  // An unchanged count shows that the target is refused before a file is asked for.
  EXPECT_EQ(h->chooser.dialogs.size(), dialogs);

  // A file that cannot be written is reported, and the command lock is free again.
  h->chooser.paths = {dir.file("no/such/folder/x.scn")};
  // The parent folders do not exist, so creating the file fails whatever rights the test runs
  // with.
  Command(Disk(0), cmdSaveScanResults);
  EXPECT_TRUE(h->Logged(u"Unable to save scan results"));
  EXPECT_FALSE(h->app->Operations().IsCommandRunning());
}
