// The node tree over a small in-memory kernel: labels, rows, images, sorting, display
// modes, the child cap, status lines and QuickScan results.
#include <gtest/gtest.h>

#include "app/KernelNodes.h"
#include "kernel/core/KNames.h"
#include "tests/app/AppFakes.h"
#include "tests/app/MachineBuilder.h"

using namespace apptest;

namespace {

// Runs the application over the fake machine. demo is declared before the harness so that it is
// destroyed after it. Start is left to the tests, which may change the machine first. Many also
// change it afterwards, because nodes read cell texts and images from the fake objects when asked.
struct NodeFixture : ::testing::Test {
  DemoMachine demo;
  std::unique_ptr<Harness> h;

  void Start() {
    h = std::make_unique<Harness>(demo.Factory());
    ASSERT_EQ(h->app->Start(), 0);
  }
  CRootNode *Root() { return h->app->Tree().RootNode(); }
  // An index past the end gives null, so a missing child shows up as a failed check and not as a
  // read beyond the vector.
  CNode *Child(CNode *n, size_t i) {
    auto c = n->Children();
    return i < c.size() ? c[i] : nullptr;
  }
  CDeviceNode *Disk() { return static_cast<CDeviceNode *>(Child(Root(), 0)); }
  // Fills a node the first time only. A test that has to see changed data or a new display mode
  // calls Populate itself.
  CNode *Populated(CNode *n) {
    if (!n->IsPopulated()) n->Populate();
    return n;
  }
  std::vector<std::string> Labels(CNode *n) {
    std::vector<std::string> out;
    for (CNode *c : n->Children()) out.push_back(U8(c->Name()));
    return out;
  }
  std::vector<std::string> Row(CNode *n) {
    std::vector<std::string> out;
    for (int i = 0; i < 8; ++i) out.push_back(U8(n->ColumnText(i)));
    return out;
  }
  std::vector<std::string> ListColumn(int column) {
    std::vector<std::string> out;
    for (auto &r : h->app->List().Rows()) out.push_back(U8(r.texts.at(column)));
    return out;
  }
  // Compares the complete label, so in a filtered display mode the mark belongs to it, as in "Docs
  // [D]".
  CNode *Find(CNode *parent, const std::string &label) {
    for (CNode *c : parent->Children())
      if (U8(c->Name()) == label) return c;
    return nullptr;
  }
};

}  // namespace

TEST_F(NodeFixture, StartBuildsRootAndDevicesBehindTheSplash) {
  Start();
  EXPECT_EQ(h->ui.splashShown, 1);
  EXPECT_EQ(U8(Root()->Name()), "Local System Devices");
  ASSERT_EQ(Root()->ChildCount(), 1u);
  EXPECT_EQ(Root()->DefaultDevice(), Disk());
  EXPECT_EQ(U8(h->ui.Status(0)), "1 object(s)");
  EXPECT_EQ(U8(h->ui.Status(1)), "Contents of Local System Devices");
  EXPECT_EQ(h->app->List().Rows().size(), 1u);
  EXPECT_TRUE(h->Logged(u"Tarnwell 0.1.0"));
}

TEST_F(NodeFixture, AFailedStartIsReportedWithANonZeroCode) {
  // Has to be set before the harness starts, as the failure happens while the kernel objects are
  // being created.
  demo.machine->failCreate = true;
  Harness harness(demo.Factory());
  EXPECT_NE(harness.app->Start(), 0);
  EXPECT_EQ(harness.app->Tree().RootNode(), nullptr);
  EXPECT_EQ(harness.app->Log().Entries()[0].kind, lkError);
}

TEST_F(NodeFixture, AnExceptionDuringStartIsShownAndFailsTheStart) {
  // The exception leaves the factory inside Start. It must end up as a message box and a non-zero
  // code, not travel on into the test.
  Harness harness([]() -> ::Root * { throw std::bad_alloc(); });
  EXPECT_NE(harness.app->Start(), 0);
  ASSERT_EQ(harness.prompter.boxes.size(), 1u);
  EXPECT_EQ(U8(harness.prompter.boxes[0].text), "Unknown exception is thrown.");
  EXPECT_EQ(U8(harness.prompter.boxes[0].caption), "Tarnwell");
}

TEST_F(NodeFixture, DeviceShowsPrimariesAndTheExtendedPartitionHoldsTheLogicals) {
  Start();
  Populated(Disk());
  // Six records give four children, because the logical partition and the logical gap move below
  // the extended one. A record with a drive is labelled by the drive, the others by their
  // description.
  EXPECT_EQ(Labels(Disk()), (std::vector<std::string>{"C:", "Extended:", "Unallocated:", "Primary:"}));
  CNode *extended = Populated(Child(Disk(), 1));
  EXPECT_EQ(Labels(extended), (std::vector<std::string>{"D:", "Unallocated:"}));
  // A partition that is not extended has no children.
  CNode *gap = Populated(Child(Disk(), 2));
  EXPECT_EQ(gap->ChildCount(), 0u);
  EXPECT_FALSE(gap->HasChildren());
  EXPECT_TRUE(extended->HasChildren());
}

TEST_F(NodeFixture, RowTextsPerNodeKind) {
  Start();
  Populated(Disk());
  // The size agrees with the geometry in the last four cells: 10 x 255 x 63 = 160650 sectors of
  // 512 bytes are 78.4 MB.
  EXPECT_EQ(Row(Disk()), (std::vector<std::string>{"FAKE DISK (/dev/fake) 78.4 MB", "Hard Disk", "Ready", "78.4 MB",
                                                   "10", "255", "63", "512"}));
  // 60000 sectors are 29.297 MB, and the cell reads 29.2, so the size is cut after one decimal and
  // not rounded.
  EXPECT_EQ(Row(Child(Disk(), 1)), (std::vector<std::string>{"Extended Partition", "", "Extended", "29.2 MB", "", "",
                                                             "20000", "60000"}));
  // A partition with a drive shows the drive's own numbers: 1000 sectors x 512 bytes = 500 KB,
  // although its partition record says 20000 sectors.
  EXPECT_EQ(Row(Child(Disk(), 0)),
            (std::vector<std::string>{"C", "Local Disk", "FAT32", "500 KB", "488 KB", "1234-ABCD", "63", "1000"}));
  // Changed with the tree already built and without filling it again, so the new texts show that
  // the cells are worked out on request. A cylinder count of zero leaves its cell empty.
  demo.disk->media = false;
  demo.disk->cylinders = 0;
  EXPECT_EQ(U8(Disk()->ColumnText(dcStatus)), "Not Ready");
  EXPECT_EQ(U8(Disk()->ColumnText(dcCylinders)), "");
}

TEST_F(NodeFixture, DeviceNameCellDependsOnTheDeviceType) {
  Start();
  struct Case {
    u8 type;
    u8 arrayKind;
    const char *name;
    int image;
  } cases[] = {
      {dtHardDisk, 0, "FAKE DISK (/dev/fake) 78.4 MB", 16}, {dtRemovableDisk, 0, "FAKE DISK", 1},
      {dtCDRom, 0, "FAKE DISK", 3},                         {dtImage, 0, "80h (FAKE DISK) []", 18},
      {dtDynamic, 3, "80h  (78.4 MB) Stripe", 33},          {dtRamDisk, 0, "80h", 16},
  };
  // One node serves all six cases: the loop changes the fake disk below it and reads the cell and
  // image again. The array case is the one that also fixes the type text.
  for (const Case &c : cases) {
    demo.disk->type = c.type;
    demo.disk->arrayKind = c.arrayKind;
    EXPECT_EQ(U8(Disk()->ColumnText(dcName)), c.name) << int(c.type);
    EXPECT_EQ(Disk()->ImageIndex(), c.image) << int(c.type);
    if (c.arrayKind) {
      EXPECT_EQ(U8(Disk()->ColumnText(dcType)), "Virtual Disk Array");
    }
  }
}

TEST_F(NodeFixture, EntriesOfADriveWithImagesAndFoldersFirst) {
  Start();
  Populated(Disk());
  CNode *c = Populated(Child(Disk(), 0));
  // Listing the drive fetches its root folder once. The count is checked again at the end, after a
  // second Populate.
  EXPECT_EQ(demo.c->rootFetches, 1);
  c->ShowContents();
  // The list puts folders first; the tree orders every child by its label.
  EXPECT_EQ(ListColumn(0), (std::vector<std::string>{"Docs", "Lost", "Old", "big.bin", "ghost.bin", "small.bin"}));
  // Letter case is ignored in the tree's order. Compared by character code, Docs would come before
  // big.bin.
  EXPECT_EQ(Labels(c), (std::vector<std::string>{"big.bin", "Docs", "ghost.bin", "Lost", "Old", "small.bin"}));
  struct Case {
    const char *label;
    // Folders have a second image for the selected state, one above the normal one. Files use the
    // same image for both.
    int image, selected;
  } cases[] = {{"Docs", 6, 7}, {"Old", 8, 9}, {"Lost", 20, 21}, {"big.bin", 12, 12}, {"ghost.bin", 14, 14}};
  for (const Case &k : cases) {
    CNode *n = Find(c, k.label);
    ASSERT_TRUE(n) << k.label;
    EXPECT_EQ(n->ImageIndex(), k.image) << k.label;
    EXPECT_EQ(n->SelectedImageIndex(), k.selected) << k.label;
  }
  CNode *big = Find(c, "big.bin");
  // Attributes 0x21 are the read-only bit 0x01 and the archive bit 0x20, shown as R and A.
  EXPECT_EQ(Row(big), (std::vector<std::string>{"big.bin", "5.00 MB", "", "", "", "RA", "9", "0"}));
  EXPECT_EQ(U8(static_cast<CFolderNode *>(Find(c, "Lost"))->TypeText()),
            "Virtual Folder (contains orphaned items with no parents)");
  EXPECT_EQ(U8(Find(c, "Lost")->ColumnText(ecId)), "-1");
  // Only folders with subfolders offer expansion; Docs holds files only.
  EXPECT_FALSE(Find(c, "Docs")->HasChildren());
  // The entry is added to the fake folder behind the node, which must notice it without being
  // filled again.
  demo.c->root->children[0]->children.push_back(fake::MakeEntry("Sub", true, 40));
  EXPECT_TRUE(Find(c, "Docs")->HasChildren());
  // Repopulating the drive does not read its root folder again.
  c->Populate();
  EXPECT_EQ(demo.c->rootFetches, 1);
}

TEST_F(NodeFixture, ColumnClicksSortAscendingThenDescending) {
  Start();
  Populated(Disk());
  CNode *c = Populated(Child(Disk(), 0));
  c->ShowContents();
  CListView &list = h->app->List();
  list.Sort(ecSize);
  EXPECT_EQ(ListColumn(0).back(), "big.bin");
  EXPECT_TRUE(list.SortAscending());
  list.Sort(ecSize);
  EXPECT_EQ(ListColumn(0).front(), "big.bin");
  EXPECT_FALSE(list.SortAscending());
  // Moving to another column starts in ascending order again, although the size column was left
  // descending.
  list.Sort(ecName);
  EXPECT_TRUE(list.SortAscending());
  // A folder leads although big.bin is the smaller name when case is ignored, so folders keep
  // their place ahead of files here.
  EXPECT_EQ(ListColumn(0).front(), "Docs");
  // Showing a node with the same column table keeps the columns, clears rows and sort.
  ColumnTable before = list.Columns();
  CNode *docs = Populated(Find(c, "Docs"));
  docs->ShowContents();
  // The addresses are compared, not the contents: the list must still use the same table and not
  // an equal one set up anew.
  EXPECT_EQ(list.Columns().data(), before.data());
  EXPECT_EQ(list.SortColumn(), 0);
  EXPECT_EQ(ListColumn(0), (std::vector<std::string>{"a.txt", "gone.txt"}));
  EXPECT_EQ(U8(h->ui.Status(1)), "Contents of \\Docs");
}

TEST_F(NodeFixture, DeviceRowsSortByNumbersAndText) {
  Start();
  // A copy of the first disk, changed so that it comes first both by size (1000 sectors) and by
  // name.
  auto second = std::make_shared<fake::DeviceData>(*demo.disk);
  second->name = "81h";
  second->model = "ANOTHER";
  second->totalSectors = 1000;
  demo.machine->devices.push_back(second);
  // The disk was added after Start, so the root has to be filled and shown again before the list
  // has a row for it.
  Root()->Populate();
  Root()->ShowContents();
  CListView &list = h->app->List();
  list.Sort(dcTotalSize);
  EXPECT_EQ(ListColumn(0).front().rfind("ANOTHER", 0), 0u);
  list.Sort(dcName);
  EXPECT_EQ(ListColumn(0).front().rfind("ANOTHER", 0), 0u);
  list.Sort(dcName);
  EXPECT_EQ(ListColumn(0).front().rfind("FAKE", 0), 0u);
}

TEST_F(NodeFixture, DisplayModesFilterEntriesAndMarkFolderNames) {
  Start();
  Populated(Disk());
  CNode *c = Child(Disk(), 0);
  // The mode takes effect when the node is next filled, hence the Populate that follows. Folders
  // get the mark, files keep their bare names.
  c->SetDisplayMode(cmdShowExisting);
  c->Populate();
  EXPECT_EQ(Labels(c), (std::vector<std::string>{"big.bin", "Docs [E]", "Lost [E]", "small.bin"}));
  c->SetDisplayMode(cmdShowDeleted);
  c->Populate();
  // Docs holds a deleted file, so it stays; Lost holds nothing deleted.
  EXPECT_EQ(Labels(c), (std::vector<std::string>{"Docs [D]", "ghost.bin", "Old [D]"}));
  CNode *docs = Populated(Find(c, "Docs [D]"));
  EXPECT_EQ(Labels(docs), (std::vector<std::string>{"gone.txt"}));
  // The mode chosen on the drive has reached a file two levels below it.
  EXPECT_EQ(docs->Children()[0]->DisplayMode(), u32(cmdShowDeleted));
}

TEST_F(NodeFixture, AFolderShowsAtMostTenThousandChildrenAndSaysSoOnce) {
  // Tests both sides of the limit: exactly 10000 children fit without a word, while one more is
  // left out and gives a single warning.
  for (size_t total : {size_t(10000), size_t(10001)}) {
    demo.c->root->children.clear();
    auto many = fake::MakeEntry("Many", true, 2);
    for (size_t i = 0; i < total; ++i) many->children.push_back(fake::MakeEntry("f" + std::to_string(i), false, i + 10));
    demo.c->root->children.push_back(many);
    // Each round starts a new application with an empty log, so a warning from one round cannot be
    // counted in the other.
    Start();
    Populated(Disk());
    CNode *manyNode = Child(Populated(Child(Disk(), 0)), 0);
    manyNode->Populate();
    EXPECT_EQ(manyNode->ChildCount(), 10000u) << total;
    size_t warnings = 0;
    for (auto &t : h->LogTexts())
      if (U8(t).rfind("Too many records detected", 0) == 0) ++warnings;
    EXPECT_EQ(warnings, total > 10000 ? 1u : 0u) << total;
    h.reset();
  }
}

TEST_F(NodeFixture, StatusLinesOfFilesAndFolders) {
  Start();
  Populated(Disk());
  CNode *c = Populated(Child(Disk(), 0));
  // The validity value given to this entry makes the warning take the place of the usual line with
  // name and size.
  Find(c, "ghost.bin")->ApplyEnabling();
  EXPECT_EQ(U8(h->ui.Status(1)), "RECOVERY WARNING: Object's file name contains invalid symbols.");
  Find(c, "big.bin")->ApplyEnabling();
  EXPECT_EQ(U8(h->ui.Status(1)), "File: big.bin   Size: 5.00 MB");
  Find(c, "Docs")->ApplyEnabling();
  // The line counts one file although Docs holds two, one of them deleted.
  EXPECT_EQ(U8(h->ui.Status(1)), "Folder: Docs   Contains: 0 subfolder(s), 1 file(s)");
  // Not yet populated while the multi-item operation runs: the line is left alone.
  h->ui.SetStatusText(1, u"kept");
  h->app->Operations().SetListOperation(true);
  Find(c, "Docs")->ApplyEnabling();
  EXPECT_EQ(U8(h->ui.Status(1)), "kept");
  h->app->Operations().SetListOperation(false);
}

TEST_F(NodeFixture, QuickScanOfAGapShowsOnlyCandidatesWithABootSector) {
  // Builds one scan result. The drive's name is given separately from its place in the list, so
  // the two can differ.
  auto found = [](u32 flags, u8 quality, const std::string &name) {
    fake::Found f;
    f.flags = flags;
    f.quality = quality;
    f.drive = std::make_shared<fake::DriveData>();
    f.drive->shortName = name;
    return f;
  };
  // Three candidates, each with a different flag and quality, of which two may appear. The names
  // count from 1, so the first drive is called 1: but sits at index 0.
  demo.disk->found = {found(0x001, qGood, "1:"), found(0x002, qPoor, "2:"), found(0x004, qBad, "3:")};
  Start();
  Populated(Disk());
  auto *gap = static_cast<CPartNode *>(Child(Disk(), 2));
  ASSERT_TRUE(gap->AllowsQuickScan());
  // Called directly, with no surrounding operation, so the scan itself has to bring the views back
  // and leave the application idle.
  gap->QuickScan();
  ASSERT_EQ(gap->ChildCount(), 2u);
  auto *first = static_cast<CFoundDriveNode *>(Child(gap, 0));
  EXPECT_TRUE(first->IsPlain());
  // Named by its index in the scan's results, as `recover --found K` counts.
  EXPECT_EQ(U8(first->ColumnText(pcDrive)), "0:");
  EXPECT_EQ(first->ImageIndex(), 25);
  EXPECT_EQ(U8(first->ColumnText(pcUsedSpace)), "");
  EXPECT_TRUE(h->ui.viewsEnabled);
  EXPECT_FALSE(h->app->Operations().IsBusy());
  // Scanning again replaces the results rather than adding to them.
  gap->QuickScan();
  EXPECT_EQ(gap->ChildCount(), 2u);
  EXPECT_EQ(demo.disk->scans, 2);
}

TEST_F(NodeFixture, FoundDriveTextsAndImagesFollowQualityAndFlags) {
  Start();
  // A found drive is named by its index in the scan's results (4 here), not by the
  // number its drive object carries.
  auto drive = std::make_shared<fake::DriveData>();
  // The name 9: must not show up in the cells below, where the index 4 is expected.
  drive->shortName = "9:";
  auto existing = std::make_shared<fake::DriveData>();
  existing->shortName = "E:";
  // The cases vary one thing at a time: quality changes the word and the image, flag value 0x8001
  // changes the image for a good find, a plain node drops the quality, and an existing drive lends
  // its name and its image.
  struct Case {
    u8 quality;
    u32 flags;
    bool plain, withExisting;
    const char *cell;
    int image;
  } cases[] = {
      {qExcellent, 1, false, false, "4: [Excellent]", 25}, {qVeryBad, 1, false, false, "4: [Very Bad]", 32},
      {qGood, 0x8001, false, false, "4: [Good]", 34},      {qGood, 1, true, false, "4:", 25},
      {qGood, 1, false, true, "E: [Good]", 2},
  };
  for (const Case &c : cases) {
    CFoundDriveNode node(h->ctx(), new fake::FakeDrive(drive), c.withExisting ? new fake::FakeDrive(existing) : nullptr,
                         nullptr, 4, c.quality, c.flags, c.plain);
    EXPECT_EQ(U8(node.ColumnText(pcDrive)), c.cell);
    EXPECT_EQ(node.ImageIndex(), c.image) << c.cell;
    sPropertyPage page = node.PropertyPage();
    EXPECT_EQ(page.dialogId, 322);
    EXPECT_EQ(page.checks.size(), 12u);
    EXPECT_EQ(page.checks[0].checked, (c.flags & 1) != 0);
    // A plain node says just "Recoverable". Otherwise the word is followed by the quality's number
    // in brackets.
    EXPECT_EQ(U8(page.fields[1].value), c.plain ? "Recoverable" : U8(FromK(QualityName(c.quality))) + " [" +
                                                                     std::to_string(c.quality) + "]");
  }
}

TEST_F(NodeFixture, DeviceQuickScanStaysBusyUntilItsLastPartitionIsDone) {
  Start();
  std::vector<bool> busyWhenViewsCameBack;
  // Notes, at the moment the views are switched back on, whether the application still counts as
  // busy. Looking after the scan would be too late to tell.
  h->ui.onViews = [&](bool enabled) {
    if (enabled) busyWhenViewsCameBack.push_back(h->app->Operations().IsBusy());
  };
  COperations &ops = h->app->Operations();
  // The test opens the operation around the device scan, as its caller would, and the scans of
  // single partitions run nested inside it.
  ASSERT_TRUE(ops.BeginOperation(true));
  Disk()->QuickScan();
  ops.EndOperation();
  // Two gaps and the unknown partition qualify; the extended partition's gap too.
  EXPECT_EQ(demo.disk->scans, 3);
  // Each of the three scans brings the views back once while the surrounding operation still holds
  // the busy state. A fourth entry would mean that the closing EndOperation did so too.
  ASSERT_EQ(busyWhenViewsCameBack.size(), 3u);
  for (bool busy : busyWhenViewsCameBack) EXPECT_TRUE(busy);
  EXPECT_FALSE(h->app->Operations().IsBusy());
}

TEST_F(NodeFixture, RootQuickScanStopsAfterTheDeviceDuringWhichStopWasPressed) {
  auto second = std::make_shared<fake::DeviceData>(*demo.disk);
  second->scans = 0;
  demo.machine->devices.push_back(second);
  Start();
  COperations &ops = h->app->Operations();
  ASSERT_TRUE(ops.BeginOperation(true));
  // Set after the disk was copied, so the second disk has no such hook. The stop is asked for in
  // the middle of the first partition's scan.
  demo.disk->onScan = [&] { ops.RequestStop(); };
  Root()->QuickScan();
  ops.EndOperation();
  // One scan instead of three: the stop is obeyed between the partitions of the same disk as well
  // as before the next disk.
  EXPECT_EQ(demo.disk->scans, 1);
  EXPECT_EQ(second->scans, 0);
}
