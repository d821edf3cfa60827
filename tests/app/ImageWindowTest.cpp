// Create Raw Disk Image and Open Image through the window's commands on the real
// kernel: the image is dd's bytes, and the opened image shows as a device whose drive
// lists what the source's drive lists, also after a refresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/KernelNodes.h"
#include "app/LogView.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"

using namespace apptest;
using tw::test::Quote;

namespace {

// A harness runs the window's commands over the real kernel, with disk files standing in for the
// machine's disks. Queued chooser paths and prompter answers take the place of the user, and
// results are read back from the node tree and the log. The platform options are global to the
// process, so they must be set before the harness starts and put back after it is gone.
struct ImageWindow : ::testing::Test {
  tw::test::TempDir dir;
  std::unique_ptr<Harness> h;

  void TearDown() override {
    // The harness goes first, so that its kernel objects are destroyed before the configuration
    // they were made under is replaced.
    h.reset();
    std::string error;
    ConfigurePlatform(sDiskFileOptions{}, error);
  }
  CRootNode *Root() { return h->app->Tree().RootNode(); }
  CNode *Populated(CNode *n) {
    // Children are filled in on demand, so a node must be populated before its list means
    // anything; one already populated is left alone.
    if (!n->IsPopulated()) n->Populate();
    return n;
  }
  CNode *DriveOf(CNode *device, u8 fs) {
    for (CNode *c : Populated(device)->Children())
      if (c->Kind() == nkDrive && static_cast<CDriveNode *>(c)->KernelObject()->GetFileSystem() == fs) return c;
    return nullptr;
  }
  std::set<std::string> Names(CNode *n) {
    // A set makes the comparison independent of listing order, though equal names collapse into
    // one.
    std::set<std::string> out;
    for (CNode *c : Populated(n)->Children()) out.insert(U8(c->ColumnText(0)));
    return out;
  }
  bool Logged(const std::string &text) {
    for (const auto &e : h->app->Log().Entries())
      if (U8(e.text) == text) return true;
    return false;
  }
};

TEST_F(ImageWindow, CreateRawDiskImageThenOpenImageShowsTheSameDrives) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mcopy", "cmp");
  const std::string disk = dir.file("disk.img");
  ASSERT_EQ(tw::test::Run(Quote(tw::test::FixtureScript("fat-disk.sh")) + " " + Quote(disk)).exitCode, 0);
  std::string error;
  sDiskFileOptions options;
  options.files = {disk};
  // The device list comes from these options, so this has to precede Start; the single file then
  // gives the single child expected below.
  ASSERT_TRUE(ConfigurePlatform(options, error)) << error;
  h = std::make_unique<Harness>([]() -> ::Root * { return new CIRoot(); });
  ASSERT_EQ(h->app->Start(), 0);
  ASSERT_EQ(Root()->ChildCount(), 1u);
  CNode *source = Root()->Children().at(0);

  const std::string target = dir.file("disk.DIM");
  h->app->Explorer().SetCurrentNode(source);
  // Queued ahead of the command, which asks for its path while it runs.
  h->chooser.paths.push_back(target);
  h->app->Explorer().OnCommand(cmdCreateImage);
  EXPECT_TRUE(Logged("Raw image of 80h has been created.")) << U8(h->app->Log().Entries().at(0).text);
  // The sectors land in a file with .001 added to the chosen name, and cmp returns 0 only when
  // contents and length both match.
  EXPECT_EQ(tw::test::Run("cmp " + Quote(target + ".001") + " " + Quote(disk)).exitCode, 0);

  h->chooser.paths.push_back(target);
  h->app->Explorer().OnCommand(cmdOpenImage);
  EXPECT_EQ(U8(h->chooser.dialogs.back().title), "Open Disk Image");
  ASSERT_EQ(Root()->ChildCount(), 2u);
  CNode *image = Root()->Children().at(1);
  EXPECT_EQ(static_cast<CDeviceNode *>(image)->KernelObject()->GetType(), dtImage);
  // The casts give the list one element type, the one DriveOf takes.
  for (u8 fs : {u8(fsFAT16), u8(fsFAT32)}) {
    CNode *theirs = DriveOf(Root()->Children().at(0), fs), *ours = DriveOf(image, fs);
    ASSERT_TRUE(theirs && ours);
    EXPECT_EQ(Names(ours), Names(theirs));
  }
  // A refresh enumerates the machine again and keeps the opened image.
  h->app->Explorer().SetCurrentNode(Root());
  // The refresh asks for confirmation, so the yes must be waiting before the command.
  h->prompter.answers = {baYes};
  h->app->Explorer().OnCommand(cmdRefresh);
  ASSERT_EQ(Root()->ChildCount(), 2u);
  // The node is looked up again instead of reusing the image pointer from before the refresh.
  EXPECT_EQ(static_cast<CDeviceNode *>(Root()->Children().at(1))->KernelObject()->GetType(), dtImage);
  // A file that is no image adds nothing.
  h->chooser.paths.push_back(disk + ".missing");
  h->app->Explorer().OnCommand(cmdOpenImage);
  // The count stays at the source disk plus the image opened earlier.
  EXPECT_EQ(Root()->ChildCount(), 2u);
  EXPECT_TRUE(Logged("Image " + disk + ".missing cannot be opened."));
}

}  // namespace
