// The window's Save and Open Scan Results with QuickScan results files on a disk with
// two free areas (sfdisk dropped the FAT16 and NTFS entries of a disk made by sfdisk,
// mkfs.fat and mkntfs; the FAT32 between them is still in the table): a whole-disk
// results file of the command line is shown area by area and saved again whole; the
// window's own scans of both areas cannot share one file and say so.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <utility>

#include "app/KernelNodes.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"

using namespace apptest;
using tw::test::Quote;

namespace {

struct QuickScanFile : ::testing::Test {
  tw::test::TempDir dir;
  std::unique_ptr<Harness> h;
  std::string disk;

  void SetUp() override {
    TW_REQUIRE_TOOLS("sfdisk");
    const tw::test::CommandResult shared =
        tw::test::Run("sh " + Quote(tw::test::FixtureScript("lost-disks.sh")) + " --shared 2>/dev/null");
    if (shared.exitCode != 0) GTEST_SKIP() << "the lost disks could not be made";
    disk = dir.file("two-gaps.img");
    std::string folder = shared.out.substr(0, shared.out.find_last_not_of("\n") + 1);
    std::filesystem::copy_file(folder + "/aligned.img", disk);
    ASSERT_EQ(tw::test::Run("sfdisk -q --delete " + Quote(disk) + " 3 && sfdisk -q --delete " + Quote(disk) + " 1")
                  .exitCode,
              0);
    std::string error;
    sDiskFileOptions options;
    options.files = {disk};
    ASSERT_TRUE(ConfigurePlatform(options, error)) << error;
    h = std::make_unique<Harness>([]() -> ::Root * { return new CIRoot(); });
    ASSERT_EQ(h->app->Start(), 0);
  }
  void TearDown() override {
    h.reset();
    std::string error;
    ConfigurePlatform(sDiskFileOptions{}, error);
  }
  CDeviceNode *Disk() {
    auto *d = static_cast<CDeviceNode *>(h->app->Tree().RootNode()->Children().at(0));
    if (!d->IsPopulated()) d->Populate();
    return d;
  }
  void Command(CNode *node, u32 id, const std::string &file) {
    h->chooser.paths = {file};
    h->app->Explorer().SetCurrentNode(node);
    h->app->Explorer().OnCommand(id);
  }
  // start -> the free area's start, for every found drive below the disk.
  std::set<std::pair<u64, u64>> FoundDrives() {
    std::set<std::pair<u64, u64>> out;
    for (CNode *child : Disk()->Children()) {
      auto *gap = dynamic_cast<CPartNode *>(child);
      if (!gap) continue;
      for (CNode *below : gap->Children())
        if (auto *found = dynamic_cast<CFoundDriveNode *>(below))
          out.insert({found->KernelObject()->GetStartSector(), gap->KernelObject()->GetStartSector()});
    }
    return out;
  }
  std::set<u64> CommandLineStarts(const std::string &args) {
    const tw::test::CommandResult r = tw::test::Run(tw::test::TarnwellOn(disk, "--json " + args));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<u64> starts;
    for (const auto &row : nlohmann::json::parse(r.out.empty() ? "{}" : r.out).value("found", nlohmann::json::array()))
      starts.insert(row["start"].get<u64>());
    return starts;
  }
};

}  // namespace

TEST_F(QuickScanFile, AWholeDiskFileShowsInEachFreeAreaAndSavesAgainWhole) {
  const std::string file = dir.file("cli.scn");
  EXPECT_EQ(CommandLineStarts("quickscan " + Quote(disk) + " --save " + Quote(file)),
            (std::set<u64>{2048, 34816, 116736}));

  Command(Disk(), cmdOpenScanResults, file);
  EXPECT_TRUE(h->Logged(u"Scan results successfully loaded from '" + T(file) + u"'"));
  // FAT16 in the area before the FAT32, NTFS in the one after it; the FAT32 is in the
  // table, so it is neither shown as found nor reported missing.
  const std::set<std::pair<u64, u64>> shown = FoundDrives();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown.begin()->first, 2048u);
  EXPECT_EQ(shown.rbegin()->first, 116736u);
  EXPECT_LT(shown.begin()->second, 2048u);
  EXPECT_GE(shown.rbegin()->second, 34816u + 81920u);
  for (const sLogEntry &e : h->app->Log().Entries()) EXPECT_EQ(e.text.find(u"is not shown"), Text::npos);

  // Both areas hold the file's one scan: it is saved whole.
  const std::string again = dir.file("again.scn");
  Command(Disk(), cmdSaveScanResults, again);
  EXPECT_TRUE(h->Logged(u"Scan results successfully saved to '" + T(again) + u"'"));
  EXPECT_EQ(CommandLineStarts("found " + Quote(disk) + " --results " + Quote(again)),
            (std::set<u64>{2048, 34816, 116736}));
}

TEST_F(QuickScanFile, ScansOfSeveralFreeAreasAreNotSavedAsOne) {
  CDeviceNode *d = Disk();
  h->app->Explorer().SetCurrentNode(d);
  h->app->Explorer().OnCommand(cmdQuickScan);
  ASSERT_EQ(FoundDrives().size(), 2u);
  const std::string file = dir.file("window.scn");
  Command(d, cmdSaveScanResults, file);
  EXPECT_TRUE(h->Logged(u"Unable to save scan results: several free areas of this disk were scanned one by one, "
                        u"and one file keeps the results of one scan"));
  EXPECT_FALSE(h->Logged(u"Scan results successfully saved to '" + T(file) + u"'"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(QuickScanFile, ASuperScanFileIsNotTakenForAQuickScan) {
  const std::string file = dir.file("super.scn");
  ASSERT_EQ(tw::test::Run(tw::test::TarnwellOn(disk, "superscan " + Quote(disk) + " --fs FAT16 --start 0 --count 4096 --save " +
                                                         Quote(file) + " >/dev/null 2>&1"))
                .exitCode,
            0);
  Command(Disk(), cmdOpenScanResults, file);
  EXPECT_TRUE(h->Logged(u"Opening SuperScan results is not available yet."));
  EXPECT_FALSE(h->Logged(u"Loading scan results ... "));
  EXPECT_TRUE(FoundDrives().empty());
}
