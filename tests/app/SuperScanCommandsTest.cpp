// SuperScan from the window's command logic over the real kernel, on disk files whose
// volumes only a full read finds (made by mkntfs, mkfs.fat and mtools, boot sectors
// wiped) and on disks partitioned by sfdisk: the options dialog's list and preselection,
// the result node and its finds against what `tarnwell superscan` reports for the same
// disk, stop, save, reopen on a fresh kernel and Resume, and the filter.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <tuple>

#include "app/Explorer.h"
#include "app/FilterDialog.h"
#include "app/KernelNodes.h"
#include "app/LogView.h"
#include "app/Operations.h"
#include "app/SuperScanCommand.h"
#include "app/SuperScanNode.h"
#include "app/SuperScanOptions.h"
#include "app/TreeView.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/interfaces/CIScanner.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/scan/CScanFile.h"
#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"

using namespace apptest;
using tw::test::Quote;

namespace {

// One find as both front ends show it: start, file system, quality, evidence.
using Find = std::tuple<u64, std::string, unsigned, unsigned>;

std::vector<Find> CommandLineFinds(const std::string &image) {
  auto r = tw::test::Run(Quote(tw::test::TarnwellProgram()) + " --disk " + Quote(image) + " --json superscan 128");
  std::vector<Find> out;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (r.exitCode != 0) return out;
  const nlohmann::json parsed = nlohmann::json::parse(r.out);
  for (const auto &f : parsed["found"])
    out.emplace_back(f["start"], f["file_system"], f["quality"], f["evidence"]);
  std::sort(out.begin(), out.end());
  return out;
}

struct SuperScanFixture : ::testing::Test {
  static void SetUpTestSuite() {
    if (!tw::test::HaveTools({"mkntfs", "ntfscp", "mkfs.fat", "mcopy", "flock", "openssl"})) return;
    auto r = tw::test::Run("sh " + Quote(tw::test::FixtureScript("superscan-disks.sh")) + " --shared");
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    if (r.exitCode == 0) disks_ = r.out;
  }
  static std::string disks_;

  tw::test::TempDir dir;
  std::unique_ptr<Harness> h;

  void TearDown() override {
    h.reset();
    std::string error;
    ConfigurePlatform(sDiskFileOptions{}, error);
  }
  void StartOn(const std::vector<std::string> &images) {
    h.reset();
    std::string error;
    sDiskFileOptions options;
    options.files = images;
    ASSERT_TRUE(ConfigurePlatform(options, error)) << error;
    h = std::make_unique<Harness>([]() -> ::Root * { return new CIRoot(); });
    ASSERT_EQ(h->app->Start(), 0);
  }
  std::string Mixed() {
    if (disks_.empty()) return {};
    return disks_ + "/mixed.img";
  }
  CRootNode *Root() { return h->app->Tree().RootNode(); }
  CNode *Disk(size_t i = 0) {
    CNode *n = Root()->Children().at(i);
    if (!n->IsPopulated()) n->Populate();
    return n;
  }
  CExplorer &Ex() { return h->app->Explorer(); }
  std::vector<CSuperScanNode *> Results() {
    std::vector<CSuperScanNode *> out;
    for (CNode *c : Root()->Children())
      if (c->Kind() == nkSuperScan) out.push_back(static_cast<CSuperScanNode *>(c));
    return out;
  }
  // The window's SuperScan of the whole of the first disk.
  void ScanWholeDisk(CNode *from) {
    h->prompter.superScanDialog = [](CSuperScanOptionsDialog &d) {
      d.Select(0);
      d.PressStart();
      return true;
    };
    Ex().SetCurrentNode(from);
    Ex().OnCommand(cmdSuperScan);
  }
  static std::vector<Find> Finds(CSuperScanNode &node) {
    std::vector<Find> out;
    for (CNode *c : node.Children()) {
      auto *f = dynamic_cast<CFoundDriveNode *>(c);
      if (!f) continue;
      Drive *d = f->KernelObject();
      out.emplace_back(d->GetStartSector(), ToUtf8(FromK(FileSystemName(d->GetFileSystem()))), f->Quality(),
                       f->FoundFlags());
    }
    return out;
  }
  static std::vector<Find> Sorted(std::vector<Find> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  std::vector<u32> Enabled() {
    std::vector<u32> on;
    for (u32 id : {cmdSuperScan, cmdResume, cmdFilter, cmdSaveScanResults, cmdOpenScanResults, cmdDelete})
      if (h->app->UpdateUI().IsEnabled(id)) on.push_back(id);
    return on;
  }
  static std::vector<std::string> Menu(CNode &node) {
    std::vector<sMenuItem> menu = ContextMenuTemplate();
    node.AddContextItems(menu);
    std::vector<std::string> out;
    for (const sMenuItem &m : menu) out.push_back(m.id ? ToUtf8(m.caption) : "-");
    return out;
  }
};
std::string SuperScanFixture::disks_;

std::string MakePartitionedDisk(tw::test::TempDir &dir, const std::string &name) {
  const std::string image = dir.file(name);
  auto r = tw::test::Run("truncate -s 8M " + Quote(image) + " && printf 'label: dos\\nstart=2048, size=2048, type=83\\n"
                         "start=4096, size=8192, type=5\\nstart=6144, size=1024, type=83\\n' | sfdisk -q " +
                         Quote(image));
  return r.exitCode == 0 ? image : std::string();
}

}  // namespace

TEST_F(SuperScanFixture, TheOptionsDialogListsEveryRangeAndPreselectsTheContextNode) {
  TW_REQUIRE_TOOLS("sfdisk");
  const std::string first = MakePartitionedDisk(dir, "first.img"), second = MakePartitionedDisk(dir, "second.img");
  ASSERT_FALSE(first.empty() || second.empty());
  StartOn({first, second});
  ASSERT_EQ(Root()->Children().size(), 2u);
  Devices &devices = *Root()->KernelDevices();

  CSuperScanOptionsDialog d;
  d.Open(devices, ScanContextOf(nullptr));
  std::vector<std::string> texts;
  for (const sScanRangeEntry &e : d.entries) texts.push_back(ToUtf8(e.text));
  ASSERT_GE(texts.size(), 8u);
  // Each disk: its whole surface, its primary records (the first partition, the
  // extended one), and the logical record inside the extended partition.
  size_t wholes = std::count_if(texts.begin(), texts.end(), [](const std::string &t) {
    return t.find("  ->  [Whole Disk's Surface]") != std::string::npos;
  });
  EXPECT_EQ(wholes, 2u);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string &t) { return t.find("  ->  Extended") != std::string::npos; }),
            2);
  EXPECT_EQ(d.entries[0].start, 0u);
  EXPECT_EQ(d.entries[0].count, 16384u);
  // No context and no floppy disk: the first entry.
  EXPECT_EQ(d.selection, 0);
  EXPECT_EQ(ToUtf8(d.startText), "0");
  EXPECT_EQ(ToUtf8(d.countText), "16384");
  EXPECT_TRUE(d.ntfs && d.fat32 && d.fat16 && !d.fat12);
  EXPECT_EQ(SuperScanChoices().fileSystems, 0xFF);

  // A partition of the second disk selects its own entry, not the first disk's record
  // with the same relative start.
  CNode *secondDisk = Disk(1);
  CPartNode *part = nullptr;
  for (CNode *c : secondDisk->Children())
    if (auto *p = dynamic_cast<CPartNode *>(c); p && p->KernelObject()->GetStartSector() == 2048) part = p;
  ASSERT_TRUE(part);
  d.Open(devices, ScanContextOf(part));
  ASSERT_GE(d.selection, 0);
  const sScanRangeEntry &chosen = d.entries[size_t(d.selection)];
  EXPECT_EQ(chosen.device, 1u);
  EXPECT_EQ(chosen.start, 2048u);
  EXPECT_EQ(chosen.count, 2048u);
  EXPECT_EQ(ToUtf8(d.startText), "2048");
  // The logical record inside the extended partition, by its table sector.
  CPartNode *extended = nullptr;
  for (CNode *c : secondDisk->Children())
    if (auto *p = dynamic_cast<CPartNode *>(c); p && p->IsExtended()) extended = p;
  ASSERT_TRUE(extended);
  extended->Populate();
  ASSERT_FALSE(extended->Children().empty());
  d.Open(devices, ScanContextOf(extended->Children().front()));
  ASSERT_GE(d.selection, 0);
  EXPECT_EQ(d.entries[size_t(d.selection)].device, 1u);
  EXPECT_EQ(d.entries[size_t(d.selection)].start, 6144u);
  // The disk node itself selects its whole surface.
  d.Open(devices, ScanContextOf(secondDisk));
  EXPECT_EQ(d.entries[size_t(d.selection)].device, 1u);
  EXPECT_EQ(d.entries[size_t(d.selection)].level, 0);

  // Start keeps what the edits and boxes say; an edit without digits keeps the number.
  d.Select(0);
  d.startText = u"  +100";
  d.countText = u"x";
  d.ntfs = d.fat32 = d.fat16 = d.fat12 = false;
  d.PressStart();
  EXPECT_EQ(SuperScanChoices().start, 100u);
  EXPECT_EQ(SuperScanChoices().count, 100u);
  EXPECT_EQ(SuperScanChoices().fileSystems, 0);
  EXPECT_EQ(SuperScanChoices().device, 0);
  d.Open(devices, ScanContextOf(nullptr));
  EXPECT_FALSE(d.ntfs || d.fat32 || d.fat16 || d.fat12);
  SuperScanChoices() = sSuperScanChoices();
}

TEST_F(SuperScanFixture, ASuperScanFromTheWindowFindsWhatTheCommandLineFinds) {
  if (Mixed().empty()) GTEST_SKIP() << "the SuperScan disks cannot be made here";
  const std::vector<Find> expected = CommandLineFinds(Mixed());
  ASSERT_EQ(expected.size(), 2u);
  StartOn({Mixed()});
  ScanWholeDisk(Disk());
  EXPECT_EQ(h->prompter.superScanDialogs, 1);
  ASSERT_EQ(Results().size(), 1u);
  CSuperScanNode &node = *Results()[0];
  EXPECT_EQ(h->ui.selected.load(), &node);
  EXPECT_TRUE(h->ui.InTree(&node));
  node.ShowContents();
  ASSERT_TRUE(node.IsPopulated());
  const std::vector<Find> finds = Finds(node);
  EXPECT_EQ(Sorted(finds), expected);
  // Best quality first.
  for (size_t i = 1; i < finds.size(); ++i) EXPECT_GE(std::get<2>(finds[i - 1]), std::get<2>(finds[i]));
  EXPECT_EQ(ToUtf8(node.ColumnText(2)), "Completed Successfully");
  EXPECT_EQ(ToUtf8(node.ColumnText(1)), "Virtual Folder");
  EXPECT_EQ(ToUtf8(node.ColumnText(6)), "0");
  EXPECT_EQ(ToUtf8(node.ColumnText(8)), "NTFS FAT32 FAT16");
  EXPECT_EQ(ToUtf8(node.ColumnText(0)), "SuperScan [" + ToUtf8(node.ColumnText(3)) + "]");
  EXPECT_EQ(ToUtf8(node.ColumnText(0)).size(), std::string("SuperScan [2026-12-20 07:05:09]").size());
  // No files were recognised: no files node.
  for (CNode *c : node.Children()) EXPECT_NE(c->Kind(), nkSignatureFiles);
  node.ApplyEnabling();
  EXPECT_EQ(Enabled(), (std::vector<u32>{cmdFilter, cmdSaveScanResults, cmdOpenScanResults, cmdDelete}));
  EXPECT_EQ(Menu(node), (std::vector<std::string>{"Filter...", "-", "Save Scan Results...", "Open Scan Results...",
                                                  "-", "Delete", "-", "Properties", "-", "Help"}));
  sPropertyPage page = node.PropertyPage();
  EXPECT_EQ(page.dialogId, 320);
  EXPECT_EQ(ToUtf8(page.fields[8].value), "2 partitions");
  EXPECT_EQ(ToUtf8(page.fields[9].value), "0 unlinked files");
  // Found files that a results file holds but that cannot be opened as entries are
  // counted, not shown as an empty folder.
  auto *kernelScanner = dynamic_cast<CIScanner *>(node.KernelObject());
  ASSERT_TRUE(kernelScanner && kernelScanner->Scan_().Files());
  kernelScanner->Scan_().Files()->AdoptFile({1ull << 4, 100, 5000, ""});
  node.Populate();
  for (CNode *c : node.Children()) EXPECT_NE(c->Kind(), nkSignatureFiles);
  EXPECT_EQ(ToUtf8(node.PropertyPage().fields[9].value), "1 unlinked files");
  kernelScanner->Scan_().Files()->Reset();
  node.Populate();
  // Resume on a finished scan does nothing; a found drive lists its files.
  Ex().SetCurrentNode(&node);
  Ex().OnCommand(cmdResume);
  EXPECT_EQ(Finds(node), finds);
  for (CNode *c : node.Children()) {
    auto *found = static_cast<CFoundDriveNode *>(c);
    if (found->KernelObject()->GetFileSystem() != fsNTFS) continue;
    found->Populate();
    EXPECT_TRUE(ChildNamed(found, "hello.txt")) << "the rebuilt NTFS volume lists its files";
  }
  // Delete drops the node and its scanner.
  Ex().OnCommand(cmdDelete);
  EXPECT_TRUE(Results().empty());
}

TEST_F(SuperScanFixture, AStoppedScanSavedAndReopenedOnAFreshKernelResumesToTheSameList) {
  if (Mixed().empty()) GTEST_SKIP() << "the SuperScan disks cannot be made here";
  StartOn({Mixed()});
  ScanWholeDisk(Disk());
  ASSERT_EQ(Results().size(), 1u);
  const std::vector<Find> oneRun = Sorted(Finds((Results()[0]->Populate(), *Results()[0])));
  Ex().SetCurrentNode(Results()[0]);
  Ex().OnCommand(cmdDelete);

  // Stop as soon as the scan starts: the views go off right before it.
  h->ui.onViews = [this](bool enabled) {
    if (!enabled) h->app->Operations().RequestStop();
  };
  ScanWholeDisk(Disk());
  h->ui.onViews = nullptr;
  ASSERT_EQ(Results().size(), 1u);
  CSuperScanNode &stopped = *Results()[0];
  ASSERT_TRUE(stopped.IsStopped());
  const u64 at = stopped.Run().processed;
  std::unique_ptr<Device> device(Root()->KernelDevices()->GetDevice(0));
  EXPECT_LT(at, device->GetTotalSectors());
  EXPECT_EQ(ToUtf8(stopped.ColumnText(2)), "Stopped by User at sector " + std::to_string(at));
  stopped.ApplyEnabling();
  EXPECT_EQ(Enabled(),
            (std::vector<u32>{cmdSuperScan, cmdResume, cmdFilter, cmdSaveScanResults, cmdOpenScanResults, cmdDelete}));
  EXPECT_EQ(Menu(stopped).front(), "Resume");

  const std::string file = dir.file("stopped.scn");
  h->chooser.paths.push_back(file);
  Ex().SetCurrentNode(&stopped);
  Ex().OnCommand(cmdSaveScanResults);
  ASSERT_FALSE(h->chooser.dialogs.empty());
  EXPECT_EQ(ToUtf8(h->chooser.dialogs.back().initialName), ToUtf8(stopped.ColumnText(0)) + " Super Scan Results.scn");
  ASSERT_TRUE(h->Logged(u"Scan results successfully saved to '" + T(file) + u"'"));

  // A fresh kernel: the file opened on the disk becomes a new result node.
  StartOn({Mixed()});
  h->chooser.paths.push_back(file);
  Ex().SetCurrentNode(Disk());
  Ex().OnCommand(cmdOpenScanResults);
  ASSERT_TRUE(h->Logged(u"Scan results successfully loaded from '" + T(file) + u"'"));
  ASSERT_EQ(Results().size(), 1u);
  CSuperScanNode &loaded = *Results()[0];
  EXPECT_TRUE(loaded.IsStopped());
  EXPECT_EQ(loaded.Run().processed, at);
  Ex().SetCurrentNode(&loaded);
  Ex().OnCommand(cmdResume);
  EXPECT_FALSE(loaded.IsStopped());
  EXPECT_EQ(Sorted(Finds(loaded)), oneRun);

  // Opening the same file on the result node replaces its state by the stopped one.
  h->chooser.paths.push_back(file);
  Ex().OnCommand(cmdOpenScanResults);
  EXPECT_TRUE(loaded.IsStopped());
  EXPECT_EQ(loaded.Run().processed, at);
  // A file that is not a SuperScan's is refused and the node keeps its state.
  const std::string junk = dir.file("junk.scn");
  tw::test::WriteFile(junk, std::vector<u8>(300, 0x41));
  h->chooser.paths.push_back(junk);
  Ex().OnCommand(cmdOpenScanResults);
  EXPECT_TRUE(h->Logged(u"Unable to load SuperScan information"));
  EXPECT_TRUE(loaded.IsStopped());
}

TEST_F(SuperScanFixture, TheFilterRebuildsTheListOnlyAfterFilter) {
  if (Mixed().empty()) GTEST_SKIP() << "the SuperScan disks cannot be made here";
  StartOn({Mixed()});
  ScanWholeDisk(Disk());
  ASSERT_EQ(Results().size(), 1u);
  CSuperScanNode &node = *Results()[0];
  node.Populate();
  ASSERT_EQ(node.Children().size(), 2u);
  Ex().SetCurrentNode(&node);

  // Cancel after clicking "Limit from": the limit stays on, the list stays as it was.
  h->prompter.filterDialog = [](CFilterDialog &d) {
    EXPECT_FALSE(d.SizeEditsEnabled());
    d.ClickSizeLimit(true);
    d.ntfs = false;  // not stored: the dialog is cancelled
    return false;
  };
  CNode *firstChild = node.Children().front();
  Ex().OnCommand(cmdFilter);
  EXPECT_TRUE(FoundFilterSettings().sizeLimit);
  EXPECT_TRUE(FoundFilterSettings().showNtfs);
  EXPECT_EQ(node.Children().front(), firstChild);

  // "&Filter" without NTFS: the rebuilt NTFS volume goes, the FAT ones stay.
  h->prompter.filterDialog = [](CFilterDialog &d) {
    EXPECT_TRUE(d.SizeEditsEnabled());
    d.ClickSizeLimit(false);
    d.ntfs = false;
    d.PressFilter();
    return true;
  };
  Ex().OnCommand(cmdFilter);
  ASSERT_EQ(node.Children().size(), 1u);
  for (CNode *c : node.Children())
    EXPECT_NE(static_cast<CFoundDriveNode *>(c)->KernelObject()->GetFileSystem(), fsNTFS);
  // Back to the settings every run starts with.
  FoundFilterSettings() = sFoundFilter();
  node.Populate();
  EXPECT_EQ(node.Children().size(), 2u);
}

TEST(FilterDialog, OpensFromTheSettingsAndFilterStoresEveryControl) {
  sFoundFilter settings;
  settings.ntfsMask = 0x004 | 0x800;
  settings.fatMask = 0x100;
  settings.quality[0] = false;  // grade 1
  CFilterDialog d(settings);
  d.Open();
  EXPECT_EQ(ToUtf8(d.sizeFrom), "0");
  EXPECT_EQ(ToUtf8(d.sizeTo), "999999");
  EXPECT_TRUE(d.QualityBoxesEnabled());
  EXPECT_FALSE(d.EvidenceBoxesEnabled());
  EXPECT_FALSE(d.quality[0]);
  std::vector<int> checked;
  for (size_t i = 0; i < d.evidence.size(); ++i)
    if (d.evidence[i]) checked.push_back(CFilterDialog::kEvidenceBoxes[i].control);
  EXPECT_EQ(checked, (std::vector<int>{300, 309, 313}));

  d.ClickBasic(false);
  EXPECT_FALSE(settings.basic);  // at once
  EXPECT_TRUE(d.EvidenceBoxesEnabled());
  EXPECT_FALSE(d.QualityBoxesEnabled());
  struct Case {
    const char16_t *text;
    i32 value;
  } numbers[] = {{u"  -12x", -12}, {u"", 0}, {u"abc", 0}, {u"+7", 7}, {u"4096", 4096}};
  for (const Case &c : numbers) {
    d.sizeFrom = c.text;
    d.sizeTo = u"5";
    d.PressFilter();
    EXPECT_EQ(settings.sizeFromMiB, c.value) << ToUtf8(c.text);
    EXPECT_EQ(settings.sizeToMiB, 5);
  }
  // Each mask is rebuilt from the boxes alone.
  d.evidence.fill(false);
  d.evidence[0] = true;   // 298, NTFS primary boot sector
  d.evidence[16] = true;  // 317, FAT root folder
  d.fat32 = false;
  d.quality[7] = false;  // grade 8
  d.PressFilter();
  EXPECT_EQ(settings.ntfsMask, 0x001u);
  EXPECT_EQ(settings.fatMask, 0x020u);
  EXPECT_FALSE(settings.showFat32);
  EXPECT_FALSE(settings.quality[7]);
  EXPECT_FALSE(settings.basic);
}
