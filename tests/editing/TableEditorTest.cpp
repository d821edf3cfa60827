/*
 * Runs the table editor on real disk images and judges the results with outside tools and raw
 * sector reads. A typical case builds an image, removes an entry or damages a sector, opens the
 * image through an EditDisk, calls the editor, and compares sfdisk's dump, a hash or single
 * sectors. The EditDisk replaces the installed platform and removes it when destroyed, so two of
 * them must not be alive together. In a dry run the editor collects its writes and leaves the
 * image alone, which lets a case check the planned sectors and their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "kernel/core/KTypes.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/boot/BootTemplates.h"
#include "kernel/editing/CKTableEditor.h"
#include "kernel/editing/DeviceEditing.h"
#include "kernel/editing/EditStatus.h"
#include "tests/editing/EditDisk.h"
#include "tests/editing/EditImage.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

// Gives the partition lines of sfdisk's dump, device names included, so comparing two dumps also
// compares the numbering. Without any partition the result is an empty string.
std::string Dump(const std::string &img) { return tw::test::Run("sfdisk -d " + Quote(img) + " | grep start=").out; }

// Builds the text as sfdisk prints it, with numbers padded to 12 places. The type is copied as
// given, so a caller can append a flag, as in "6, bootable".
std::string Line(u64 start, u64 size, const char *type) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "start=%12llu, size=%12llu, type=%s", (unsigned long long)start,
                (unsigned long long)size, type);
  return buf;
}

// sfdisk has to say that it found no errors, since its text is what is checked; for mmls and fdisk
// a successful exit is enough.
void ExpectHealthy(const std::string &img) {
  CommandResult v = tw::test::Run("sfdisk -V " + Quote(img));
  EXPECT_NE(v.out.find("No errors detected"), std::string::npos) << v.out << v.err;
  EXPECT_EQ(tw::test::Run("mmls " + Quote(img)).exitCode, 0);
  EXPECT_EQ(tw::test::Run("fdisk -l " + Quote(img)).exitCode, 0);
}

// The volumes hold a file named after their start sector, such as P2048.TXT. Finding it proves
// that the file system is readable and that it is the one expected at this place.
void ExpectFile(const std::string &img, u64 start) {
  CommandResult r = tw::test::Run("fls -o " + std::to_string(start) + " " + Quote(img));
  EXPECT_NE(r.out.find("P" + std::to_string(start) + ".TXT"), std::string::npos) << start << ": " << r.out << r.err;
}

// Gives each case a fresh image with one primary, an extended partition and three logicals, and
// keeps the dump taken before any change. A case that recovers a deleted partition can then
// compare the whole table with that dump.
class TableEditor : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools({"sfdisk", "mkfs.fat", "mcopy", "fls", "mmls", "fdisk"})) GTEST_SKIP() << "missing tools";
    img_ = dir_.file("disk.img");
    MakeLogicalsDisk(img_);
    original_ = Dump(img_);
  }
  // Removes the table entry and leaves the volume's data in place, so there is something to
  // recover. Numbers from 5 up are logical partitions.
  void DeleteWithSfdisk(int number) {
    ASSERT_EQ(tw::test::Run("sfdisk -q --delete " + Quote(img_) + " " + std::to_string(number)).exitCode, 0);
  }
  TempDir dir_;
  std::string img_;
  std::string original_;
};

TEST_F(TableEditor, RecoverIntoAPrimarySlot) {
  DeleteWithSfdisk(1);
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    // Type byte 0 lets the editor choose from the file system, and FAT16 becomes type 6. The
    // alignment test has to be skipped, because 2048 is 32 sectors past a multiple of 63.
    EXPECT_EQ(editor.RecoverPartition(2048, 20480, fsFAT16, 0, true, false, kNoLetter), kEditDone);
    EXPECT_EQ(editor.Writes().size(), 1u);  // the master boot record and nothing else
  }
  const std::string dump = Dump(img_);
  EXPECT_NE(dump.find(Line(2048, 20480, "6")), std::string::npos) << dump;
  ExpectHealthy(img_);
  ExpectFile(img_, 2048);
  ExpectFile(img_, 43008);
}

TEST_F(TableEditor, RecoverIntoTheChainOfLogicals) {
  DeleteWithSfdisk(6);
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    // The type is given as 0x0C so that the recovered entry can equal the original line exactly.
    EXPECT_EQ(editor.RecoverPartition(43008, 73728, fsFAT32, 0x0C, true, false, kNoLetter), kEditDone);
  }
  // The dump shows where partitions lie but not where their records are. It can match although the
  // dry run below puts the new record at 42945, while the original one was at 40960.
  EXPECT_EQ(Dump(img_), original_);
  ExpectHealthy(img_);
  for (u64 start : {24576, 43008, 118784}) ExpectFile(img_, start);
}

// The first logical's record belongs at 22528, the start of the extended partition, because that
// is where the master boot record leads. The recovery has to fit 24576 in at the head of the chain
// and keep the two later logicals linked.
TEST_F(TableEditor, RecoverTheFirstLogicalAfterSfdiskMovedTheHead) {
  DeleteWithSfdisk(5);
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    EXPECT_EQ(editor.RecoverPartition(24576, 16384, fsFAT16, 0, true, false, kNoLetter), kEditDone);
  }
  EXPECT_EQ(Dump(img_), original_);
  ExpectHealthy(img_);
  for (u64 start : {24576, 43008, 118784}) ExpectFile(img_, start);
}

// A lost partition outside every extended partition goes into a new container: first
// the container (an empty extended boot record at its start), then the logical one.
TEST_F(TableEditor, RecoverInsideANewExtendedPartition) {
  // Leaves the fixture's disk aside and works on a new image that has one primary and no extended
  // partition.
  img_ = dir_.file("bare.img");
  // The volume at 40960 is formatted without a table entry. mcopy takes its offset in bytes, hence
  // 40960 * 512 = 20971520.
  ASSERT_EQ(tw::test::Run("truncate -s 64M " + Quote(img_) + " && printf 'label: dos\\n2048,20480,6\\n' | sfdisk -q " +
                Quote(img_) + " && mkfs.fat -F 16 -s 1 --offset 40960 -n P40960 " + Quote(img_) +
                " 8192 >/dev/null 2>&1 && echo x > " + Quote(dir_.file("x")) + " && mcopy -i " + Quote(img_) +
                "@@20971520 " + Quote(dir_.file("x")) + " ::/P40960.TXT")
                .exitCode,
            0);
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    // The container covers 38912 to 79871, so the volume at 40960 lies inside it with 2048 sectors
    // in front for its record.
    EXPECT_EQ(editor.RecoverPartition(38912, 40960, fsExtended, 0, true, false, kNoLetter), kEditDone);
    // Refused although 100000 is outside the first container: one extended partition already
    // exists.
    EXPECT_EQ(editor.RecoverPartition(100000, 4096, fsExtended, 0, true, false, kNoLetter), kEditExtendedExists);
    // The same editor must see the container it has just written, or this range would be entered
    // as a primary.
    EXPECT_EQ(editor.RecoverPartition(40960, 16384, fsFAT16, 0, true, false, kNoLetter), kEditDone);
  }
  const std::string dump = Dump(img_);
  EXPECT_NE(dump.find(Line(38912, 40960, "f")), std::string::npos) << dump;
  EXPECT_NE(dump.find(Line(40960, 16384, "6")), std::string::npos) << dump;
  ExpectHealthy(img_);
  ExpectFile(img_, 40960);
}

TEST_F(TableEditor, SetActiveAndDelete) {
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    EXPECT_EQ(editor.SetActive(24576), kEditNoEntry);  // a logical partition cannot be the active one
    EXPECT_EQ(editor.SetActive(22528), kEditNoEntry);  // nor the extended partition
    // kNotSet names no partition and so takes the active flag away from the one that has it.
    EXPECT_EQ(editor.SetActive(kNotSet), kEditDone);
  }
  EXPECT_EQ(Dump(img_).find("bootable"), std::string::npos);
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    EXPECT_EQ(editor.SetActive(2048), kEditDone);
    EXPECT_EQ(editor.DeletePartition(43008), kEditDone);
    // Asking again finds nothing, so the editor looks at the table as it stands after its own
    // write.
    EXPECT_EQ(editor.DeletePartition(43008), kEditNoEntry);
    // The logicals at 24576 and 118784 are still there after the deletion of 43008.
    EXPECT_EQ(editor.DeletePartition(22528), kEditOverlaps);  // the extended one still holds volumes
  }
  const std::string dump = Dump(img_);
  EXPECT_NE(dump.find(Line(2048, 20480, "6, bootable")), std::string::npos) << dump;
  EXPECT_EQ(dump.find("start=       43008"), std::string::npos) << dump;
  EXPECT_NE(dump.find(Line(118784, 16384, "6")), std::string::npos) << dump;
  ExpectHealthy(img_);
  ExpectFile(img_, 24576);
  ExpectFile(img_, 118784);
}

// One editor goes through all the refusals, so a single write by any of them would show in the
// list or in the hash of the image.
TEST_F(TableEditor, RefusalsWriteNothing) {
  const std::string before = Sha(img_);
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    const u64 total = disk.Device().TotalSectors();
    // Some numbers sit exactly on an edge. 1000 + 2000 runs into the primary at 2048. 135168 is
    // the first sector after the last logical (118784 + 16384), which leaves no sector in front
    // for a record. 136000 is 46 sectors past a track boundary, so the alignment test alone
    // refuses it.
    struct Case {
      const char *what;
      u64 start, size;
      u8 fs;
      bool skipAlignment;
      u8 status;
    } cases[] = {
        {"past the end of the disk", total - 100, 200, fsFAT16, true, kEditOutOfDisk},
        {"not on a track boundary", 136000, 1000, fsFAT16, false, kEditNotAligned},
        {"no file system", 136000, 1000, fsUnallocated, true, kEditNotAligned},
        {"over a partition", 2048, 100, fsFAT16, true, kEditOverlaps},
        {"across two areas", 1000, 2000, fsFAT16, true, kEditOverlaps},
        {"at sector 0", 0, 100, fsFAT16, true, kEditOverlaps},
        {"a second extended partition", 100, 1000, fsExtended, true, kEditExtendedExists},
        {"an extended partition inside the extended one", 140000, 1000, fsExtended, true, kEditExtendedExists},
        {"no room before the data for its record", 135168, 100, fsFAT16, true, kEditOverlaps},
    };
    for (const Case &c : cases)
      EXPECT_EQ(editor.RecoverPartition(c.start, c.size, c.fs, 0, c.skipAlignment, false, kNoLetter), c.status)
          << c.what;
    EXPECT_TRUE(editor.Writes().empty());
  }
  EXPECT_EQ(Sha(img_), before);
}

TEST_F(TableEditor, FullMasterBootRecordHasNoFreeSlot) {
  img_ = dir_.file("full.img");
  ASSERT_EQ(tw::test::Run("truncate -s 64M " + Quote(img_) + " && printf 'label: dos\\n2048,2048,6\\n8192,2048,6\\n16384,2048,6\\n"
                "24576,2048,6\\n' | sfdisk -q " + Quote(img_))
                .exitCode,
            0);
  EditDisk disk(img_);
  CKTableEditor editor(disk.Device());
  // The range itself is free, but four primaries use up the table and there is no extended
  // partition to take a logical.
  EXPECT_EQ(editor.RecoverPartition(40960, 2048, fsFAT16, 0, true, false, kNoLetter), kEditNoEntry);
}

// Uses the same recovery as the case for the chain of logicals, but checks the plan in place of
// the result.
TEST_F(TableEditor, DryRunCollectsWritesAndTouchesNothing) {
  DeleteWithSfdisk(6);
  const std::string before = Sha(img_);
  EditDisk disk(img_);
  CKTableEditor editor(disk.Device());
  editor.SetDryRun(true);
  ASSERT_EQ(editor.RecoverPartition(43008, 73728, fsFAT32, 0, true, false, kNoLetter), kEditDone);
  ASSERT_EQ(editor.Writes().size(), 2u);  // the new record and its predecessor's link
  // The new record goes one track of 63 sectors before the data, at 42945. It comes first in the
  // list, and the link in the record at 22528 that makes it reachable comes second.
  EXPECT_EQ(editor.Writes()[0].sector, 43008u - 63);
  EXPECT_EQ(editor.Writes()[1].sector, 22528u);
  EXPECT_EQ(editor.Writes()[0].kind, eSectorKind::extendedBootRecord);
  EXPECT_EQ(editor.Writes()[1].kind, eSectorKind::extendedBootRecord);
  EXPECT_EQ(Sha(img_), before);
}

// Sector 0 takes the master boot record and nothing else, and the master boot record
// goes nowhere but sector 0, whoever asks.
TEST_F(TableEditor, SectorZeroTakesOnlyTheMasterBootRecord) {
  const std::string before = Sha(img_);
  EditDisk disk(img_);
  CKTableEditor editor(disk.Device());
  editor.SetDryRun(true);
  tSector bytes{};
  // Starts from the real sector 0, so the accepted write carries a valid table and a refusal below
  // comes from the pairing of sector and kind.
  ASSERT_EQ(editor.ReadTable(0, bytes), kEditDone);
  struct Case {
    u64 sector;
    eSectorKind kind;
    u8 status;
  };
  const Case cases[] = {
      {0, eSectorKind::masterBootRecord, kEditDone},
      {0, eSectorKind::extendedBootRecord, kEditWriteFailed},
      {0, eSectorKind::savedSector, kEditWriteFailed},
      {0, eSectorKind::bootSector, kEditWriteFailed},
      {22528, eSectorKind::masterBootRecord, kEditWriteFailed},
      {22528, eSectorKind::extendedBootRecord, kEditDone},
  };
  for (const Case &c : cases)
    EXPECT_EQ(editor.WriteTable(c.sector, bytes, c.kind), c.status) << c.sector << " " << SectorKindName(c.kind);
  // Of the six attempts the two accepted ones are listed; a refused write leaves no trace in the
  // plan.
  ASSERT_EQ(editor.Writes().size(), 2u);
  EXPECT_EQ(editor.Writes()[0].kind, eSectorKind::masterBootRecord);
  EXPECT_EQ(editor.Writes()[1].kind, eSectorKind::extendedBootRecord);
  EXPECT_EQ(Sha(img_), before);
}

TEST_F(TableEditor, DiskWithoutSignatureGetsOneFirst) {
  tSector mbr = ReadImageSector(img_, 0);
  // The disk signature is the four bytes at 440, right behind the boot code.
  std::memset(mbr.data() + 440, 0, 4);
  WriteImageSector(img_, 0, mbr);
  DeleteWithSfdisk(1);
  {
    EditDisk disk(img_);
    ASSERT_EQ(disk.Device().DiskSignature(), 0u);
    CKTableEditor editor(disk.Device());
    ASSERT_EQ(editor.RecoverPartition(2048, 20480, fsFAT16, 0, true, false, kNoLetter), kEditDone);
    // The device is still the one opened before the edit, so it has to pick up the new signature
    // without being reopened.
    EXPECT_NE(disk.Device().DiskSignature(), 0u);
  }
  const tSector after = ReadImageSector(img_, 0);
  // Reads the image directly, to show that the signature was stored and not just kept by the
  // device.
  EXPECT_NE(DiskSignature(ByteView(after.data(), after.size())), 0u);
  EXPECT_EQ(0, std::memcmp(after.data(), mbr.data(), 440));  // boot code untouched
  ExpectHealthy(img_);
}

// A sector 0 without its boot signature holds no table, so a 0xEE in one of its type
// fields is noise and the disk is edited as a fresh one; only a GUID header in sector 1
// still makes it a GUID disk, which is refused with nothing written.
TEST_F(TableEditor, AProtectiveTypeInAnUnsignedSectorZeroIsNoiseWithoutAGuidHeader) {
  tSector mbr = ReadImageSector(img_, 0);
  mbr[kBootSignatureOffset] = mbr[kBootSignatureOffset + 1] = 0;
  mbr[EntryOffset(0) + mbrentry::kType] = 0xEE;
  WriteImageSector(img_, 0, mbr);
  const std::string damaged = dir_.file("damaged.img");
  // Both rounds start from a copy of the same damaged image, since the first one changes its disk.
  std::filesystem::copy_file(img_, damaged);
  for (const bool guidHeader : {false, true}) {
    SCOPED_TRACE(guidHeader ? "with a GUID header" : "noise");
    img_ = dir_.file(guidHeader ? "guid.img" : "noise.img");
    std::filesystem::copy_file(damaged, img_);
    if (guidHeader) {
      tSector header{};
      // The eight signature bytes are enough to make it a GUID disk here; the rest of the header
      // stays zero.
      std::memcpy(header.data(), "EFI PART", 8);
      WriteImageSector(img_, 1, header);
    }
    const std::string before = Sha(img_);
    {
      EditDisk disk(img_);
      CKTableEditor editor(disk.Device());
      EXPECT_EQ(editor.RecoverPartition(2048, 20480, fsFAT16, 0, true, false, kNoLetter),
                guidHeader ? kEditNotSupported : kEditDone);
    }
    if (guidHeader) {
      EXPECT_EQ(Sha(img_), before);
      continue;
    }
    const tSector after = ReadImageSector(img_, 0);
    EXPECT_TRUE(HasBootSignature(ByteView(after.data(), after.size())));
    const std::string dump = Dump(img_);
    EXPECT_NE(dump.find(Line(2048, 20480, "6")), std::string::npos) << dump;
    // One line means one partition. The old entries of the unsigned sector, such as the extended
    // partition, must not come back with the new table.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 1) << dump;
  }
}

// Covers two separate uses of the call. The first writes the boot program and keeps table and
// signature; the second empties the table and sets the signature it is given.
TEST_F(TableEditor, FixMbrKeepsTheTable) {
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    ASSERT_EQ(editor.FixMbr(true, false, false, 0), kEditDone);
  }
  EXPECT_EQ(Dump(img_), original_);
  const tSector mbr = ReadImageSector(img_, 0);
  ByteView program = BootTemplate(eBootTemplate::MbrProgram);
  ASSERT_EQ(program.size(), kMbrProgramSize);
  // The comparison ends at 440, because the next four bytes are the disk's own signature and must
  // differ from the template.
  EXPECT_EQ(0, std::memcmp(mbr.data(), program.data(), 440));
  EXPECT_EQ(DiskSignature(ByteView(mbr.data(), mbr.size())), 0x1234abcdu);
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    ASSERT_EQ(editor.FixMbr(false, true, true, 0x0BADF00D), kEditDone);
  }
  // With the table cleared there are no partition lines left to print.
  EXPECT_EQ(Dump(img_), "");
  const tSector cleared = ReadImageSector(img_, 0);
  EXPECT_EQ(DiskSignature(ByteView(cleared.data(), cleared.size())), 0x0BADF00Du);
}

// Depends on the order seen in the dry run: the record at 42945 first, the link at 22528 second.
// With the order reversed, a failure in between could leave the chain pointing to a sector that
// holds no record.
TEST_F(TableEditor, FailedWriteReportsFiveAndLeavesTheOldChain) {
  DeleteWithSfdisk(6);
  const std::string before = Dump(img_);
  {
    EditDisk disk(img_);
    disk.FailingWrites().insert(22528);  // the predecessor's record: the link cannot be written
    CKTableEditor editor(disk.Device());
    EXPECT_EQ(editor.RecoverPartition(43008, 73728, fsFAT32, 0, true, false, kNoLetter), kEditWriteFailed);
  }
  EXPECT_EQ(Dump(img_), before);  // the new record was written first and is not linked
  ExpectHealthy(img_);
}

TEST_F(TableEditor, BackupThenRestoreGivesBackTheTableSectors) {
  const std::string bkp = dir_.file("PARTINFO1.BKP");
  // Holds the boot sectors and table sectors in the order in which the layout is walked. 22528
  // appears twice, being the start of the extended partition and the place of the first logical's
  // record. 43014 is the copy of the FAT32 boot sector, 43008 + 6.
  std::vector<u64> expected{0, 2048, 22528, 22528, 24576, 40960, 43008, 43014, 116736, 118784};
  std::vector<tSector> saved;
  // Keeps the contents from before the damage, read without the kernel, to compare with after the
  // restore.
  for (u64 s : expected) saved.push_back(ReadImageSector(img_, s));
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    std::vector<u64> sectors;
    std::string why;
    ASSERT_TRUE(editor.ListBackupSectors(sectors, why)) << why;
    EXPECT_EQ(sectors, expected);
    ASSERT_TRUE(editor.BackupPartitionInfo(bkp, why)) << why;
  }
  // Ten records, the repeated sector included, give 164 + 5200 = 5364 bytes.
  EXPECT_EQ(ReadFile(bkp).size(), 164u + expected.size() * 520);
  // Wipes the master boot record, the three extended boot records and the primary's boot sector,
  // so neither the tables nor that volume can be read.
  for (u64 s : {0, 22528, 40960, 116736, 2048}) WriteImageSector(img_, s, tSector{});
  EXPECT_EQ(Dump(img_), "");
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    std::string why;
    sBackupFile file;
    bool sameDisk = false;
    ASSERT_TRUE(editor.LoadBackup(bkp, file, sameDisk, why)) << why;
    // Sector 0 is blank by now, so the disk has to be recognised without the help of its table or
    // signature.
    EXPECT_TRUE(sameDisk);
    ASSERT_TRUE(editor.RestorePartitionInfo(bkp, why)) << why;
  }
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(ReadImageSector(img_, expected[i]), saved[i]) << "sector " << expected[i];
  EXPECT_EQ(Dump(img_), original_);
  for (u64 start : {2048, 24576, 43008, 118784}) ExpectFile(img_, start);
}

// EditDisk gives the same model and serial to any image, so the name cannot tell these two disks
// apart. The refusal has to come from the size, 32 MiB here.
TEST_F(TableEditor, RestoreRefusesAnotherDiskBeforeWriting) {
  const std::string bkp = dir_.file("b.bkp");
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    std::string why;
    ASSERT_TRUE(editor.BackupPartitionInfo(bkp, why)) << why;
  }
  const std::string other = dir_.file("other.img");
  ASSERT_EQ(tw::test::Run("truncate -s 32M " + Quote(other)).exitCode, 0);
  ASSERT_EQ(tw::test::Run("printf 'label: dos\\n2048,,7\\n' | sfdisk -q " + Quote(other)).exitCode, 0);
  const std::string before = Sha(other);
  {
    EditDisk disk(other);
    CKTableEditor editor(disk.Device());
    std::string why;
    EXPECT_FALSE(editor.RestorePartitionInfo(bkp, why));
    EXPECT_NE(why.find("another size"), std::string::npos) << why;
  }
  EXPECT_EQ(Sha(other), before);
}

}  // namespace

namespace {

using namespace tw::test;

// A wiped master boot record (no 0xAA55) does not stop a recovery: the disk gets the
// standard boot code, a fresh signature and a table holding the recovered partition.
TEST(TableEditorWiped, FreshMasterBootRecordFirst) {
  if (!HaveTools({"sfdisk", "mkfs.fat", "mcopy", "fls"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("disk.img");
  MakeLogicalsDisk(img);
  // Clears sector 0 alone; the volumes and the extended boot records stay on the disk.
  WriteImageSector(img, 0, tSector{});
  EditDisk disk(img);
  CKTableEditor editor(disk.Device());
  const u8 status = editor.RecoverPartition(2048, 20480, fsFAT16, 0, true, false, kNoLetter);
  ASSERT_EQ(status, kEditDone);
  // The device is still open here, so the editor's writes must already have reached the image
  // file.
  const tSector mbr = ReadImageSector(img, 0);
  ByteView v(mbr.data(), mbr.size());
  EXPECT_TRUE(HasBootSignature(v));
  EXPECT_NE(DiskSignature(v), 0u);
  EXPECT_EQ(0, std::memcmp(mbr.data(), BootTemplate(eBootTemplate::MbrProgram).data(), 440));
  EXPECT_EQ(ReadEntry(v, 0).start, 2048u);
  // The old extended partition is not searched for or put back: slot 0 has the recovered partition
  // and slot 1 stays empty.
  EXPECT_TRUE(EntryIsZero(v, 1));
  ExpectFile(img, 2048);
}

}  // namespace

namespace {

using namespace tw::test;

TEST(TableEditorEdges, AlignmentTestOnAnEmptyDisk) {
  if (!HaveTools({"sfdisk"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("empty.img");
  ASSERT_EQ(tw::test::Run("truncate -s 600M " + Quote(img) + " && echo 'label: dos' | sfdisk -q " + Quote(img)).exitCode,
            0);
  EditDisk disk(img);
  CKTableEditor editor(disk.Device());
  editor.SetDryRun(true);
  // Start 63 is on a track, but the end 1,000,063 is not on a cylinder (16,065 sectors).
  EXPECT_EQ(editor.RecoverPartition(63, 1000000, fsFAT32, 0, false, false, kNoLetter), kEditNotAligned);
  // The same range passes once the alignment test is skipped, which shows that nothing else stood
  // in its way.
  EXPECT_EQ(editor.RecoverPartition(63, 1000000, fsFAT32, 0, true, false, kNoLetter), kEditDone);
  ASSERT_EQ(editor.Writes().size(), 1u);
  // The dry run left the image alone, so the entry is read from the bytes of the planned write.
  const sTableEntry e = ReadEntry(ByteView(editor.Writes()[0].bytes.data(), kSectorBytes), 0);
  EXPECT_EQ(e.type, 0x0C);  // FAT32 in the master boot record
  EXPECT_EQ(e.start, 63u);
  EXPECT_EQ(e.count, 1000000u);
}

// On an empty disk the one gap starts a track in; a found drive starting before that
// (an old layout) is still entered, a plain range is not.
TEST(TableEditorEdges, FoundDriveBeforeTheFirstTrackOfAnEmptyDisk) {
  if (!HaveTools({"sfdisk"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("empty.img");
  ASSERT_EQ(tw::test::Run("truncate -s 16M " + Quote(img) + " && echo 'label: dos' | sfdisk -q " + Quote(img)).exitCode,
            0);
  EditDisk disk(img);
  CKTableEditor editor(disk.Device());
  editor.SetDryRun(true);
  // The gap begins at 63, one track in, and 32 lies before it, so a range given by numbers alone
  // counts as outside.
  EXPECT_EQ(editor.RecoverPartition(32, 8000, fsFAT16, 0, true, false, kNoLetter), kEditOverlaps);
  // The same range and type, but as a partition that was found on the disk; this is what lets
  // RecoverFound accept a start before the gap.
  CKPartition found(disk.Device(), 0, 32, 8000, fsFAT16, 0x06, CKPartition::FoundTag{});
  EXPECT_EQ(editor.RecoverFound(found, kNoLetter), kEditDone);
  ASSERT_EQ(editor.Writes().size(), 1u);
  EXPECT_EQ(ReadEntry(ByteView(editor.Writes()[0].bytes.data(), kSectorBytes), 0).start, 32u);
}

TEST(TableEditorEdges, BackupOfAnNtfsPartitionListsItsCopy) {
  if (!HaveTools({"sfdisk", "mkntfs"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("ntfs.img"), part = dir.file("part.img");
  // The volume is made in a file of its own, 512000000 / 512 = 1,000,000 sectors, and copied in 1
  // MiB from the start, which is sector 2048. The options of mkntfs tell it the same start and
  // geometry.
  ASSERT_EQ(tw::test::Run("truncate -s 600M " + Quote(img) + " && printf 'label: dos\\n2048,1000000,7\\n' | sfdisk -q " +
                          Quote(img) + " && truncate -s 512000000 " + Quote(part) + " && mkntfs -q -Q -F -p 2048 -H 255 "
                          "-S 63 " + Quote(part) + " >/dev/null 2>&1 && dd if=" + Quote(part) + " of=" + Quote(img) +
                          " bs=1M seek=1 conv=notrunc,sparse status=none")
                .exitCode,
            0);
  EditDisk disk(img);
  CKTableEditor editor(disk.Device());
  std::vector<u64> sectors;
  std::string why;
  ASSERT_TRUE(editor.ListBackupSectors(sectors, why)) << why;
  // NTFS keeps a copy of its boot sector in the partition's last sector, 2048 + 1000000 - 1 =
  // 1002047.
  EXPECT_EQ(sectors, (std::vector<u64>{0, 2048, 1002047}));
}

class TableEditorMore : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools({"sfdisk", "mkfs.fat", "mcopy", "fls"})) GTEST_SKIP() << "missing tools";
    img_ = dir_.file("disk.img");
    MakeLogicalsDisk(img_);
  }
  TempDir dir_;
  std::string img_;
};

TEST_F(TableEditorMore, SetPartitionTypeInBothTables) {
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    EXPECT_EQ(editor.SetPartitionType(2048, fsFAT16, 0x0E), kEditDone);
    // Type byte 0 derives the type from the file system, so NTFS gives 7. This entry is in an
    // extended boot record, the one before it in the master boot record.
    EXPECT_EQ(editor.SetPartitionType(118784, fsNTFS, 0), kEditDone);
    EXPECT_EQ(editor.SetPartitionType(24576, fsFAT16, 0x05), kEditNotAligned);  // would become a link
    // 30000 lies inside the logical that starts at 24576, but a partition is looked up by its
    // exact start.
    EXPECT_EQ(editor.SetPartitionType(30000, fsFAT16, 0), kEditNoEntry);
  }
  const std::string dump = Dump(img_);
  EXPECT_NE(dump.find(Line(2048, 20480, "e, bootable")), std::string::npos) << dump;
  EXPECT_NE(dump.find(Line(118784, 16384, "7")), std::string::npos) << dump;
  ExpectHealthy(img_);
}

TEST_F(TableEditorMore, DeleteExtendedNeedsForceWhileItHoldsVolumes) {
  EditDisk disk(img_);
  CKTableEditor editor(disk.Device());
  // Without force the call must stop before its first write, which the empty list confirms.
  EXPECT_EQ(editor.DeleteExtended(false), kEditOverlaps);
  EXPECT_EQ(editor.Writes().size(), 0u);
  EXPECT_EQ(editor.DeleteExtended(true), kEditDone);
  const std::string dump = Dump(img_);
  EXPECT_EQ(dump.find("type=5"), std::string::npos) << dump;
  // The primary keeps its entry and its active flag; the extended partition goes together with its
  // logicals.
  EXPECT_NE(dump.find(Line(2048, 20480, "6, bootable")), std::string::npos) << dump;
}

TEST_F(TableEditorMore, ResizeExtendedKeepsTheLogicals) {
  {
    EditDisk disk(img_);
    CKTableEditor editor(disk.Device());
    // 22528 + 20000 ends at 42528, before the logicals at 43008 and 118784.
    EXPECT_EQ(editor.ResizeExtended(22528, 20000, true), kEditBadExtended);   // logicals outside it
    // The primary reaches up to 22528, so a start of 20000 would cut into it.
    EXPECT_EQ(editor.ResizeExtended(20000, 176608, true), kEditBadExtended);  // over the primary
    // The new end is 142528, behind the last logical's end at 135168. The start stays at 22528,
    // and it has to for the links to remain valid, because they count from it.
    EXPECT_EQ(editor.ResizeExtended(22528, 120000, true), kEditDone);         // shrink the free tail
  }
  const std::string dump = Dump(img_);
  EXPECT_NE(dump.find(Line(22528, 120000, "f")), std::string::npos) << dump;
  for (u64 start : {24576, 43008, 118784}) ExpectFile(img_, start);
  ExpectHealthy(img_);
}

}  // namespace

namespace {

using namespace tw::test;

// A dynamic disk written by Windows: the backup holds the private header (sector 6) and
// the whole database it names (start and size big-endian at bytes 299 and 307).
TEST(TableEditorDynamic, BackupHoldsThePrivateHeaderAndTheDatabase) {
  const std::string archive = SourceDir() + "/../shared/fixtures/windows-dynamic-disks-2008r2.tar.xz";
  const std::string source = archive;
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "no dynamic-disk fixture";
  TempDir dir;
  // The archive holds large images; --occurrence=1 lets tar stop after the first match.
  ASSERT_EQ(tw::test::Run("tar --occurrence=1 -xJf " + Quote(source) + " -C " + Quote(dir.path().string()) +
                          " ldm-2008r2-mirrored-1.img")
                .exitCode,
            0);
  const std::string img = dir.file("ldm-2008r2-mirrored-1.img");
  EditDisk disk(img);
  // If the image were not taken for a dynamic disk, the list below would describe an ordinary
  // table and the sector checks would mean nothing.
  ASSERT_TRUE(disk.Device().IsDynamic());
  CKTableEditor editor(disk.Device());
  std::vector<u64> sectors;
  std::string why;
  ASSERT_TRUE(editor.ListBackupSectors(sectors, why)) << why;
  // At least sector 0, the private header and the 2048 sectors (1 MiB) of the database.
  ASSERT_GE(sectors.size(), 2u + 2048u);
  EXPECT_EQ(sectors[0], 0u);
  EXPECT_EQ(sectors[1], 6u);
  // The database comes last in the list and without gaps, from 100352 to 102399.
  for (u64 k = 0; k < 2048; ++k) ASSERT_EQ(sectors[sectors.size() - 2048 + k], 100352 + k);
  const std::string bkp = dir.file("dyn.bkp");
  ASSERT_TRUE(editor.BackupPartitionInfo(bkp, why)) << why;
  EXPECT_EQ(std::filesystem::file_size(bkp), 164 + sectors.size() * 520);
  // Table edits refuse a dynamic disk: it has no partition table to change.
  EXPECT_NE(editor.RecoverPartition(2048, 1000, fsFAT16, 0, true, false, kNoLetter), kEditDone);
}

}  // namespace

namespace {

using namespace tw::test;

// Until GUID tables are edited, a GUID disk is refused whole: its protective entry is
// never taken for a partition to delete or retype.
// A recovery on a GUID disk plans the sectors of both copies that change, each where the
// standard puts it (the copy header in the last sector, its array right before it), and
// refuses a range that a partition covers.
TEST(TableEditorGpt, RecoveryPlansBothCopiesInTheirPlaces) {
  if (!HaveTools({"sgdisk"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("gpt.img");
  ASSERT_EQ(tw::test::Run("truncate -s 16M " + Quote(img) + " && sgdisk -o -n 1:2048:10000 -t 1:0700 " + Quote(img) +
                          " >/dev/null")
                .exitCode,
            0);
  const u64 total = 16 * 2048;
  const std::string before = Sha(img);
  EditDisk disk(img);
  CKTableEditor editor(disk.Device());
  editor.SetDryRun(true);
  // The existing partition covers 2048 to 12047, so 4096 is inside it. The refusal adds nothing to
  // the plan checked below.
  EXPECT_EQ(editor.RecoverPartition(4096, 1000, fsFAT16, 0, true, false, kNoLetter), kEditOverlaps);
  ASSERT_EQ(editor.RecoverPartition(20000, 1000, fsFAT16, 0, true, false, kNoLetter), kEditDone);
  std::vector<u64> sectors;
  std::vector<eSectorKind> kinds;
  for (const sPlannedWrite &w : editor.Writes()) {
    sectors.push_back(w.sector);
    kinds.push_back(w.kind);
  }
  // On 32768 sectors this is 32735, 32767, 2 and 1: the copy is finished before the main table is
  // touched, and the entries come before their header both times. An entry takes 128 bytes, so the
  // second one shares the first sector of each array, and the other 31 do not change.
  EXPECT_EQ(sectors, (std::vector<u64>{total - 33, total - 1, 2, 1}));
  EXPECT_EQ(kinds, (std::vector<eSectorKind>{eSectorKind::gptEntriesCopy, eSectorKind::gptHeaderCopy,
                                             eSectorKind::gptEntries, eSectorKind::gptHeader}));
  EXPECT_EQ(Sha(img), before);
}

// What only an MBR has (types, the active flag, a cleared table) is refused on a GUID
// disk, and its protective record is no partition to delete; nothing is written.
TEST(TableEditorGpt, MbrOnlyEditsAreRefusedOnAGuidDisk) {
  if (!HaveTools({"sgdisk"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("gpt.img");
  ASSERT_EQ(tw::test::Run("truncate -s 16M " + Quote(img) + " && sgdisk -o -n 1:2048:10000 -t 1:0700 " + Quote(img) +
                          " >/dev/null")
                .exitCode,
            0);
  const std::string before = Sha(img);
  {
    EditDisk disk(img);
    CKTableEditor editor(disk.Device());
    // The protective entry starts at sector 1, so this would delete it if it were taken for a
    // partition.
    EXPECT_EQ(editor.DeletePartition(1), kEditNoEntry);
    EXPECT_EQ(editor.SetPartitionType(2048, fsFAT16, 0), kEditNotSupported);
    EXPECT_EQ(editor.SetActive(2048), kEditNotSupported);
    EXPECT_EQ(editor.DeleteExtended(true), kEditNotSupported);
    EXPECT_EQ(editor.RecoverPartition(20000, 1000, fsExtended, 0, true, false, kNoLetter), kEditNotSupported);
    EXPECT_EQ(editor.FixMbr(false, true, false, 0), kEditNotSupported);
    // This editor is not in a dry run, so a missing refusal would change the image and show in the
    // hash as well.
    EXPECT_TRUE(editor.Writes().empty());
  }
  EXPECT_EQ(Sha(img), before);
  // sgdisk checks both copies of the table; grep counts the one line that reports no problems.
  EXPECT_EQ(tw::test::Run("sgdisk -v " + Quote(img) + " | grep -c 'No problems found'").out, "1\n");
}

}  // namespace

namespace {

using namespace tw::test;

// The window's Recover with "create extended partition first": the container, then the
// partition as a logical one inside it.
TEST(DeviceEditing, RecoverInsideANewContainerThroughTheDeviceSlot) {
  if (!HaveTools({"sfdisk", "mkfs.fat", "mcopy", "fls"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("bare.img");
  // Prepares a lost FAT16 volume at 40960 that holds P40960.TXT, so the result can be proved by
  // reading the file.
  ASSERT_EQ(tw::test::Run("truncate -s 64M " + Quote(img) + " && printf 'label: dos\\n2048,20480,6\\n' | sfdisk -q " +
                          Quote(img) + " && mkfs.fat -F 16 -s 1 --offset 40960 -n P40960 " + Quote(img) +
                          " 8192 >/dev/null 2>&1 && echo x > " + Quote(dir.file("x")) + " && mcopy -i " + Quote(img) +
                          "@@20971520 " + Quote(dir.file("x")) + " ::/P40960.TXT")
                .exitCode,
            0);
  {
    EditDisk disk(img);
    sRecoverOptions options;
    options.createExtended = true;
    options.extendedStart = 38912;
    // 64 MiB are 131072 sectors, so the container runs from 38912 to the end of the disk.
    options.extendedSectors = 131072 - 38912;
    options.active = true;  // a logical partition cannot be active: the recovery still stands
    // One call does both steps, the container first, since the logical's record needs a place
    // inside it.
    EXPECT_EQ(EditRecoverPartition(disk.Device(), {}, 40960, 16384, fsFAT16, options), kEditDone);
  }
  const std::string dump = Dump(img);
  EXPECT_NE(dump.find(Line(38912, 131072 - 38912, "f")), std::string::npos) << dump;
  EXPECT_NE(dump.find(Line(40960, 16384, "6")), std::string::npos) << dump;
  ExpectHealthy(img);
  ExpectFile(img, 40960);
}

}  // namespace
