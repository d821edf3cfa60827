// Where the extended partition (container) around a found logical drive goes, and the
// backup-name search and control enabling of the recovery options dialog.
#include <gtest/gtest.h>

#include <fstream>

#include "app/ExtendedContainer.h"
#include "app/RecoverOptions.h"
#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"

using namespace apptest;

namespace {

// One row of the table: the request, and the area it must yield, or nullopt when no container can
// be placed. The what text names the row in a failure message.
struct ContainerCase {
  const char *what;
  sContainerRequest request;
  std::optional<sSectorArea> expected;
};

// Takes the request by value, so a row can wrap Request() and fix the layout. Rows without it keep
// the default alignment of the struct.
sContainerRequest OnLayout(sContainerRequest r, eLayoutAlignment alignment) {
  r.alignment = alignment;
  return r;
}

// The head count is fixed at 255, so with 63 sectors per track a cylinder is 255 * 63 = 16065
// sectors. The areas are pairs of start and length, not start and end.
sContainerRequest Request(u64 start, u64 sectors, u64 hidden, u32 spt, bool all, std::vector<sSectorArea> areas,
                          std::vector<sSectorArea> occupied = {}) {
  sContainerRequest r;
  r.heads = 255;
  r.occupied = std::move(occupied);
  r.driveStart = start;
  r.driveSectors = sectors;
  r.hiddenSectors = hidden;
  r.sectorsPerTrack = spt;
  r.useAllUnallocated = all;
  r.unallocated = std::move(areas);
  return r;
}

}  // namespace

// The start is the drive's start less its hidden sectors, and the end is rounded up and then
// limited by the area and by the next found partition. With 1000, 500 and 63 the start is 937 and
// the length 563, rounded up to 9 * 63 = 567. A partition at 1502 cuts that to 565, and an area
// ending at 1503 cuts it to 566.
TEST(ExtendedContainer, PlacesTheContainerAroundTheDrive) {
  // Ends at 63 + 262081 = 262144, so taking everything from 80325 leaves 181819 sectors.
  const sSectorArea wholeDisk{63, 262081};
  // On a 1 MiB layout the unit is 2048 sectors: a drive at 4096 with 1000 sectors ends at 5096,
  // the end goes up to 6144, and the container is 2048 with 4096 sectors. On a cylinder layout an
  // end of 128516 goes up to 8 * 16065 = 128520. Found partitions are stepped over whatever their
  // order: 63 with 1937 leads to 2000, and 2000 with 1000 leads to 3000.
  const ContainerCase cases[] = {
      {"all unallocated: the whole area", Request(80388, 48132, 63, 63, true, {{63, 80262}, {80325, 181819}}),
       sSectorArea{80325, 181819}},
      {"one gap in front, rounded up to whole tracks", Request(80388, 48132, 63, 63, false, {wholeDisk}),
       sSectorArea{80325, 48195}},
      {"rounding up to whole tracks",
       OnLayout(Request(4096, 1000, 63, 63, false, {{63, 100000}}), eLayoutAlignment::none), sSectorArea{4033, 1071}},
      {"the layout told from the drive's and the other found partitions' starts",
       Request(38912, 40960, 38912, 63, false, {{34816, 227328}}, {{2048, 32768}}), sSectorArea{36864, 43008}},
      {"1 MiB layout: the record 1 MiB in front, the end on the next 1 MiB",
       OnLayout(Request(4096, 1000, 2048, 63, false, {{63, 100000}}), eLayoutAlignment::mebibyte),
       sSectorArea{2048, 4096}},
      {"hidden sectors from the disk's start (Linux) on a 1 MiB layout: 1 MiB in front",
       OnLayout(Request(38912, 40960, 38912, 63, false, {{34816, 227328}}), eLayoutAlignment::mebibyte),
       sSectorArea{36864, 43008}},
      {"hidden sectors from the disk's start on a cylinder layout: one track in front, the end on the cylinder",
       OnLayout(Request(80388, 48128, 80388, 63, false, {wholeDisk}), eLayoutAlignment::cylinder),
       sSectorArea{80325, 48195}},
      {"hidden sectors naming a sector another found partition holds: one unit in front",
       OnLayout(Request(4096, 2048, 100, 63, false, {{63, 100000}}, {{3900, 100}}), eLayoutAlignment::mebibyte),
       sSectorArea{2048, 4096}},
      {"the end stops short of the next found partition",
       Request(1000, 500, 63, 63, false, {{63, 100000}}, {{1502, 100}}), sSectorArea{937, 565}},
      {"no hidden sectors: a gap of 63", Request(1000, 500, 0, 63, false, {{63, 100000}}), sSectorArea{937, 567}},
      {"hidden sectors beyond one unit name nothing; no wrap, the area's start",
       Request(100, 500, 5000, 63, false, {{63, 100000}}), sSectorArea{63, 567}},
      {"cut back to the area's end", Request(1000, 500, 63, 63, false, {{63, 1440}}), sSectorArea{937, 566}},
      {"no sectors per track: no rounding", Request(1000, 500, 10, 0, false, {{63, 100000}}), sSectorArea{990, 510}},
      {"first area holding the whole drive", Request(5000, 100, 63, 63, true, {{63, 900}, {4000, 2000}}),
       sSectorArea{4000, 2000}},
      {"area from sector 0: one track in, end kept",
       OnLayout(Request(2048, 4096, 2048, 63, false, {{0, 100000}}), eLayoutAlignment::mebibyte),
       sSectorArea{63, 6081}},
      {"all of an area from sector 0", Request(2048, 4096, 2048, 63, true, {{0, 100000}}), sSectorArea{63, 99937}},
      {"no area holds the drive", Request(1000, 500, 63, 63, true, {{63, 900}, {1200, 5000}}), std::nullopt},
      {"no room for the extended boot record", Request(63, 500, 1, 63, true, {{63, 5000}}), std::nullopt},
      {"empty drive", Request(1000, 0, 63, 63, true, {{63, 5000}}), std::nullopt},
      {"drive past the last sector number", Request(~u64(0) - 10, 100, 63, 63, true, {{63, ~u64(0) - 63}}),
       std::nullopt},
      {"area past the last sector number is skipped", Request(1000, 500, 63, 63, true, {{63, ~u64(0)}}),
       std::nullopt},
      {"another found partition at the area's start stays outside",
       Request(80388, 48132, 63, 63, true, {wholeDisk}, {{63, 80262}}), sSectorArea{80325, 181819}},
      {"found partitions one after the other are all stepped over",
       Request(9000, 500, 63, 63, true, {{63, 100000}}, {{2000, 1000}, {63, 1937}}), sSectorArea{3000, 97063}},
      {"no room left in front of the drive", Request(1000, 500, 63, 63, true, {{63, 5000}}, {{63, 937}}),
       std::nullopt},
  };
  for (const ContainerCase &c : cases) {
    const std::optional<sSectorArea> got = ComputeContainer(c.request);
    // Must be an ASSERT: the checks below read through both optionals, which is undefined when the
    // expected one is empty. A mismatch therefore ends the table at that row.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->start, c.expected->start) << c.what;
      EXPECT_EQ(got->sectors, c.expected->sectors) << c.what;
      // Strictly before the drive, since the extended boot record needs at least one sector in
      // front of it.
      EXPECT_LT(got->start, c.request.driveStart) << c.what;
      // End() is the first sector after the area, so an equal value means that the container
      // closes exactly with the drive.
      EXPECT_GE(got->End(), c.request.driveStart + c.request.driveSectors) << c.what;
    }
  }
}

// The arguments are the drive's hidden sectors, its start sector and whether the disk already has
// an extended partition. Hidden sectors equal to the start mark a primary.
TEST(ExtendedContainer, OfferedOnlyForDrivesThatWereLogical) {
  EXPECT_TRUE(ContainerOffered(63, 80388, false));
  EXPECT_TRUE(ContainerCheckedByDefault(63, 80388, false));
  EXPECT_FALSE(ContainerOffered(2048, 2048, false));    // a primary records its own start
  EXPECT_FALSE(ContainerOffered(63, 80388, true));      // one extended partition per disk
  EXPECT_TRUE(ContainerOffered(1, 63, false));
  EXPECT_FALSE(ContainerCheckedByDefault(1, 63, false));  // sector 63 starts a primary
}

// Each test gets its own empty folder, so backup names left by one test cannot change the number
// proposed in another.
struct RecoverDialogFixture : ::testing::Test {
  tw::test::TempDir dir;
  ScriptedPrompter prompter;
  void Touch(const std::string &name) { std::ofstream(dir.file(name)) << "x"; }
};

// The search takes the lowest gap: with 1 and 3 present it gives 2. When all 99 names are taken it
// still proposes number 99, an existing file, and that is why the overwrite question below
// matters.
TEST_F(RecoverDialogFixture, BackupNameTakesTheFirstFreeNumberUpTo99) {
  EXPECT_EQ(ProposedBackupName(dir.path().string()), u"PARTINFO1.BKP");
  Touch("PARTINFO1.BKP");
  Touch("PARTINFO3.BKP");
  EXPECT_EQ(ProposedBackupName(dir.path().string()), u"PARTINFO2.BKP");
  for (int n = 1; n <= 98; ++n) Touch("PARTINFO" + std::to_string(n) + ".BKP");
  EXPECT_EQ(ProposedBackupName(dir.path().string()), u"PARTINFO99.BKP");
  Touch("PARTINFO99.BKP");
  EXPECT_EQ(ProposedBackupName(dir.path().string()), u"PARTINFO99.BKP");

  // Pressing Recover on an existing file asks; No keeps the dialog open.
  CRecoverDialog dialog(prompter, dir.path().string());
  dialog.backupFile = u"PARTINFO99.BKP";
  // One answer for each of the first two presses. The third press, with backup off, must not ask,
  // so the box count stays at two.
  prompter.answers = {baNo, baYes};
  EXPECT_FALSE(dialog.PressRecover());
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(prompter.boxes[0].text, u"Backup Partitioning Info file already exists.\n\nDo you want to overwrite it?");
  EXPECT_EQ(prompter.boxes[0].icon, eIcon::warning);
  EXPECT_TRUE(dialog.PressRecover());
  // Without a backup nothing is asked.
  dialog.backup = false;
  EXPECT_TRUE(dialog.PressRecover());
  EXPECT_EQ(prompter.boxes.size(), 2u);
}

// Only a bare file name is moved to the state folder. Any path with a folder part is kept as
// typed, even a relative one such as sub/x.bkp.
TEST_F(RecoverDialogFixture, BackupPathsWithoutAFolderGoToTheStateFolder) {
  EXPECT_EQ(ResolveBackupPath(u"PARTINFO1.BKP", "/s/tarnwell"), "/s/tarnwell/PARTINFO1.BKP");
  EXPECT_EQ(ResolveBackupPath(u"/tmp/x.bkp", "/s/tarnwell"), "/tmp/x.bkp");
  EXPECT_EQ(ResolveBackupPath(u"sub/x.bkp", "/s/tarnwell"), "sub/x.bkp");
  const char *home = std::getenv("HOME");
  // Copied before the first setenv, because changing the environment may invalidate the text that
  // getenv returned. Afterwards the pointer is tested for null only.
  const std::string oldHome = home ? home : "";
  setenv("XDG_STATE_HOME", "/xdg", 1);
  EXPECT_EQ(UserStateFolder(), "/xdg/tarnwell");
  setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(UserStateFolder(), "/home/u/.local/state/tarnwell");
  unsetenv("XDG_STATE_HOME");
  if (home) setenv("HOME", oldHome.c_str(), 1);
  else unsetenv("HOME");
}

// A box counts only while it is enabled: the container box needs the offer, and the box for all
// unallocated space needs the offer and the container box. The folder is empty, so no press here
// meets an existing file and no answers are queued.
TEST_F(RecoverDialogFixture, StoredChoicesFollowTheEnabling) {
  CRecoverDialog dialog(prompter, dir.path().string());
  dialog.backupFile = u"PARTINFO1.BKP";
  dialog.extendedOffered = false;
  dialog.createExtended = dialog.useAllUnallocated = true;  // disabled boxes do not count
  dialog.setActive = true;
  dialog.automatic = false;
  EXPECT_FALSE(dialog.UseAllEnabled());
  EXPECT_TRUE(dialog.ActiveNoteEnabled());
  ASSERT_TRUE(dialog.PressRecover());
  EXPECT_FALSE(RecoverChoices().createExtended);
  EXPECT_FALSE(RecoverChoices().useAllUnallocated);
  EXPECT_TRUE(RecoverChoices().setActive);
  EXPECT_FALSE(RecoverChoices().automatic);
  EXPECT_FALSE(RecoverChoices().assignLetter);
  dialog.extendedOffered = true;
  // The box for all unallocated space is still ticked from above; it must drop out merely because
  // the box it depends on is off.
  dialog.createExtended = false;
  EXPECT_FALSE(dialog.UseAllEnabled());
  ASSERT_TRUE(dialog.PressRecover());
  EXPECT_FALSE(RecoverChoices().useAllUnallocated);
  // Ticking the container box again is enough to make the earlier tick count, so disabling a box
  // does not clear it.
  dialog.createExtended = true;
  EXPECT_TRUE(dialog.UseAllEnabled());
  ASSERT_TRUE(dialog.PressRecover());
  EXPECT_TRUE(RecoverChoices().createExtended && RecoverChoices().useAllUnallocated);
  dialog.backup = false;
  EXPECT_FALSE(dialog.BackupFileEnabled());
  // The choices outlive the dialog and are shared by the whole process, so they go back to their
  // defaults for the tests that follow.
  RecoverChoices() = sRecoverChoices{};
}
