// The maintenance commands over the real kernel on a disk file made by sfdisk, mkfs.fat
// and mkntfs, driven by a scripted prompter; sfdisk -d, fsck.fat -n and ntfsfix -n read
// the results back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/BootSectorEditor.h"
#include "app/KernelNodes.h"
#include "app/MaintenanceCommands.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"

using namespace apptest;
using tw::test::Quote;
using tw::test::Run;

namespace {

// The table as sfdisk reads it: "start size type" per partition.
std::vector<std::string> Table(const std::string &image) {
  // Errors are dropped, so a disk on which sfdisk finds no table gives an empty list, and the
  // tests take that as the sign of a cleared table. A line with start= 2048, size= 40960, type=c
  // becomes "2048 40960 c".
  auto r = tw::test::Run("sfdisk -d " + Quote(image) + " 2>/dev/null");
  std::vector<std::string> out;
  std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=([0-9a-fA-F]+))");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
    out.push_back(std::string((*it)[1]) + " " + std::string((*it)[2]) + " " + std::string((*it)[3]));
  return out;
}

std::vector<uint8_t> Sectors(const std::string &image, u64 first, u64 count) {
  std::vector<uint8_t> all = tw::test::ReadFile(image);
  // The range must lie inside the image, since nothing here checks it. Sector 2054, for example,
  // starts at byte 2054 x 512 = 1051648.
  return std::vector<uint8_t>(all.begin() + long(first * 512), all.begin() + long((first + count) * 512));
}

// Wipes one sector in place. Without conv=notrunc, dd would cut the image off right after the
// sector it writes. The function returns void because ASSERT_EQ leaves by a plain return.
void Zero(const std::string &image, u64 sector) {
  ASSERT_EQ(tw::test::Run("dd if=/dev/zero of=" + Quote(image) + " bs=512 seek=" + std::to_string(sector) +
                " count=1 conv=notrunc status=none")
                .exitCode,
            0);
}

// A partition copied out, for the file-system checkers (which read whole images).
std::string Extract(const tw::test::TempDir &dir, const std::string &image, u64 start, u64 count) {
  // The start sector is part of the name, so two partitions copied into the same folder do not
  // overwrite each other.
  const std::string out = dir.file("part" + std::to_string(start) + ".img");
  tw::test::Run("dd if=" + Quote(image) + " of=" + Quote(out) + " bs=512 skip=" + std::to_string(start) +
      " count=" + std::to_string(count) + " status=none");
  return out;
}

// Gives each test its own disk image and state folder. SetUp makes the image but does not start
// the application, so a test can damage the disk or block the state folder first and then call
// Start. The table read in SetUp is kept in original as the reference for what a command changed
// or left alone.
struct Maintenance : ::testing::Test {
  tw::test::TempDir dir;
  std::unique_ptr<Harness> h;
  std::string image, state;
  std::vector<std::string> original;

  void SetUp() override {
    TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "fsck.fat", "ntfsfix", "xmllint");
    image = dir.file("disk.img");
    ASSERT_EQ(tw::test::Run("bash " + Quote(tw::test::FixtureScript("maint-disk.sh")) + " " + Quote(image)).exitCode, 0);
    original = Table(image);
    ASSERT_EQ(original.size(), 4u);
    state = dir.file("state");
    // Backups go below this folder, so the test's files land in the temporary directory and the
    // numbering of backups starts at 1 each time.
    setenv("XDG_STATE_HOME", state.c_str(), 1);
  }
  void Start() {
    std::string error;
    sDiskFileOptions options;
    options.files = {image};
    // The platform has to know the image before the harness creates the kernel root, because the
    // root finds its disks through it.
    ASSERT_TRUE(ConfigurePlatform(options, error)) << error;
    h = std::make_unique<Harness>([]() -> ::Root * { return new CIRoot(); });
    ASSERT_EQ(h->app->Start(), 0);
  }
  void TearDown() override {
    // The harness goes first, while the platform still has the image it was started with. The
    // default options then take the image out again, as the platform settings and the environment
    // variable would otherwise outlive this test.
    h.reset();
    std::string error;
    ConfigurePlatform(sDiskFileOptions{}, error);
    unsetenv("XDG_STATE_HOME");
  }
  // Looks the disk node up afresh on each call and fills it if needed. Tests go through this, or
  // through OnDisk, after a command that writes, because the tree is rebuilt then and an older
  // node pointer may be dead.
  CNode *Disk() {
    CNode *d = h->app->Tree().RootNode()->Children().at(0);
    if (!d->IsPopulated()) d->Populate();
    return d;
  }
  // The child of the disk whose file system (drive or record) is fs.
  CNode *OnDisk(u8 fs) {
    for (CNode *c : Disk()->Children()) {
      // The kind is tested before the cast, as the file system is read from a different node class
      // in each case. Extended and unknown partitions have no drive node and are found through the
      // second test.
      if (c->Kind() == nkDrive && static_cast<CDriveNode *>(c)->KernelObject()->GetFileSystem() == fs) return c;
      if (c->Kind() == nkPartition && static_cast<CPartNode *>(c)->KernelObject()->GetFileSystem() == fs) return c;
    }
    return nullptr;
  }
  // Runs a command the way a user would, on a selected node, and returns once the application is
  // idle, so the disk, the boxes and the log can be read straight afterwards.
  void Command(CNode *node, u32 command) {
    h->app->Explorer().SetCurrentNode(node);
    h->app->Explorer().OnCommand(command);
    h->WaitIdle();
  }
  // The number goes up with each backup of the same disk, so the first is "Hard Disk 0 Part Info
  // Backup1.BKP" and the next ends in 2.
  std::string BackupFile(int n) {
    return (std::filesystem::path(state) / "tarnwell" / "backups" /
            ("Hard Disk 0 Part Info Backup" + std::to_string(n) + ".BKP"))
        .string();
  }
  // The disk's name as the tree shows it (column 0).
  std::string DiskName() { return U8(Disk()->ColumnText(0)); }
  // The node must be a drive node: the cast is not checked.
  std::string DriveName(CNode *drive) {
    return U8(FromK(static_cast<CDriveNode *>(drive)->KernelObject()->GetDisplayName()));
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (const sMessageBox &b : h->prompter.boxes) t.push_back(U8(b.text));
    return t;
  }
};

}  // namespace

TEST_F(Maintenance, DeleteInvalidPartitionRemovesTheUnknownAndTheEmptyExtendedAfterABackup) {
  Start();
  CNode *unknown = OnDisk(fsUnknown);
  ASSERT_TRUE(unknown);
  // Declined: nothing written, nothing logged.
  const size_t logged = h->app->Log().Count();
  h->prompter.answers = {baNo};
  Command(unknown, cmdDeleteInvalidPartition);
  ASSERT_EQ(h->prompter.boxes.size(), 1u);
  const std::string disk = DiskName();
  EXPECT_EQ(U8(h->prompter.boxes[0].text), "Existing partition  Primary Unknown  on the disk " + disk +
                                               " will be deleted permanently!\n\nAre you sure you want to delete "
                                               "partition?");
  EXPECT_EQ(U8(h->prompter.boxes[0].caption), "Warning");
  EXPECT_EQ(h->app->Log().Count(), logged);
  EXPECT_EQ(Table(image), original);

  h->prompter.boxes.clear();
  h->prompter.answers = {baYes, baOk};
  // Yes answers the question and Ok the notice about the backup. The closing message is the third
  // box and has no scripted answer.
  Command(OnDisk(fsUnknown), cmdDeleteInvalidPartition);
  EXPECT_TRUE(h->Logged(T("Confirmed deleting  Primary Unknown  partition on the disk: " + disk)));
  EXPECT_TRUE(h->Logged(T("Created partitioning info backup [" + BackupFile(1) + "]  for the disk: " + disk)));
  // The backup says where it went in a dialog of its own, before the write.
  ASSERT_EQ(Texts().size(), 3u);
  EXPECT_EQ(Texts()[1], U8(BackupSavedText(BackupFile(1))));
  EXPECT_NE(Texts()[1].find("\n\n" + BackupFile(1) + "\n\n"), std::string::npos);
  EXPECT_EQ(U8(h->prompter.boxes[1].caption), "Information");
  EXPECT_TRUE(h->Logged(T("Successfully deleted partition  Primary Unknown  on the disk: " + disk)));
  EXPECT_EQ(Texts().back(), "Partition has been successfully deleted.");
  EXPECT_EQ(U8(h->prompter.boxes.back().caption), "Information");
  EXPECT_TRUE(std::filesystem::exists(BackupFile(1)));
  // The unknown partition is the third entry, index 2, and the empty extended one is the fourth.
  // The other entries must come through unchanged, in the same order.
  EXPECT_EQ(Table(image), (std::vector<std::string>{original[0], original[1], original[3]}));

  // The tree was rebuilt: the empty extended partition is the next one, into a new backup.
  h->prompter.answers = {baYes, baOk};
  Command(OnDisk(fsExtended), cmdDeleteInvalidPartition);
  EXPECT_TRUE(std::filesystem::exists(BackupFile(2)));
  EXPECT_EQ(Table(image), (std::vector<std::string>{original[0], original[1]}));

  // A drive is offered as well (the enabling decides where the command is on); declined here.
  h->prompter.boxes.clear();
  CNode *fat = OnDisk(fsFAT32);
  const std::string item = DriveName(fat);
  // rfind with position 0 matches at the start of the text and nowhere else, so this is a prefix
  // test.
  EXPECT_EQ(item.rfind("FATVOL (", 0), 0u);
  // No answer is scripted for this question, and the single box below shows that the command went
  // no further.
  Command(fat, cmdDeleteInvalidPartition);
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "Existing partition  " + item + "  on the disk " + disk +
                            " will be deleted permanently!\n\nAre you sure you want to delete partition?");
}

TEST_F(Maintenance, AFailedBackupStopsTheDeleteUnlessTheUserGoesOn) {
  // The state folder cannot be made: a file stands where it would be.
  tw::test::WriteFile(state, {1});
  Start();
  // The answers follow the boxes: Yes to deleting, Ok to the report that the backup failed, No to
  // going on without one.
  h->prompter.answers = {baYes, baOk, baNo};
  Command(OnDisk(fsUnknown), cmdDeleteInvalidPartition);
  std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1].rfind("Unable to back up MBR, Partition Table and Volume Boot Sectors to the file [", 0), 0u);
  EXPECT_EQ(texts[2], "The current partitioning information could not be saved.\n\nDo you want to continue without a "
                      "backup?");
  // The preselected button is No, so pressing Enter without reading does not delete a partition
  // that has no backup.
  EXPECT_EQ(h->prompter.boxes[2].defaultAnswer, baNo);
  EXPECT_EQ(Table(image), original);
  // Going on without one deletes.
  h->prompter.answers = {baYes, baOk, baYes, baOk};
  Command(OnDisk(fsUnknown), cmdDeleteInvalidPartition);
  EXPECT_EQ(Table(image).size(), 3u);
}

TEST_F(Maintenance, FixMbrAsksTwiceBacksUpFirstAndKeepsOrClearsTheTable) {
  const std::vector<uint8_t> mbr = Sectors(image, 0, 1);
  Start();
  // Cancel at the second question: nothing written, nothing logged.
  const size_t logged = h->app->Log().Count();
  // The second question offers three ways on: Yes keeps the partition table, No clears it, and
  // Cancel gives up although the first question was already answered with Yes.
  h->prompter.answers = {baYes, baCancel};
  Command(Disk(), cmdFixMbr);
  ASSERT_EQ(h->prompter.boxes.size(), 2u);
  const std::string disk = DiskName();
  EXPECT_EQ(Texts()[0], "Existing Master Boot Record (MBR) on the disk [" + disk +
                            "] will be replaced with a typical one!\nAre you sure you want to Fix MBR?");
  EXPECT_EQ(h->prompter.boxes[1].buttons, eButtons::yesNoCancel);
  EXPECT_EQ(U8(h->prompter.boxes[1].caption), "Tarnwell");
  EXPECT_EQ(h->app->Log().Count(), logged);
  EXPECT_EQ(Sectors(image, 0, 1), mbr);

  // Yes: typical boot code, the table and the signature kept.
  h->prompter.answers = {baYes, baYes};
  Command(Disk(), cmdFixMbr);
  EXPECT_TRUE(h->Logged(T("Confirmed fixing MBR (replacing with a typical one) for the disk: " + disk)));
  EXPECT_TRUE(h->Logged(T("Created partitioning info and MBR backup [" + BackupFile(1) + "]  for the disk: " + disk)));
  EXPECT_TRUE(h->Logged(T("Successfully fixed MBR (replaced with a typical one) on the disk: " + disk)));
  std::vector<uint8_t> fixed = Sectors(image, 0, 1);
  // The first 440 bytes of an MBR are boot code. The rest holds the disk signature, the four table
  // entries and the closing 55 AA mark, so the sector is compared in two parts: the code must
  // differ and the remainder must be identical.
  EXPECT_NE(std::vector<uint8_t>(fixed.begin(), fixed.begin() + 440), std::vector<uint8_t>(mbr.begin(), mbr.begin() + 440));
  EXPECT_EQ(std::vector<uint8_t>(fixed.begin() + 440, fixed.end()), std::vector<uint8_t>(mbr.begin() + 440, mbr.end()));
  EXPECT_EQ(Table(image), original);

  // No: every volume goes; the backup taken before the write brings them back.
  h->prompter.answers = {baYes, baNo};
  // The same first answer followed by No takes the destructive way, so the second backup has to be
  // on disk before the table is cleared.
  Command(Disk(), cmdFixMbr);
  EXPECT_TRUE(h->Logged(T("Confirmed clearing the partition table (deleting all volumes) on the disk: " + disk)));
  EXPECT_TRUE(Table(image).empty());
  ASSERT_TRUE(std::filesystem::exists(BackupFile(2)));
  // The chosen path is what the restore command reads. Backup 2 was taken after the boot code was
  // replaced, so the table is compared here and not the whole first sector.
  h->chooser.paths = {BackupFile(2)};
  h->prompter.answers = {baYes};
  Command(Disk(), cmdRestorePartitioning);
  EXPECT_EQ(Table(image), original);
}

TEST_F(Maintenance, BackupThenRestoreBringsBackAWipedTableAndNoWritesNothing) {
  Start();
  const std::string file = dir.file("saved.BKP");
  h->chooser.paths = {file};
  Command(Disk(), cmdBackupPartitioning);
  ASSERT_EQ(h->chooser.dialogs.size(), 1u);
  EXPECT_EQ(U8(h->chooser.dialogs[0].title), "Save Disk Partitioning Info");
  // The dialog starts in the backup folder the other commands and the command line use.
  EXPECT_EQ(U8(h->chooser.dialogs[0].initialName), state + "/tarnwell/backups/Hard Disk 0 Part Info.BKP");
  EXPECT_EQ(U8(h->chooser.dialogs[0].filterDescription), "Disk Partitioning Info (*.BKP)");
  const std::string disk = DiskName();
  EXPECT_TRUE(h->Logged(T("Successfully completed backup of MBR, Partition Table and Volume Boot Sectors for the "
                          "disk " + disk + " to the file [" + file + "]")));
  ASSERT_FALSE(h->prompter.boxes.empty());
  EXPECT_EQ(Texts().back(), U8(BackupSavedText(file)));
  // A backup onto the disk itself is refused.
  h->chooser.paths = {image};
  // The file dialog returns the image the application has open as a disk. Writing the backup there
  // would overwrite the very sectors it is meant to save.
  Command(Disk(), cmdBackupPartitioning);
  EXPECT_EQ(h->prompter.boxes.back().icon, eIcon::error);
  EXPECT_EQ(Table(image), original);

  // The table is wiped from outside while the application keeps running, so the restore has to
  // work from the file and not from a table still on the disk.
  Zero(image, 0);
  ASSERT_TRUE(Table(image).empty());
  const size_t logged = h->app->Log().Count();
  h->chooser.paths = {file};
  h->prompter.answers = {baNo};
  Command(Disk(), cmdRestorePartitioning);
  EXPECT_EQ(h->app->Log().Count(), logged);  // not even the confirmation
  EXPECT_TRUE(Table(image).empty());
  EXPECT_EQ(Texts().back(), "Master Boot Record (MBR), Partition Table and Volume Boot Sectors on the disk\n" + disk +
                                " will be restored from the backup file:\n\n\t" +
                                file +
                                "\n\nExisting disk partitioning structure will be overwritten!\n\n\nAre you sure you "
                                "want to continue?");
  h->chooser.paths = {file};
  h->prompter.answers = {baYes};
  Command(Disk(), cmdRestorePartitioning);
  EXPECT_TRUE(h->Logged(T("Confirmed restoring MBR, PT and Boot Sectors from the backup file " + file +
                          " for the disk: " + disk)));
  EXPECT_EQ(Table(image), original);
  // A file that is no backup is reported, not ignored.
  const std::string junk = dir.file("junk.BKP");
  // A hundred bytes of the value 7 exist and can be read, so the failure comes from the content
  // and not from opening the file.
  tw::test::WriteFile(junk, std::vector<uint8_t>(100, 7));
  h->chooser.paths = {junk};
  h->prompter.answers = {baYes, baOk};
  Command(Disk(), cmdRestorePartitioning);
  EXPECT_EQ(Texts().back().rfind("Unable to restore MBR, Partition Table and Volume Boot Sectors", 0), 0u);
  EXPECT_EQ(Table(image), original);
}

TEST_F(Maintenance, FixBootSectorRepairsWipedPrimariesFromTheirCopies) {
  // The good sectors are read before the wipe, to have something to compare the repair with. FAT32
  // begins at 2048 and NTFS at 2048 + 40960 = 43008. Each keeps a second boot sector elsewhere in
  // its partition, which the wipe does not touch.
  const std::vector<uint8_t> fatBoot = Sectors(image, 2048, 1), ntfsBoot = Sectors(image, 43008, 1);
  Zero(image, 2048);
  Zero(image, 43008);
  // The application starts on the damaged disk, so the drives must be recognised without their
  // primary boot sectors.
  Start();
  const std::string disk = DiskName();
  const std::string fatName = DriveName(OnDisk(fsFAT32));
  struct Case {
    u8 fs;
    u64 start;
    const std::vector<uint8_t> *expected;
  } cases[] = {{fsFAT32, 2048, &fatBoot}, {fsNTFS, 43008, &ntfsBoot}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.fs));
    CNode *drive = OnDisk(c.fs);
    ASSERT_TRUE(drive);
    eBootAction preset = baNone;
    // Opens the editor on the dialog's data, as a window would, and notes which action it
    // proposes. The lambda refers to preset, which lives for one pass of the loop, so each pass
    // installs a new one.
    h->prompter.bootEdit = [&](sBootSectorDialog &s) {
      CBootSectorEditor editor(s, h->prompter, h->chooser);
      editor.Open();
      preset = editor.action;
    };
    // The prompter's bootAction is the answer the command acts on. The editor proposes using the
    // copy, yet with this value nothing is written.
    h->prompter.bootAction = baDoNotFix;
    Command(drive, cmdFixBootSector);
    EXPECT_EQ(preset, baUseCopy);
    EXPECT_EQ(Sectors(image, c.start, 1), std::vector<uint8_t>(512, 0));  // "Do NOT fix" writes nothing
    h->prompter.bootAction = baUseCopy;
    // The node is looked up again instead of using drive, which may not have survived the command
    // before.
    Command(OnDisk(c.fs), cmdFixBootSector);
    EXPECT_EQ(Sectors(image, c.start, 1), *c.expected);
  }
  EXPECT_TRUE(h->Logged(T("Successfully fixed boot sector for the drive " + fatName + " on the disk: " + disk)));
  // With -n the checkers report without repairing, so exit code 0 speaks for what the command
  // wrote. Each partition is 40960 sectors long.
  EXPECT_EQ(tw::test::Run("fsck.fat -n " + Quote(Extract(dir, image, 2048, 40960)) + " >/dev/null 2>&1").exitCode, 0);
  EXPECT_EQ(tw::test::Run("ntfsfix -n " + Quote(Extract(dir, image, 43008, 40960)) + " >/dev/null 2>&1").exitCode, 0);
  // Without a drive there is nothing to fix.
  h->prompter.boxes.clear();
  Command(OnDisk(fsUnknown), cmdFixBootSector);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Please select a drive to be fixed first!"}));
}

TEST_F(Maintenance, AnEditedFieldIsWrittenThroughTheDialog) {
  Start();
  h->prompter.bootEdit = [&](sBootSectorDialog &s) {
    CBootSectorEditor editor(s, h->prompter, h->chooser);
    editor.Open();
    editor.texts[bcPrimary][bfOemName] = u"MSDOS5.0";
    editor.action = baUsePrimary;
    // The changed text has to pass through PressRecover, which must accept it before the command
    // gets anything to write.
    ASSERT_TRUE(editor.PressRecover());
  };
  // Set here as well as in the editor, because the command takes its answer from the prompter.
  h->prompter.bootAction = baUsePrimary;
  Command(OnDisk(fsFAT32), cmdFixBootSector);
  // The FAT32 copy sits six sectors after the primary, 2048 + 6 = 2054.
  const std::vector<uint8_t> primary = Sectors(image, 2048, 1), copy = Sectors(image, 2054, 1);
  // The OEM name takes bytes 3 to 10 of the boot sector, right after the three-byte jump.
  EXPECT_EQ(std::string(primary.begin() + 3, primary.begin() + 11), "MSDOS5.0");
  // Choosing the primary writes it over the copy too, so the edited name has to be in both
  // sectors.
  EXPECT_EQ(primary, copy);
  EXPECT_EQ(tw::test::Run("fsck.fat -n " + Quote(Extract(dir, image, 2048, 40960)) + " >/dev/null 2>&1").exitCode, 0);
}

TEST_F(Maintenance, SaveHardwareInfoWritesAWellFormedReport) {
  Start();
  const std::string file = dir.file("HW-INFO.XML");
  h->chooser.paths = {file};
  // Sent straight to the explorer, without the Command helper, as the report covers the machine
  // and needs no selected node.
  h->app->Explorer().OnCommand(cmdSaveHardwareInfo);
  h->WaitIdle();
  ASSERT_EQ(h->chooser.dialogs.size(), 1u);
  EXPECT_EQ(U8(h->chooser.dialogs[0].title), "Save a Hadware Information File");
  EXPECT_EQ(U8(h->chooser.dialogs[0].initialName), "HW-INFO.XML");
  EXPECT_EQ(U8(h->chooser.dialogs[0].filterDescription), "Log Files (*.XML)");
  EXPECT_TRUE(h->Logged(T("Hardware information has been successfully saved to '" + file + "'")));
  EXPECT_EQ(tw::test::Run("xmllint --noout " + Quote(file)).exitCode, 0);
  // Never onto a disk of the run.
  h->chooser.paths = {image};
  // The image is one of the disks in use, so the report must be refused as a target there, and the
  // table shows that nothing was written over it.
  h->app->Explorer().OnCommand(cmdSaveHardwareInfo);
  h->WaitIdle();
  EXPECT_TRUE(h->Logged(T("Unable to save hardware information to '" + image + "'")));
  EXPECT_EQ(Table(image), original);
}
