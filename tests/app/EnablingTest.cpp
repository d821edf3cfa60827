// Enabling rules applied in sequences over every node kind: a command keeps its state
// where a row leaves it blank.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/EnablingTable.h"
#include "app/KernelNodes.h"
#include "tests/app/AppFakes.h"
#include "tests/app/MachineBuilder.h"

using namespace apptest;

namespace {

// The ids are written as numbers, so the expectations do not move along if a cmd constant is
// changed.
constexpr u32 QS = 32765, SS = 32770, Rec = 32762, Flt = 32766, Img = 32769, Prop = 32763, Save = 32787,
              Open = 32788, Res = 32791, Ref = 32795, Del = 32804, Fix = 32807, MBR = 32800, Rst = 32803,
              Bck = 32801, Abt = 32764, Ptr = 32779;
constexpr u32 kDsp[] = {57682, 57683, 57684};

// An id in neither set is a blank cell: the row says nothing about it and the command keeps the
// state that earlier rows gave it.
struct Expect {
  std::set<u32> on, off;
};

// The rows as the table gives them (display-mode ids are expanded below).
const std::map<std::string, Expect> &Rows() {
  // The order of rows matters because of the blanks. The device row turns Save on and the "none"
  // row leaves it out, so Save must still be on after "none". Ptr is turned on by "superscan" and
  // no row turns it off again.
  static const std::map<std::string, Expect> rows = {
      {"none", {{Ref, Abt}, {QS, SS, Rec, Flt, Img, Prop, Del, Fix}}},
      {"root", {{QS, SS, Flt, Open, Ref}, {Rec, Img, Prop, Save, Del, Fix, MBR, Rst, Bck, 0}}},
      {"device", {{QS, SS, Flt, Img, Prop, Save, Open, MBR, Rst, Bck}, {Rec, Res, Ref, Del, Fix, 0}}},
      {"drive", {{Flt, Img, Prop, Del, Fix, Bck, 1}, {QS, SS, Rec, Save, Open, Res, Ref, MBR, Rst}}},
      {"found", {{Rec, Flt, Img, Prop, 1}, {QS, SS, Save, Open, Res, Ref, Del, Fix, MBR, Rst, Bck}}},
      {"folder", {{Flt, Prop, Bck, 1}, {QS, SS, Rec, Img, Save, Open, Res, Ref, Del, Fix, MBR, Rst}}},
      {"file", {{Prop, Bck, 1}, {QS, SS, Rec, Flt, Img, Save, Open, Res, Ref, Del, Fix, MBR, Rst}}},
      {"superscan", {{Flt, Prop, Save, Open, Ptr}, {QS, SS, Rec, Img, Res, Ref, 0}}},
      {"signature", {{Prop}, {QS, SS, Rec, Flt, Img, Save, Open, Res, Ref, 0}}},
  };
  return rows;
}

// Partition rows: the notes decide QuickScan and Delete Invalid Partition.
Expect PartitionRow(bool quickScan, bool deleteInvalid) {
  // QS and Del are left out here because they depend on the partition. The two lines below put
  // each of them into exactly one set, so neither is ever blank in a partition row.
  Expect e{{SS, Img, Prop, Bck}, {Rec, Flt, Save, Open, Res, Ref, Fix, MBR, Rst, 0}};
  (quickScan ? e.on : e.off).insert(QS);
  (deleteInvalid ? e.on : e.off).insert(Del);
  return e;
}

// The ids that the model follows. Stop is not among them: it belongs to the running command, not
// to a node's row.
std::set<u32> AllIds() {
  std::set<u32> ids{QS, SS, Rec, Flt, Img, Prop, Save, Open, Res, Ref, Del, Fix, MBR, Rst, Bck, Abt, Ptr};
  for (u32 d : kDsp) ids.insert(d);
  return ids;
}

struct EnablingFixture : ::testing::Test {
  DemoMachine demo;
  std::unique_ptr<Harness> h;
  std::map<u32, bool> model;  // what the table says the state is now

  void SetUp() override {
    h = std::make_unique<Harness>(demo.Factory());
    ASSERT_EQ(h->app->Start(), 0);
    // The model starts from the real state after Start, so the checks test what the rows change,
    // not what the state was before them.
    for (u32 id : AllIds()) model[id] = h->app->UpdateUI().IsEnabled(id);
  }
  // In the rows, 0 stands for the display-mode commands off and 1 for on.
  void Apply(const Expect &e) {
    // Applies a row to the model the way the program should apply it to the commands: ids named in
    // the row are set, the others are not touched.
    for (u32 id : e.on) {
      // 0 and 1 are marks, not command ids, and each is skipped in the set where it has no
      // meaning, so neither ends up as a key of the model.
      if (id == 1) {
        for (u32 d : kDsp) model[d] = true;
      } else if (id != 0) {
        model[id] = true;
      }
    }
    for (u32 id : e.off) {
      if (id == 0) {
        for (u32 d : kDsp) model[d] = false;
      } else if (id != 1) {
        model[id] = false;
      }
    }
  }
  void Check(const std::string &step) {
    // The whole model is compared, not just the ids of the latest row, so a blank cell that was
    // changed by mistake fails under the name of its step.
    for (auto &[id, on] : model) EXPECT_EQ(h->app->UpdateUI().IsEnabled(id), on) << step << ": command " << id;
  }
  CNode *Child(CNode *n, size_t i) {
    // The children exist only after Populate, so the parent is populated before it is indexed.
    if (!n->IsPopulated()) n->Populate();
    return n->Children().at(i);
  }
};

}  // namespace

TEST_F(EnablingFixture, RowsAppliedOneAfterAnotherKeepBlankCells) {
  CRootNode *root = h->app->Tree().RootNode();
  CNode *disk = Child(root, 0);
  CNode *drive = Child(disk, 0);
  CNode *extended = Child(disk, 1);
  CNode *gap = Child(disk, 2);
  CNode *unknown = Child(disk, 3);
  drive->Populate();
  CNode *folder = FirstOfKind(drive, nkFolder);
  CNode *file = FirstOfKind(drive, nkFile);
  ASSERT_TRUE(folder && file);
  // This node stands outside the tree and is owned by the test; applying its enabling needs no
  // parent.
  auto foundDrive = std::make_unique<CFoundDriveNode>(h->ctx(), new fake::FakeDrive(demo.c), nullptr, nullptr, 0,
                                                       qGood, 1, true);
  // Each step pairs a real action with the row it should amount to. The state is carried from step
  // to step, so moving or removing a step changes what the later ones prove about blank cells.
  struct Step {
    const char *name;
    std::function<void()> apply;
    Expect expected;
  } steps[] = {
      {"none",
       [&] {
         h->app->Explorer().SetCurrentNode(nullptr);
         h->app->Explorer().ApplyCurrentEnabling();
       },
       Rows().at("none")},
      {"superscan", [&] { ApplyEnablingRow(EnablingRowOf(eEnablingRow::superScan), h->app->UpdateUI()); },
       Rows().at("superscan")},
      {"device", [&] { disk->ApplyEnabling(); }, Rows().at("device")},
      {"none again", [&] { ApplyEnablingRow(EnablingRowOf(eEnablingRow::none), h->app->UpdateUI()); },
       Rows().at("none")},
      {"gap", [&] { gap->ApplyEnabling(); }, PartitionRow(true, false)},
      {"unknown", [&] { unknown->ApplyEnabling(); }, PartitionRow(true, true)},
      {"extended with a drive", [&] { extended->ApplyEnabling(); }, PartitionRow(false, false)},
      {"root", [&] { root->ApplyEnabling(); }, Rows().at("root")},
      {"drive", [&] { drive->ApplyEnabling(); }, Rows().at("drive")},
      {"signature", [&] { ApplyEnablingRow(EnablingRowOf(eEnablingRow::signatureFiles), h->app->UpdateUI()); },
       Rows().at("signature")},
      {"found drive", [&] { foundDrive->ApplyEnabling(); }, Rows().at("found")},
      {"folder", [&] { folder->ApplyEnabling(); }, Rows().at("folder")},
      {"file", [&] { file->ApplyEnabling(); }, Rows().at("file")},
      {"superscan after file", [&] { ApplyEnablingRow(EnablingRowOf(eEnablingRow::superScan), h->app->UpdateUI()); },
       Rows().at("superscan")},
  };
  // The program acts first, then the model takes the same row, then the two are compared.
  for (Step &s : steps) {
    s.apply();
    Apply(s.expected);
    Check(s.name);
  }
}

// Both answers follow the partition data at the time of the call; the node is not populated again
// between cases. QuickScan and Delete are allowed with no logical partition or with a single one
// that has no drive, and refused with two, even if both are gaps.
TEST_F(EnablingFixture, PartitionNotesFollowTheLogicalPartitions) {
  CNode *disk = Child(h->app->Tree().RootNode(), 0);
  auto *extended = static_cast<CPartNode *>(Child(disk, 1));
  // The shapes build on each other: the second case erases the first logical of the starting
  // layout and leaves the gap, so the order of the cases counts.
  struct Case {
    const char *name;
    std::function<void()> shape;
    bool quickScan, deleteInvalid;
  } cases[] = {
      {"two logicals, one with a drive", [] {}, false, false},
      {"one logical gap", [&] { demo.extended->logicals.erase(demo.extended->logicals.begin()); }, true, true},
      {"no logicals", [&] { demo.extended->logicals.clear(); }, true, true},
      {"two gaps", [&] { demo.extended->logicals = {demo.logicalGap, demo.logicalGap}; }, false, false},
      {"one logical with a drive",
       [&] {
         // A copy, because giving the shared logicalGap a drive would change it for its other
         // users too.
         auto l = std::make_shared<fake::PartData>(*demo.logicalGap);
         l->drive = demo.d;
         demo.extended->logicals = {l};
       },
       false, false},
  };
  for (const Case &c : cases) {
    c.shape();
    EXPECT_EQ(extended->AllowsQuickScan(), c.quickScan) << c.name;
    EXPECT_EQ(extended->AllowsDeleteInvalid(), c.deleteInvalid) << c.name;
  }
}

TEST_F(EnablingFixture, DisplayModeRadioFollowsTheNodeOrTheFilesFolder) {
  CNode *disk = Child(h->app->Tree().RootNode(), 0);
  CNode *drive = Child(disk, 0);
  // The mode is set before Populate, so the children are already filtered by it when they are
  // created.
  drive->SetDisplayMode(cmdShowDeleted);
  drive->Populate();
  drive->ApplyEnabling();
  EXPECT_EQ(h->app->UpdateUI().CheckedRadio(kFirstDisplayMode), u32(cmdShowDeleted));
  CNode *file = FirstOfKind(drive, nkFile);
  ASSERT_TRUE(file);
  // The mode changes without populating again, so the file found above stays in use. Its row then
  // has to show the mode of the drive that holds it, as a file has none.
  drive->SetDisplayMode(cmdShowExisting);
  file->ApplyEnabling();
  EXPECT_EQ(h->app->UpdateUI().CheckedRadio(kFirstDisplayMode), u32(cmdShowExisting));
}

TEST_F(EnablingFixture, ScanningOrExpandingNodesDisableEverythingButAbout) {
  CNode *disk = Child(h->app->Tree().RootNode(), 0);
  disk->ApplyEnabling();
  // For a device this overrides the row applied just before, blank cells included, and leaves only
  // About on.
  disk->DisableCommands();
  for (u32 id : AllIds()) EXPECT_EQ(h->app->UpdateUI().IsEnabled(id), id == Abt) << id;
  h->app->Explorer().SetCurrentNode(disk);
  disk->RestoreCommands();
  EXPECT_TRUE(h->app->UpdateUI().IsEnabled(QS));
  // Other kinds keep their enabling while they work.
  CNode *gap = Child(disk, 2);
  // The gap's row turns QuickScan on, so if DisableCommands did anything for this kind, the check
  // below would see it go off.
  gap->ApplyEnabling();
  gap->DisableCommands();
  EXPECT_TRUE(h->app->UpdateUI().IsEnabled(QS));
}

TEST_F(EnablingFixture, ToolbarStartsDisabledExceptAbout) {
  // This harness is never started, so no node has applied a row and the result comes from
  // SetInitialState alone.
  Harness fresh(demo.Factory());
  fresh.app->UpdateUI().SetInitialState();
  for (u32 id : {QS, SS, u32(cmdStop), Rec, Img, Prop}) EXPECT_FALSE(fresh.app->UpdateUI().IsEnabled(id)) << id;
  EXPECT_TRUE(fresh.app->UpdateUI().IsEnabled(Abt));
}

namespace {

std::vector<std::string> Captions(const std::vector<sMenuItem> &menu) {
  std::vector<std::string> out;
  // A menu item with id 0 is a separator and is written as "-".
  for (auto &i : menu) out.push_back(i.id ? ToUtf8(i.caption) : "-");
  return out;
}

}  // namespace

TEST_F(EnablingFixture, ContextMenusPerNodeKind) {
  CExplorer &ex = h->app->Explorer();
  CNode *root = h->app->Tree().RootNode();
  CNode *disk = Child(root, 0);
  CNode *drive = Child(disk, 0);
  CNode *gap = Child(disk, 2);
  drive->Populate();
  CNode *folder = FirstOfKind(drive, nkFolder);
  CNode *file = FirstOfKind(drive, nkFile);
  ASSERT_TRUE(folder && file);
  // Lives on the stack, outside the tree. It is the current node for one case only and is replaced
  // before it goes out of scope.
  CFoundDriveNode found(h->ctx(), new fake::FakeDrive(demo.c), nullptr, nullptr, 0, qGood, 1, true);
  using V = std::vector<std::string>;
  // The found drive's menu is this one with Recover and a separator in front, 12 entries instead
  // of 10.
  const V drivemenu{"SuperScan...", "-", "Fix Boot Sector...", "-",         "Create Raw Disk Image", "-",
                    "Properties",   "Copy To...", "-", "Help"};
  struct Case {
    const char *name;
    CNode *node;
    bool fromLog;
    V menu;
  } cases[] = {
      {"log", disk, true, {"Save Log", "Clear Log", "-", "Help"}},
      {"none", nullptr, false, {"Help"}},
      {"root", root, false, {"Refresh", "-", "Help"}},
      {"device",
       disk,
       false,
       {"QuickScan", "SuperScan...", "-", "Save Scan Results...", "Open Scan Results...", "-", "Create Raw Disk Image",
        "-", "Properties", "-", "Help"}},
      {"partition", gap, false, {"Create Raw Disk Image", "-", "Properties", "-", "Help"}},
      {"drive", drive, false, drivemenu},
      {"found drive", &found, false, [&] {
         V v{"Recover...", "-"};
         v.insert(v.end(), drivemenu.begin(), drivemenu.end());
         return v;
       }()},
      {"folder", folder, false, {"Properties", "Copy To...", "-", "Help"}},
      {"file", file, false, {"Properties", "Copy To...", "-", "Help"}},
  };
  for (const Case &c : cases) {
    // The menu is built for the current node, except when it is opened from the log: the first
    // case has a disk selected and still expects the log menu.
    ex.SetCurrentNode(c.node);
    EXPECT_EQ(Captions(ex.ContextMenu(c.fromLog)), c.menu) << c.name;
  }
  // Image and array devices can be dropped from the tree; a busy device offers Stop.
  demo.disk->type = dtImage;
  ex.SetCurrentNode(disk);
  // Index 8 holds Properties in the plain device menu, after QuickScan at 0 and the separator at
  // 7, so Delete is put in front of Properties.
  EXPECT_EQ(Captions(ex.ContextMenu(false))[8], "Delete");
  // From here on the program is busy, and the short Stop menu replaces the whole menu of a device
  // or a drive instead of being added to it.
  CBusy busy(h->app->Operations());
  EXPECT_EQ(Captions(ex.ContextMenu(false)), (V{"Stop", "-", "Help"}));
  ex.SetCurrentNode(drive);
  EXPECT_EQ(Captions(ex.ContextMenu(false)), (V{"Stop", "-", "Help"}));
}
