// The window's Copy To over the real kernel: a FAT drive made by mkfs.fat and mtools,
// its files copied out from the tree and compared with icat; enabled where Properties is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/KernelNodes.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"

using namespace apptest;
using tw::test::Quote;
namespace fs = std::filesystem;

namespace {

// The platform settings are shared by the whole process, so they are set before the root is
// created and put back after the harness is gone.
struct CopyTo : ::testing::Test {
  tw::test::TempDir dir;
  std::unique_ptr<Harness> h;
  std::string image;

  void SetUp() override {
    // Skipping returns from SetUp at once and leaves h empty, which the reset in TearDown
    // tolerates.
    if (!tw::test::HaveTools({"mkfs.fat", "mcopy", "icat"})) GTEST_SKIP() << "missing mkfs.fat, mtools or icat";
    image = dir.file("fat.img");
    ASSERT_EQ(tw::test::Run(Quote(tw::test::FixtureScript("fat-volume.sh")) + " fat16 " + Quote(image)).exitCode, 0);
    std::string error;
    sDiskFileOptions options;
    options.files = {image};
    // The image must be registered before Start, where the real root looks for its devices.
    ASSERT_TRUE(ConfigurePlatform(options, error)) << error;
    h = std::make_unique<Harness>([]() -> ::Root * { return new CIRoot(); });
    ASSERT_EQ(h->app->Start(), 0);
  }
  void TearDown() override {
    // The harness goes first, since its kernel objects still work on the image that the next call
    // takes out of the settings.
    h.reset();
    std::string error;
    ConfigurePlatform(sDiskFileOptions{}, error);
  }
  CNode *Populated(CNode *n) {
    if (!n->IsPopulated()) n->Populate();
    return n;
  }
  // Returns the first drive directly below the disk, already populated, or null when there is
  // none.
  CNode *Drive() {
    CNode *disk = Populated(h->app->Tree().RootNode()->Children().at(0));
    for (CNode *c : disk->Children())
      if (c->Kind() == nkDrive) return Populated(c);
    return nullptr;
  }
  CNode *Child(CNode *n, const char16_t *name) {
    for (CNode *c : Populated(n)->Children())
      if (c->Name() == name) return c;
    return nullptr;
  }
  // SetCurrentNode alone does not settle the command states that the tests read next, so the
  // node's enabling row is applied as well.
  void Select(CNode *n) {
    h->app->Explorer().SetCurrentNode(n);
    n->ApplyEnabling();
  }
  void CopyCurrentTo(const std::string &folder) {
    h->chooser.paths.push_back(folder);
    h->app->Explorer().OnCommand(cmdCopyTo);
    h->WaitIdle();
  }
};

TEST_F(CopyTo, AFolderAndAWholeDriveArriveWithASummaryLine) {
  CNode *drive = Drive();
  ASSERT_TRUE(drive);
  CNode *documents = Child(drive, u"Documents");
  ASSERT_TRUE(documents);
  Select(documents);
  EXPECT_TRUE(h->app->UpdateUI().IsEnabled(cmdCopyTo));
  EXPECT_EQ(h->app->UpdateUI().IsEnabled(cmdCopyTo), h->app->UpdateUI().IsEnabled(cmdProperties));
  CopyCurrentTo(dir.file("docs"));
  // A copied folder keeps its own name as a level below the target. A drive does not: its files
  // land directly in the target, as all/big.bin shows.
  EXPECT_EQ(tw::test::ReadText(dir.file("docs/Documents/Sub/Deeper/deep file.txt")), "deep file\n");
  // The deep file has 10 bytes, nine letters and spaces plus the line end, so the other file
  // accounts for 3000 of the 3010.
  EXPECT_TRUE(h->Logged(u"Copied 2 files, 3010 bytes; 0 could not be read")) << U8(h->LogTexts().front());

  Select(drive);
  EXPECT_TRUE(h->app->UpdateUI().IsEnabled(cmdCopyTo));
  CopyCurrentTo(dir.file("all"));
  std::string inode;
  std::istringstream fls(tw::test::Run("fls -r -p " + Quote(image)).out);
  for (std::string line; std::getline(fls, line);) {
    // The tab is part of the match, so only a big.bin in the top folder fits, not one behind a
    // path. From a line such as "r/r 12:", tab, "big.bin", the text between the first space and
    // the colon is taken, giving 12.
    if (line.size() > 8 && line.compare(line.size() - 8, 8, "\tbig.bin") == 0)
      inode = line.substr(line.find(' ') + 1, line.find(':') - line.find(' ') - 1);
  }
  const std::string big = tw::test::Run("icat " + Quote(image) + " " + inode).out;
  EXPECT_EQ(big.size(), 400000u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 400000 bytes.
  EXPECT_TRUE(tw::test::ReadText(dir.file("all/big.bin")) == big);
  EXPECT_TRUE(fs::exists(dir.file("all/Many/entry number 40 with a long name.txt")));

  // A device is not copied: the command is off there.
  Select(h->app->Tree().RootNode()->Children().at(0));
  EXPECT_FALSE(h->app->UpdateUI().IsEnabled(cmdCopyTo));
}

TEST_F(CopyTo, CancellingTheFolderChooserCopiesNothing) {
  CNode *hello = Child(Drive(), u"HELLO.TXT");
  ASSERT_TRUE(hello);
  Select(hello);
  // The log must not grow, so a cancelled copy leaves no summary line either.
  const size_t before = h->LogTexts().size();
  h->app->Explorer().OnCommand(cmdCopyTo);  // the chooser answers nothing
  h->WaitIdle();
  EXPECT_EQ(h->LogTexts().size(), before);
  EXPECT_EQ(h->chooser.dialogs.back().title, u"Copy To");
}

}  // namespace
