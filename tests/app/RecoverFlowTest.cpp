// The Recover command over the real kernel on disks whose table was destroyed (made by
// sfdisk, mkfs.fat, mkntfs and mtools): QuickScan, Recover each found drive with a
// scripted dialog, then sfdisk reads the table back and the tree is rebuilt.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "app/BackupFolder.h"
#include "app/BootSectorEditor.h"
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

struct sEntry {
  u64 start, size;
  std::string type;
  bool operator==(const sEntry &) const = default;
};

std::ostream &operator<<(std::ostream &o, const sEntry &e) {
  return o << "{" << e.start << ", " << e.size << ", " << e.type << "}";
}

// The partitions sfdisk reads from the image, in its order.
std::vector<sEntry> SfdiskEntries(const std::string &image) {
  auto r = tw::test::Run("sfdisk -d " + Quote(image) + " 2>/dev/null");
  std::vector<sEntry> out;
  std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=([0-9a-fA-F]+))");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
    out.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), (*it)[3]});
  return out;
}

std::vector<u8> Sector0(const std::string &image) {
  std::vector<u8> sector(512);
  std::ifstream in(image, std::ios::binary);
  in.read(reinterpret_cast<char *>(sector.data()), std::streamsize(sector.size()));
  return sector;
}

struct RecoverFlow : ::testing::Test {
  tw::test::TempDir dir;
  std::unique_ptr<Harness> h;
  std::string state;
  std::string image;

  void SetUp() override {
    state = dir.file("state");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    RecoverChoices() = sRecoverChoices{};
  }
  void TearDown() override {
    h.reset();
    std::string error;
    ConfigurePlatform(sDiskFileOptions{}, error);
    unsetenv("XDG_STATE_HOME");
    RecoverChoices() = sRecoverChoices{};
  }
  // The lost disks are made once for the suite; each test works on its own copy.
  static inline std::unique_ptr<tw::test::TempDir> made;
  static void SetUpTestSuite() {
    made = std::make_unique<tw::test::TempDir>();
    if (tw::test::Run("sh " + Quote(tw::test::FixtureScript("lost-disks.sh")) + " " +
                      Quote(made->path().string()) + " >/dev/null 2>&1")
            .exitCode != 0)
      made.reset();
  }
  static void TearDownTestSuite() { made.reset(); }
  std::string CopyOf(const std::string &name) {
    const std::string copy = dir.file(name);
    EXPECT_EQ(tw::test::Run("cp --sparse=always " + Quote(made->file(name)) + " " + Quote(copy)).exitCode, 0);
    return copy;
  }
  void StartOn(const std::vector<std::string> &images) {
    std::string error;
    sDiskFileOptions options;
    options.files = images;
    ASSERT_TRUE(ConfigurePlatform(options, error)) << error;
    h = std::make_unique<Harness>([]() -> ::Root * { return new CIRoot(); });
    ASSERT_EQ(h->app->Start(), 0);
  }
  void StartOnLost(const std::string &name) {
    ASSERT_TRUE(made) << "the lost disks could not be made";
    image = CopyOf(name);
    StartOn({image});
  }

  CNode *Disk(size_t i = 0) {
    CNode *d = h->app->Tree().RootNode()->Children().at(i);
    if (!d->IsPopulated()) d->Populate();
    return d;
  }
  std::vector<CFoundDriveNode *> QuickScan() {
    h->app->Explorer().SetCurrentNode(Disk());
    h->app->Explorer().OnCommand(cmdQuickScan);
    std::vector<CFoundDriveNode *> found;
    std::function<void(CNode *)> collect = [&](CNode *n) {
      for (CNode *c : n->Children()) {
        if (auto *f = dynamic_cast<CFoundDriveNode *>(c)) found.push_back(f);
        else collect(c);
      }
    };
    collect(Disk());
    return found;
  }
  CFoundDriveNode *FoundAt(u64 start) {
    for (CFoundDriveNode *f : QuickScan())
      if (f->KernelObject()->GetStartSector() == start) return f;
    return nullptr;
  }
  // Recovers the found drive at start: the dialog is shown to `edit`, which may change
  // the controls, then Recover is pressed.
  void Recover(u64 start, const std::function<void(CRecoverDialog &)> &edit = {}) {
    CFoundDriveNode *f = FoundAt(start);
    ASSERT_NE(f, nullptr) << "no found drive at " << start;
    h->prompter.recoverDialog = [edit](CRecoverDialog &d) {
      if (edit) edit(d);
      return d.PressRecover();
    };
    h->app->Explorer().SetCurrentNode(f);
    h->app->Explorer().OnCommand(cmdRecover);
  }
  std::set<std::string> DriveSystemsBelow(CNode *n) {
    std::set<std::string> out;
    for (CNode *c : n->Children()) {
      if (c->Kind() == nkDrive) out.insert(U8(c->ColumnText(pcFileSystem)));
      if (c->Kind() == nkPartition) {
        if (!c->IsPopulated()) c->Populate();
        for (const std::string &s : DriveSystemsBelow(c)) out.insert("in extended: " + s);
      }
    }
    return out;
  }
  bool Boxed(const Text &text) {
    for (const sMessageBox &b : h->prompter.boxes)
      if (b.text == text) return true;
    return false;
  }
};

const Text kRecovered = u"Partition has been successfully recovered!\nDisk partitioning information will be re-scanned.";

}  // namespace

TEST_F(RecoverFlow, PrimaryThenLogicalsInANewContainerOverAllUnallocatedSpace) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp");
  StartOnLost("chs-notable.img");
  const std::vector<u8> before = Sector0(image);

  // The FAT32 drive at 63 records its own start: a primary, no container offered.
  Recover(63, [&](CRecoverDialog &d) {
    EXPECT_EQ(d.volume, u"CHSFAT32");
    EXPECT_FALSE(d.extendedOffered);
    EXPECT_FALSE(d.createExtended);
    EXPECT_FALSE(d.lettersVisible);
    EXPECT_EQ(d.backupFile, u"PARTINFO1.BKP");
    EXPECT_TRUE(d.backup && d.automatic && !d.setActive);
    EXPECT_EQ(d.sizeText, u"39.19 MB");
  });
  EXPECT_TRUE(Boxed(kRecovered));
  EXPECT_TRUE(h->Logged(u"Partition has been successfully recovered!"));
  EXPECT_TRUE(h->Logged(u"Backup of MBR, Partition Table and Volume Boot Sectors  to the file [" +
                        T(state + "/tarnwell/backups/PARTINFO1.BKP") + u"] completed successfully"));
  // The backup's place is told in a dialog too.
  EXPECT_TRUE(Boxed(BackupSavedText(state + "/tarnwell/backups/PARTINFO1.BKP")));
  EXPECT_TRUE(h->Logged(u"Disk partitioning has been be refreshed in TreeView."));
  ASSERT_EQ(SfdiskEntries(image).size(), 1u);
  EXPECT_EQ(SfdiskEntries(image)[0].start, 63u);

  // The FAT16 drive was logical (hidden sectors 63): the container is offered and
  // checked, and takes all of the unallocated space behind the FAT32 partition.
  Recover(80388, [&](CRecoverDialog &d) {
    EXPECT_TRUE(d.extendedOffered);
    EXPECT_TRUE(d.createExtended && d.useAllUnallocated);
    EXPECT_EQ(d.backupFile, u"PARTINFO2.BKP");
  });
  EXPECT_TRUE(h->Logged(u"Extended partition (container) has been successfully created."));
  // The NTFS drive lies inside the container now: no second one is offered.
  Recover(128583, [&](CRecoverDialog &d) { EXPECT_FALSE(d.extendedOffered); });

  const std::vector<sEntry> table = SfdiskEntries(image);
  ASSERT_EQ(table.size(), 4u) << tw::test::Run("sfdisk -d " + Quote(image)).out;
  EXPECT_EQ(table[0], (sEntry{63, 80262, "c"}));
  EXPECT_EQ(table[1].start, 80325u);
  EXPECT_EQ(table[1].size, 262144u - 80325u);
  EXPECT_TRUE(table[1].type == "5" || table[1].type == "f") << table[1];
  EXPECT_EQ(table[2].start, 80388u);
  EXPECT_EQ(table[2].size, 48132u);
  EXPECT_EQ(table[3].start, 128583u);
  EXPECT_EQ(table[3].size, 64197u);
  EXPECT_EQ(table[3].type, "7");
  // The tree is built from the new table, with nothing left to find.
  EXPECT_EQ(DriveSystemsBelow(Disk()),
            (std::set<std::string>{"FAT32", "in extended: FAT16", "in extended: NTFS"}));
  EXPECT_TRUE(QuickScan().empty());
  for (const char *name : {"PARTINFO1.BKP", "PARTINFO2.BKP", "PARTINFO3.BKP"})
    EXPECT_TRUE(std::filesystem::exists(state + "/tarnwell/backups/" + name)) << name;

  // The first backup puts the destroyed table back.
  std::unique_ptr<Device> device(h->app->Tree().RootNode()->KernelDevices()->GetDevice(0));
  ASSERT_TRUE(device);
  EXPECT_EQ(device->RestorePartitionInfo(CKString::FromUtf8(state + "/tarnwell/backups/PARTINFO1.BKP")), 1);
  EXPECT_EQ(Sector0(image), before);
  EXPECT_TRUE(SfdiskEntries(image).empty());
}

TEST_F(RecoverFlow, ContainerAroundTheDriveOnlyAndPrimariesOfAnAlignedDisk) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp");
  StartOnLost("chs-notable.img");
  // Without "use ALL": the container starts at the old extended boot record and ends
  // on the track after the drive.
  Recover(80388, [](CRecoverDialog &d) {
    d.useAllUnallocated = false;
    d.backup = false;
  });
  std::vector<sEntry> table = SfdiskEntries(image);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].start, 80325u);
  EXPECT_EQ(table[0].size, 48195u);
  EXPECT_EQ(table[1].start, 80388u);
  EXPECT_EQ(table[1].size, 48132u);
  EXPECT_FALSE(std::filesystem::exists(state + "/tarnwell/backups/PARTINFO1.BKP"));
  // The NTFS drive just beyond it was a logical drive too (its hidden sectors count from
  // the record in front of it): the extended partition grows over the free space between
  // to take it in.
  Recover(128583, [](CRecoverDialog &d) { d.backup = false; });
  table = SfdiskEntries(image);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0], (sEntry{80325, 128583 + 64197 - 80325, "f"}));
  EXPECT_EQ(table[2], (sEntry{128583, 64197, "7"}));
  EXPECT_TRUE(Boxed(kRecovered));
}

TEST_F(RecoverFlow, AlignedPrimariesComeBackAsTheyWere) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp");
  ASSERT_TRUE(made);
  const std::vector<sEntry> original = SfdiskEntries(made->file("aligned.img"));
  StartOnLost("aligned-notable.img");
  for (const sEntry &e : original) Recover(e.start, [](CRecoverDialog &d) { EXPECT_FALSE(d.extendedOffered); });
  std::vector<sEntry> table = SfdiskEntries(image);
  ASSERT_EQ(table.size(), original.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].start, original[i].start);
    EXPECT_EQ(table[i].size, original[i].size);
  }
  EXPECT_EQ(DriveSystemsBelow(Disk()), (std::set<std::string>{"FAT16", "FAT32", "NTFS"}));
}

TEST_F(RecoverFlow, CancelledDialogAndCancelledWriteLeaveTheTableAlone) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp");
  StartOnLost("chs-notable.img");
  const std::vector<u8> before = Sector0(image);
  // Cancel in the dialog: nothing asked, nothing logged, nothing written.
  CFoundDriveNode *f = FoundAt(80388);
  ASSERT_TRUE(f);
  const size_t logged = h->app->Log().Count();
  h->prompter.recoverDialog = [](CRecoverDialog &) { return false; };
  h->app->Explorer().SetCurrentNode(f);
  h->app->Explorer().OnCommand(cmdRecover);
  EXPECT_EQ(h->app->Log().Count(), logged);
  EXPECT_TRUE(h->prompter.boxes.empty());
  EXPECT_EQ(Sector0(image), before);

  // Manual boot sectors, and the boot-sector dialog cancelled after the container was
  // made: the container goes again and the tree is rebuilt on the old table.
  h->prompter.bootOk = false;
  Recover(80388, [](CRecoverDialog &d) {
    d.automatic = false;
    d.backup = false;
  });
  EXPECT_EQ(h->prompter.bootDialogs, 1);
  EXPECT_TRUE(h->Logged(u"Extended partition (container) has been successfully created."));
  EXPECT_TRUE(h->Logged(u"Partition recovery process is cancelled"));
  EXPECT_TRUE(
      h->Logged(u"Extended partition (container) has been deleted as long as partition recovery is cancelled"));
  EXPECT_FALSE(Boxed(kRecovered));
  EXPECT_TRUE(SfdiskEntries(image).empty());
  EXPECT_TRUE(h->Logged(u"Disk partitioning has been be refreshed in TreeView."));
  // No drive of the table, and the found drives stay below the free area they lie in,
  // as the scan left them: the rebuild does not need a second scan.
  EXPECT_EQ(DriveSystemsBelow(Disk()), (std::set<std::string>{"in extended: FAT16", "in extended: FAT32",
                                                               "in extended: NTFS"}));
}

// Several found drives selected together go back in one plan; when it fails part-way
// (here the boot-sector question of a drive is cancelled after the extended partition
// was made) the whole disk is put back as it was, from the backup or, without one, from
// the sectors kept for that.
TEST_F(RecoverFlow, APlanOfSeveralThatFailsPartWayIsTakenBackWhole) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp");
  for (const bool backup : {true, false}) {
    StartOnLost("chs-notable.img");
    const std::vector<uint8_t> before = tw::test::ReadFile(image);
    std::vector<CFoundDriveNode *> found = QuickScan();
    ASSERT_EQ(found.size(), 3u);
    h->ui.selection.assign(found.begin(), found.end());
    h->prompter.bootOk = false;
    h->prompter.recoverDialog = [backup](CRecoverDialog &d) {
      d.automatic = false;
      d.backup = backup;
      return d.PressRecover();
    };
    h->app->Explorer().SetCurrentNode(found.back());
    h->app->Explorer().OnCommand(cmdRecover);
    EXPECT_EQ(h->prompter.recoverDialogs, 1);
    EXPECT_EQ(h->prompter.bootDialogs, 1);
    EXPECT_TRUE(h->Logged(u"Extended partition (container) has been successfully created.")) << backup;
    EXPECT_TRUE(h->Logged(u"The partitioning was put back as it was before the recovery.")) << backup;
    EXPECT_FALSE(Boxed(kRecovered));
    EXPECT_TRUE(tw::test::ReadFile(image) == before) << backup;
    EXPECT_EQ(std::filesystem::exists(state + "/tarnwell/backups/PARTINFO1.BKP"), true);
    EXPECT_EQ(std::filesystem::exists(state + "/tarnwell/backups/PARTINFO2.BKP"), false);
    h.reset();
  }
}

TEST_F(RecoverFlow, DiskWithoutBootSignatureIsQuestionedFirst) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp");
  StartOnLost("aligned-nofirstmib.img");
  auto question = [&] {
    for (const sMessageBox &b : h->prompter.boxes)
      if (b.text.rfind(u"The Disk ", 0) == 0) return b;
    return sMessageBox{};
  };
  h->prompter.answers = {baNo};
  Recover(34816);
  EXPECT_NE(question().text.find(u" has not been properly initialized by Operating System!"), Text::npos);
  EXPECT_EQ(question().icon, eIcon::warning);
  EXPECT_TRUE(SfdiskEntries(image).empty());
  EXPECT_FALSE(std::filesystem::exists(state + "/tarnwell/backups/PARTINFO1.BKP"));  // asked before the backup

  h->prompter.boxes.clear();
  h->prompter.answers = {baYes};
  Recover(34816);
  EXPECT_TRUE(Boxed(kRecovered));
  const std::vector<sEntry> table = SfdiskEntries(image);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].start, 34816u);
  EXPECT_EQ(table[0].size, 81920u);
}

TEST_F(RecoverFlow, FailedBackupStopsUnlessTheUserGoesOnWithoutOne) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp");
  StartOnLost("aligned-notable.img");
  // A backup into a folder that cannot be made fails.
  tw::test::WriteFile(dir.file("plainfile"), {1});
  const Text unwritable = T(dir.file("plainfile") + "/PARTINFO.BKP");
  h->prompter.answers = {baOk, baNo};
  Recover(2048, [&](CRecoverDialog &d) { d.backupFile = unwritable; });
  ASSERT_GE(h->prompter.boxes.size(), 2u);
  EXPECT_EQ(h->prompter.boxes[0].icon, eIcon::error);
  EXPECT_EQ(h->prompter.boxes[1].defaultAnswer, baNo);
  EXPECT_TRUE(SfdiskEntries(image).empty());

  h->prompter.boxes.clear();
  h->prompter.answers = {baOk, baYes};
  Recover(2048, [&](CRecoverDialog &d) { d.backupFile = unwritable; });
  EXPECT_TRUE(Boxed(kRecovered));
  EXPECT_TRUE(h->Logged(u"Confirmed recovery of the partition without a backup of the current partitioning."));
  ASSERT_EQ(SfdiskEntries(image).size(), 1u);
}

TEST_F(RecoverFlow, ActiveFlagIsSetOnTheRecoveredPartition) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp");
  StartOnLost("aligned-notable.img");
  Recover(34816, [](CRecoverDialog &d) {
    d.setActive = true;
    d.backup = false;
  });
  auto r = tw::test::Run("sfdisk -d " + Quote(image));
  EXPECT_NE(r.out.find("start=       34816, size=       81920, type=c, bootable"), std::string::npos) << r.out;
  EXPECT_FALSE(h->Logged(u"Unable to mark the recovered partition as an Active"));
}

TEST_F(RecoverFlow, ManualBootSectorsReachTheDialogAndItsEditsAreWritten) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp", "fsck.fat");
  StartOnLost("chs-notable.img");
  eBootAction preset = baNone;
  h->prompter.bootEdit = [&](sBootSectorDialog &s) {
    CBootSectorEditor editor(s, h->prompter, h->chooser);
    editor.Open();
    preset = editor.action;
    editor.texts[bcPrimary][bfOemName] = u"TARNWELL";
    editor.action = baUsePrimary;
    ASSERT_TRUE(editor.PressRecover());
  };
  h->prompter.bootAction = baUsePrimary;
  h->prompter.answers = {baOk};
  Recover(63, [](CRecoverDialog &d) {
    d.automatic = false;
    d.backup = false;
  });
  EXPECT_EQ(h->prompter.bootDialogs, 1);
  // The volume's own sectors are sound: the template is not what is offered.
  EXPECT_TRUE(preset == baDoNotFix || preset == baUsePrimary) << preset;
  ASSERT_FALSE(SfdiskEntries(image).empty());
  EXPECT_EQ(SfdiskEntries(image)[0].start, 63u);
  std::vector<uint8_t> all = tw::test::ReadFile(image);
  EXPECT_EQ(std::string(all.begin() + 63 * 512 + 3, all.begin() + 63 * 512 + 11), "TARNWELL");
  const std::string part = dir.file("p.img");
  tw::test::Run("dd if=" + Quote(image) + " of=" + Quote(part) + " bs=512 skip=63 count=80262 status=none");
  EXPECT_EQ(tw::test::Run("fsck.fat -n " + Quote(part) + " >/dev/null 2>&1").exitCode, 0);
}

namespace {

// The window's Recover on a GUID disk: the container boxes stay disabled, and the entry
// deleted by sgdisk comes back where it stood.
TEST_F(RecoverFlow, DeletedGptEntryComesBackFromTheWindow) {
  if (!tw::test::HaveTools({"sgdisk", "mkfs.fat", "mkntfs"})) GTEST_SKIP() << "missing tools";
  image = dir.file("gpt.img");
  ASSERT_EQ(tw::test::Run("sh " + Quote(tw::test::FixtureScript("gpt-disk.sh")) + " " + Quote(image) + " basic").exitCode,
            0);
  ASSERT_EQ(tw::test::Run("sgdisk -d 2 " + Quote(image)).exitCode, 0);
  StartOn({image});
  bool offered = true;
  Recover(34816, [&](CRecoverDialog &d) {
    offered = d.CreateExtendedEnabled();
    d.backup = false;
  });
  EXPECT_FALSE(offered);
  EXPECT_TRUE(Boxed(kRecovered));
  EXPECT_NE(tw::test::Run("sgdisk -v " + Quote(image)).out.find("No problems found"), std::string::npos);
  EXPECT_NE(tw::test::Run("sgdisk -i 2 " + Quote(image)).out.find("First sector: 34816"), std::string::npos);
  EXPECT_NE(tw::test::Run("sgdisk -i 2 " + Quote(image)).out.find("Last sector: 67583"), std::string::npos);
}

}  // namespace
// The window and the command line run one recover flow: the same found partitions of
// the same damaged disk (table entries zeroed, the FAT32 and NTFS primary boot sectors
// too) come back the same through either, boot sectors and all, after the same plan.
TEST_F(RecoverFlow, WindowAndCommandLineRecoverTheSameDiskAlike) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp");
  ASSERT_TRUE(made) << "the lost disks could not be made";
  const std::string byCommandLine = dir.file("by-command-line.img");
  ASSERT_EQ(tw::test::Run("cp --sparse=always " + Quote(made->file("aligned-copiesonly.img")) + " " +
                          Quote(byCommandLine))
                .exitCode,
            0);
  StartOnLost("aligned-copiesonly.img");
  const std::string byWindow = image;
  const std::vector<u64> starts = {2048, 34816, 116736};

  for (u64 start : starts)
    Recover(start, [start](CRecoverDialog &d) {
      d.setActive = start == 2048;
      d.backup = false;
    });
  ASSERT_EQ(h->prompter.plans.size(), starts.size());

  auto tarnwell = [&](const std::string &args) {
    return tw::test::Run(Quote(tw::test::TarnwellProgram()) + " --disk " + Quote(byCommandLine) + " " + args);
  };
  for (size_t i = 0; i < starts.size(); ++i) {
    const tw::test::CommandResult scan = tarnwell("--json quickscan 128");
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    int k = -1;
    const nlohmann::json found = nlohmann::json::parse(scan.out);
    for (const auto &f : found["found"])
      if (f["start"].get<u64>() == starts[i]) k = f["index"].get<int>();
    ASSERT_GE(k, 0) << starts[i] << ": " << scan.out;
    const tw::test::CommandResult r = tarnwell("recover 128 --found " + std::to_string(k) +
                                               (starts[i] == 2048 ? " --active" : "") + " --no-backup --yes");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The command line showed the plan the window showed, but for the disk's name.
    std::string plan = U8(h->prompter.plans[i]);
    plan.replace(plan.find(byWindow), byWindow.size(), byCommandLine);
    EXPECT_NE(r.err.find(plan), std::string::npos) << "window:\n" << plan << "\ncommand line:\n" << r.err;
  }

  const auto table = [](const std::string &img) {
    return tw::test::Run("sfdisk -d " + Quote(img) + " | grep start= | sed 's/^[^:]*://'").out;
  };
  EXPECT_NE(table(byWindow), "");
  EXPECT_EQ(table(byWindow), table(byCommandLine));
  // Boot sectors repaired alike: the two disks hold the same bytes everywhere.
  EXPECT_EQ(tw::test::Run("cmp " + Quote(byWindow) + " " + Quote(byCommandLine)).exitCode, 0);
}
