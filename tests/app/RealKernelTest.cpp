// The node tree over the real kernel on disk files made by sfdisk, mkfs.fat, mkntfs and
// mtools, with The Sleuth Kit as the oracle for what a drive holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "app/KernelNodes.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/devices/platform/Platform.h"
#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"

using namespace apptest;
using tw::test::Quote;

namespace {

// Names both sides list: no metadata files, dot entries or named streams.
bool Listed(const std::string &name) {
  // The same filter is applied to the fls output and to the node names, so the two sets can be
  // compared directly: "report.txt" stays, while "$MFT" and "a.txt:stream" are dropped on both
  // sides. The empty test comes first, before the first character is looked at.
  return !name.empty() && name[0] != '$' && name != "." && name != ".." && name.find(':') == std::string::npos;
}

// Names fls lists in one folder of the volume at offset (sectors); deleted only or live only.
std::set<std::string> FlsNames(const std::string &image, u64 offset, bool deleted, const std::string &inode = "") {
  // The offset goes to fls in sectors, not bytes, so a volume one MiB into a disk of 512-byte
  // sectors is 2048. With an empty inode fls lists the root folder. Only the output is read, so an
  // fls that prints nothing gives an empty set.
  auto r = tw::test::Run("fls -o " + std::to_string(offset) + (deleted ? " -d " : " -u ") + Quote(image) + " " + inode);
  std::set<std::string> names;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // fls puts the entry's type and inode before a tab and the name after it; a line without a tab
    // names no entry and is passed over.
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string name = line.substr(tab + 1);
    // fls lists the volume label of a FAT drive as an entry of the folder with this suffix. It is
    // no file, so it must not count in the comparison.
    if (!Listed(name) || name.find("(deleted)") != std::string::npos || name.find("(Volume Label Entry)") != std::string::npos)
      continue;
    names.insert(name);
  }
  return names;
}

// Tests call StartOn once their image exists, then walk the tree through Disk, Populated and
// FindKind. The node pointers these return belong to the tree and are good only until their parent
// is populated again or the tree is rebuilt.
struct RealFixture : ::testing::Test {
  tw::test::TempDir dir;
  std::unique_ptr<Harness> h;

  void TearDown() override {
    // The application goes first, while its disk is still configured. Only then is the platform
    // set back to no disk files, so that the next test does not inherit this image.
    h.reset();
    std::string error;
    ConfigurePlatform(sDiskFileOptions{}, error);
  }
  void StartOn(const std::string &image) {
    std::string error;
    sDiskFileOptions options;
    options.files = {image};
    // The platform must know the image before the harness starts the application, because the
    // root's children are built from the devices found then.
    ASSERT_TRUE(ConfigurePlatform(options, error)) << error;
    h = std::make_unique<Harness>([]() -> ::Root * { return new CIRoot(); });
    ASSERT_EQ(h->app->Start(), 0);
  }

  CRootNode *Root() { return h->app->Tree().RootNode(); }
  // A node that is already populated is left as it is. A test that wants its children read anew,
  // as after a change of display mode, has to call Populate itself.
  CNode *Populated(CNode *n) {
    if (!n->IsPopulated()) n->Populate();
    return n;
  }
  CNode *Disk() { return Populated(Root()->Children().at(0)); }
  std::vector<std::string> Labels(CNode *n) {
    std::vector<std::string> out;
    for (CNode *c : n->Children()) out.push_back(U8(c->ColumnText(0)));
    return out;
  }
  std::set<std::string> Names(CNode *n, bool deleted) {
    std::set<std::string> out;
    for (CNode *c : n->Children())
      if (c->IsDeleted() == deleted) {
        // A folder is named by its kernel object and anything else by the node.
        std::string name = U8(c->Kind() == nkFolder ? FromK(c->FolderObject()->GetName()) : c->Name());
        if (Listed(name)) out.insert(name);
      }
    return out;
  }
  // Looks at direct children only and returns the first match, or null. The file system is
  // compared just for drives and partitions, where the kind test has already made the cast valid;
  // for other kinds fs is ignored.
  CNode *FindKind(CNode *n, int kind, u8 fs) {
    for (CNode *c : n->Children()) {
      if (c->Kind() != kind) continue;
      if (kind == nkDrive && static_cast<CDriveNode *>(c)->KernelObject()->GetFileSystem() != fs) continue;
      if (kind == nkPartition && static_cast<CPartNode *>(c)->KernelObject()->GetFileSystem() != fs) continue;
      return c;
    }
    return nullptr;
  }
};

}  // namespace

TEST_F(RealFixture, DemoDiskShowsPrimariesLogicalsAndGaps) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "fls");
  std::string image = dir.file("demo.img");
  ASSERT_EQ(tw::test::Run("sh " + Quote(tw::test::FixtureScript("demo-disk.sh")) + " " + Quote(image)).exitCode, 0);
  StartOn(image);
  ASSERT_EQ(Root()->ChildCount(), 1u);
  EXPECT_EQ(U8(Disk()->Name()), "80h");
  EXPECT_EQ(U8(Disk()->ColumnText(dcType)), "Hard Disk");
  EXPECT_EQ(U8(Disk()->ColumnText(dcBytesPerSector)), "512");
  // Primaries: the leading gap, the FAT32 drive, the extended partition, the trailing gap.
  CNode *fat32 = FindKind(Disk(), nkDrive, fsFAT32);
  CNode *extended = FindKind(Disk(), nkPartition, fsExtended);
  ASSERT_TRUE(fat32 && extended);
  size_t gaps = 0;
  for (CNode *c : Disk()->Children())
    if (c->Kind() == nkPartition && static_cast<CPartNode *>(c)->KernelObject()->GetFileSystem() == fsUnallocated)
      ++gaps;
  EXPECT_EQ(gaps, 2u);
  EXPECT_EQ(U8(fat32->ColumnText(pcFileSystem)), "FAT32");
  EXPECT_EQ(U8(fat32->ColumnText(pcStartSector)), "2048");
  EXPECT_EQ(U8(extended->ColumnText(pcSectors)), "176128");
  // The logical drives stand below the extended partition, in the kernel's order.
  Populated(extended);
  std::vector<int> kinds;
  for (CNode *c : extended->Children()) kinds.push_back(c->Kind());
  EXPECT_NE(FindKind(extended, nkDrive, fsFAT16), nullptr);
  EXPECT_NE(FindKind(extended, nkDrive, fsNTFS), nullptr);
  EXPECT_FALSE(static_cast<CPartNode *>(extended)->AllowsQuickScan());
  // The FAT32 drive lists what fls lists.
  Populated(fat32);
  // 2048 is the start sector checked above, so fls reads the same volume as the node.
  EXPECT_EQ(Names(fat32, false), FlsNames(image, 2048, false));
  fat32->ShowContents();
  auto rows = h->app->List().Rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().node->Kind(), nkFolder);  // folders first
  CNode *docs = nullptr;
  for (CNode *c : fat32->Children())
    if (c->Kind() == nkFolder) docs = c;
  ASSERT_TRUE(docs);
  Populated(docs);
  EXPECT_EQ(Labels(docs), (std::vector<std::string>{"report.txt"}));
  EXPECT_EQ(U8(docs->Children()[0]->ColumnText(ecSize)), "18 bytes");
}

TEST_F(RealFixture, FatDriveWithDeletedEntriesFollowsTheDisplayModes) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "fls");
  ASSERT_EQ(tw::test::Run("sh " + Quote(tw::test::FixtureScript("lost-disks.sh")) + " " + Quote(dir.path().string()) +
                " >/dev/null")
                .exitCode,
            0);
  std::string image = dir.file("chs.img");
  StartOn(image);
  CNode *fat32 = FindKind(Disk(), nkDrive, fsFAT32);
  ASSERT_TRUE(fat32);
  Populated(fat32);
  // The first listing holds live and deleted entries together; its deleted names are kept as the
  // measure for the deleted-only mode below.
  std::set<std::string> deleted = Names(fat32, true);
  EXPECT_FALSE(deleted.empty());
  EXPECT_EQ(Names(fat32, false), FlsNames(image, 63, false));
  // The new mode shows only after Populate, which is why each switch is followed by one and the
  // children are fetched again.
  fat32->SetDisplayMode(cmdShowDeleted);
  fat32->Populate();
  for (CNode *c : fat32->Children()) EXPECT_TRUE(c->IsDeleted()) << U8(c->Name());
  EXPECT_EQ(Names(fat32, true), deleted);
  fat32->SetDisplayMode(cmdShowExisting);
  fat32->Populate();
  for (CNode *c : fat32->Children()) EXPECT_FALSE(c->IsDeleted()) << U8(c->Name());
  fat32->SetDisplayMode(cmdShowDeleted);
  fat32->Populate();
  for (CNode *c : fat32->Children()) {
    if (c->Kind() == nkFile) {
      EXPECT_GE(c->ImageIndex(), 13);
    }
  }
}

TEST_F(RealFixture, QuickScanOfALostTableAddsBrowsableFoundDrives) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy");
  ASSERT_EQ(tw::test::Run("sh " + Quote(tw::test::FixtureScript("lost-disks.sh")) + " " + Quote(dir.path().string()) +
                " >/dev/null")
                .exitCode,
            0);
  StartOn(dir.file("aligned-notable.img"));
  CExplorer &ex = h->app->Explorer();
  ex.SetCurrentNode(Disk());
  ex.OnCommand(cmdQuickScan);
  std::vector<CFoundDriveNode *> found;
  // Found drives hang below the free areas, not directly below the disk, so the search goes down
  // the tree. It stops at a found drive and does not enter it.
  std::function<void(CNode *)> collect = [&](CNode *n) {
    for (CNode *c : n->Children()) {
      if (auto *f = dynamic_cast<CFoundDriveNode *>(c)) found.push_back(f);
      else collect(c);
    }
  };
  collect(Disk());
  std::set<u8> systems;
  for (auto *f : found) systems.insert(f->KernelObject()->GetFileSystem());
  EXPECT_EQ(systems, (std::set<u8>{fsFAT16, fsFAT32, fsNTFS}));
  bool detected = false;
  // rfind with position 0 can match only at the start of the text, which makes this a prefix test.
  for (auto &t : h->LogTexts()) detected = detected || U8(t).rfind("Detected Partition [", 0) == 0;
  EXPECT_TRUE(detected);
  for (auto *f : found) {
    EXPECT_TRUE(f->IsPlain());
    // The command states are shared by the whole window, so they have to be set for this drive
    // before Recover is looked up.
    f->ApplyEnabling();
    EXPECT_TRUE(h->app->UpdateUI().IsEnabled(cmdRecover));
    Populated(f);
    std::vector<std::string> names;
    for (CNode *c : f->Children()) names.push_back(U8(c->Name()));
    EXPECT_NE(std::find(names.begin(), names.end(), "HELLO.TXT"), names.end()) << U8(f->Name());
    EXPECT_EQ(f->ImageIndex(), 2);  // populated
  }
  EXPECT_FALSE(h->app->Operations().IsBusy());
  EXPECT_TRUE(h->ui.viewsEnabled);
}

TEST_F(RealFixture, NtfsDriveWithDeletedEntries) {
  TW_REQUIRE_TOOLS("sfdisk", "mkntfs", "ntfs-3g", "fls");
  auto made = tw::test::Run("bash " + Quote(tw::test::FixtureScript("ntfs-image.sh")) + " " + Quote(dir.path().string()) +
                  " 4096 rich");
  // The script reports a missing FUSE mount with exit code 77, which skips the test; any other
  // nonzero code fails it.
  if (made.exitCode == 77) GTEST_SKIP() << "no FUSE for the ntfs-3g mount";
  ASSERT_EQ(made.exitCode, 0) << made.err;
  std::string image = dir.file("disk.img");
  StartOn(image);
  CNode *ntfs = FindKind(Disk(), nkDrive, fsNTFS);
  ASSERT_TRUE(ntfs);
  Populated(ntfs);
  EXPECT_EQ(Names(ntfs, false), FlsNames(image, 2048, false));
  ntfs->SetDisplayMode(cmdShowDeleted);
  ntfs->Populate();
  // Without this an empty listing would pass the loop below unchecked. The loop holds only files
  // to being deleted, so a live folder is accepted in this mode.
  EXPECT_FALSE(ntfs->Children().empty());
  for (CNode *c : ntfs->Children()) {
    if (c->Kind() == nkFile) {
      EXPECT_TRUE(c->IsDeleted()) << U8(c->Name());
    }
  }
}

TEST_F(RealFixture, EveryNodeOfTheDemoDiskCanBeExpandedSelectedAndSorted) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy");
  std::string image = dir.file("demo.img");
  ASSERT_EQ(tw::test::Run("sh " + Quote(tw::test::FixtureScript("demo-disk.sh")) + " " + Quote(image)).exitCode, 0);
  StartOn(image);
  CExplorer &ex = h->app->Explorer();
  size_t visited = 0;
  std::function<void(CNode *)> visit = [&](CNode *n) {
    ++visited;
    // Expanding comes before selecting, so the children exist when the list and the status text
    // are compared with their count. Visiting a child must not replace its parent's children, as
    // the loop at the end is still walking them.
    ex.OnTreeItemExpanding(n);
    ex.OnTreeSelectionChanged(n);
    ASSERT_EQ(ex.CurrentNode(), n);
    if (n->IsFolderLike()) {
      EXPECT_EQ(h->app->List().ShownNode(), n) << U8(n->Name());
      EXPECT_EQ(h->app->List().Rows().size(), n->ChildCount()) << U8(n->Name());
      EXPECT_EQ(U8(h->ui.Status(0)), std::to_string(n->ChildCount()) + " object(s)");
      for (int column = 0; column < 8; ++column) ex.OnListColumnClick(column);
    }
    EXPECT_FALSE(ex.ContextMenu(false).empty());
    for (CNode *c : n->Children()) visit(c);
  };
  visit(Root());
  // Guards against a walk that ends early because nodes came up without children.
  EXPECT_GT(visited, 10u);
  EXPECT_FALSE(h->app->Operations().IsBusy());
}

TEST_F(RealFixture, RefreshRebuildsTheTreeFromTheKernel) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy");
  std::string image = dir.file("demo.img");
  ASSERT_EQ(tw::test::Run("sh " + Quote(tw::test::FixtureScript("demo-disk.sh")) + " " + Quote(image)).exitCode, 0);
  StartOn(image);
  CExplorer &ex = h->app->Explorer();
  // The reference can be asked whether its node still lives, which a plain pointer could not tell
  // once the refresh has deleted the disk. Answering No must leave it resolving to the same node,
  // answering Yes to null.
  CNodeRef oldDisk(Disk());
  ex.SetCurrentNode(Root());
  h->prompter.answers = {baNo};
  ex.OnCommand(cmdRefresh);
  EXPECT_EQ(oldDisk.Resolve(), oldDisk.node);
  h->prompter.answers = {baYes};
  ex.OnCommand(cmdRefresh);
  EXPECT_EQ(oldDisk.Resolve(), nullptr);
  EXPECT_EQ(Root()->ChildCount(), 1u);
  EXPECT_TRUE(h->Logged(u"Kernel has re-scanned and re-initialized device information"));
  EXPECT_EQ(U8(h->LogTexts()[0]), "Disk partitioning has been be refreshed in TreeView.");
  // The boxes are not cleared between the two commands, so index 1 is the second box shown since
  // the start.
  EXPECT_EQ(h->prompter.boxes[1].caption, u"Warning");
}
