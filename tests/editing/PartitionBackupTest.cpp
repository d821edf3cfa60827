/*
 * Checks the backup file format from encoding to disk: byte layout, parsing, the checksum, the
 * rules for which sectors a file may hold, the fit to a target disk and the replacing write. Most
 * cases start from one small sample file, encode it, change one thing and expect a specific
 * problem code. The samples come in two kinds: one holds patterned bytes for the format cases, the
 * other a consistent partition layout for the record check, which follows the tables inside the
 * records.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kernel/editing/PartitionBackup.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

sBackupFile SampleFile() {
  sBackupFile f;
  sBackupTarget disk{"QEMU HARDDISK 2.5+ QM00001", 512, 63, 1000000};
  sDateTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 20;
  t.hour = 6;
  t.minute = 30;
  t.second = 5;
  f.header = BackupHeaderFor(disk, t);
  for (u64 s : {u64(0), u64(2048), u64(1002047)}) {
    sBackupRecord r;
    r.sector = s;
    // The pattern starts at the sector number modulo 256, so sectors 0 and 2048 begin with 0 and
    // 1002047 begins with 63.
    for (size_t i = 0; i < kSectorBytes; ++i) r.bytes[i] = u8(s + i);
    f.records.push_back(r);
  }
  // 1002047 would lie outside the disk of 1,000,000 sectors, so the record is renumbered to the
  // disk's last sector. Its bytes keep the pattern made from the old number.
  f.records[2].sector = 999999;
  return f;
}

// Pins the offsets that other readers of the format depend on. The header takes 164 bytes and a
// record 520, a 64-bit sector number followed by 512 data bytes, so three records give 164 + 1560
// = 1724 bytes.
TEST(PartitionBackup, LayoutIsHeaderThenRecords) {
  const sBackupFile f = SampleFile();
  const std::vector<u8> bytes = EncodeBackup(f);
  ASSERT_EQ(bytes.size(), 164u + 3 * 520);
  ByteView v(bytes.data(), bytes.size());
  EXPECT_EQ(v.U32Or(0), 0x24081957u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes.data() + 4)), "QEMU HARDDISK 2.5+ QM00001");
  // The identity has 26 characters and starts at offset 4, so zeros must run from 30 up to the tag
  // at 124.
  for (size_t i = 4 + 26; i < 124; ++i) EXPECT_EQ(bytes[i], 0) << "identity byte " << i;  // no stale memory
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes.data() + 124), 4), "TWCK");
  EXPECT_EQ(v.U16Or(132), 2026);
  EXPECT_EQ(v.U8Or(134), 12);
  EXPECT_EQ(v.U8Or(138), 5);
  EXPECT_EQ(v.U8Or(139), 0);
  EXPECT_EQ(v.U16Or(140), 1970);  // the second time is always the epoch
  EXPECT_EQ(v.U8Or(142), 1);
  EXPECT_EQ(v.U8Or(143), 1);
  EXPECT_EQ(v.U32Or(148), 512u);
  EXPECT_EQ(v.U32Or(152), 63u);
  EXPECT_EQ(v.U64Or(156), 1000000u);
  EXPECT_EQ(v.U64Or(164), 0u);
  EXPECT_EQ(v.U64Or(164 + 520), 2048u);
  // The data of the second record follows its 8-byte sector number; 2048 cut to a byte is 0.
  EXPECT_EQ(bytes[164 + 520 + 8], u8(2048));
}

TEST(PartitionBackup, RoundTrip) {
  const sBackupFile f = SampleFile();
  const std::vector<u8> bytes = EncodeBackup(f);
  sBackupFile back;
  ASSERT_EQ(ParseBackup(ByteView(bytes.data(), bytes.size()), back), eBackupProblem::kNone);
  EXPECT_EQ(back.header.identity, f.header.identity);
  EXPECT_EQ(back.header.created, f.header.created);
  EXPECT_EQ(back.header.totalSectors, f.header.totalSectors);
  ASSERT_EQ(back.records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.records[i].sector, f.records[i].sector);
    EXPECT_EQ(back.records[i].bytes, f.records[i].bytes);
  }
  // Encoding the parsed file again must give the same bytes, which also covers header fields not
  // compared one by one.
  EXPECT_EQ(EncodeBackup(back), bytes);
}

// The identity field spans offsets 4 to 131 and its tail carries the tag. A name of 300 characters
// is therefore cut to 119, its terminating zero lands at 123 and the tag can start at 124.
TEST(PartitionBackup, LongIdentityIsCutToLeaveRoomForTheChecksum) {
  sBackupTarget disk{std::string(300, 'M'), 512, 63, 100};
  sBackupFile f;
  f.header = BackupHeaderFor(disk, sDateTime());
  // One empty record is needed because a file without records is refused.
  f.records.resize(1);
  const std::vector<u8> bytes = EncodeBackup(f);
  EXPECT_EQ(bytes[4 + 118], 'M');
  EXPECT_EQ(bytes[4 + 119], 0);
  sBackupFile back;
  ASSERT_EQ(ParseBackup(ByteView(bytes.data(), bytes.size()), back), eBackupProblem::kNone);
  EXPECT_TRUE(back.checksummed);
  EXPECT_EQ(back.header.identity.size(), 119u);
  // The match still holds against the full 300-character name, so the comparison has to allow for
  // the cut.
  EXPECT_TRUE(BackupIdentityMatches(back, disk));
}

// A file of another writer: no tag in the identity's unused bytes, identity up to 127.
std::vector<u8> WithoutChecksum(std::vector<u8> bytes, const std::string &identity = "") {
  // Clears the whole 128-byte identity field, tag included. The copy after it does not check the
  // length: 127 characters fill offsets 4 to 130 and leave the terminating zero.
  std::fill(bytes.begin() + 4, bytes.begin() + 132, 0);
  std::copy(identity.begin(), identity.end(), bytes.begin() + 4);
  return bytes;
}

// Flips one byte per round at a pseudo-random place, in the header or in a record. The seed is
// fixed and unsigned arithmetic wraps, so a failing round comes back on the next run.
TEST(PartitionBackup, AChangedByteNeverReachesARestore) {
  const sBackupFile original = SampleFile();
  const std::vector<u8> good = EncodeBackup(original);
  u32 seed = 12345;
  for (int round = 0; round < 200; ++round) {
    seed = seed * 1103515245u + 12345u;
    std::vector<u8> bad = good;
    const size_t at = (seed >> 8) % bad.size();
    // The mask runs from 1 to 255 and is never 0, so the byte really changes.
    bad[at] ^= u8(1 + (seed >> 24) % 255);
    sBackupFile f;
    const eBackupProblem p = ParseBackup(ByteView(bad.data(), bad.size()), f);
    if (p == eBackupProblem::kNone) {
      // Only a change to the tag itself can pass: the file then reads as one without a
      // checksum, its sectors intact, and goes through the stricter record check.
      EXPECT_FALSE(f.checksummed) << "byte " << at;
      EXPECT_TRUE(at >= 124 && at < 128) << "byte " << at;
      ASSERT_EQ(f.records.size(), original.records.size());
      for (size_t i = 0; i < f.records.size(); ++i) EXPECT_EQ(f.records[i].bytes, original.records[i].bytes);
    }
  }
}

TEST(PartitionBackup, FilesWithoutChecksumStillLoad) {
  // With 127 characters the name runs over the place of the tag, and the file has to be read as
  // one without a checksum rather than as a damaged one.
  const std::vector<u8> bytes = WithoutChecksum(EncodeBackup(SampleFile()), std::string(127, 'Q'));
  sBackupFile f;
  ASSERT_EQ(ParseBackup(ByteView(bytes.data(), bytes.size()), f), eBackupProblem::kNone);
  EXPECT_FALSE(f.checksummed);
  EXPECT_EQ(f.header.identity, std::string(127, 'Q'));
}

// A master boot record with a FAT32 primary at 2048 and an extended partition at 100000
// whose first extended boot record holds a logical at +2048.
sBackupFile PartitioningFile() {
  sBackupFile f;
  f.header = BackupHeaderFor({"disk", 512, 63, 1000000}, sDateTime());
  auto record = [](u64 sector) {
    sBackupRecord r;
    r.sector = sector;
    r.bytes[510] = 0x55;
    r.bytes[511] = 0xAA;
    return r;
  };
  // Fills slot i of the four 16-byte table entries that begin at 446. For slot 1 the type goes to
  // 466, the start to 470 and the count to 474.
  auto entry = [](sBackupRecord &r, int i, u8 type, u32 start, u32 count) {
    ByteWriter w(r.bytes.data(), r.bytes.size());
    w.U8(446 + 16 * i + 4, type);
    w.U32(446 + 16 * i + 8, start);
    w.U32(446 + 16 * i + 12, count);
  };
  sBackupRecord mbr = record(0);
  entry(mbr, 0, 0x0C, 2048, 90000);
  entry(mbr, 1, 0x0F, 100000, 200000);
  sBackupRecord ebr = record(100000);
  entry(ebr, 0, 0x07, 2048, 50000);
  // Lists what the two tables lead to: the FAT32 boot sector and its copy six sectors on, the
  // extended boot record, the logical's boot sector at 100000 + 2048 and its last sector at 102048
  // + 50000 - 1 = 152047.
  f.records = {mbr, record(2048), record(2054), ebr, record(102048), record(152047)};
  return f;
}

TEST(PartitionBackup, RecordsMustBePartitioningSectors) {
  const sBackupFile good = PartitioningFile();
  EXPECT_EQ(CheckBackupRecords(good), eBackupProblem::kNone);

  sBackupFile same = good;
  same.records.push_back(good.records[1]);  // a genuine backup may list a sector twice
  EXPECT_EQ(CheckBackupRecords(same), eBackupProblem::kNone);

  // Each case renumbers one record and leaves its bytes alone, so the tables in the file no longer
  // lead to it.
  struct Case {
    const char *what;
    size_t record;
    u64 sector;
    eBackupProblem problem;
  } cases[] = {
      {"a sector inside the FAT", 1, 2050, eBackupProblem::kSectorForeign},
      {"a sector the chain does not link", 3, 100063, eBackupProblem::kSectorForeign},
      {"the logical's boot sector moved", 4, 102049, eBackupProblem::kSectorForeign},
  };
  for (const Case &c : cases) {
    sBackupFile bad = good;
    bad.records[c.record].sector = c.sector;
    // Marks the file as one without a checksum, so that the record check has to catch the moved
    // sector.
    bad.checksummed = false;
    EXPECT_EQ(CheckBackupRecords(bad), c.problem) << c.what;
  }
  sBackupFile twice = good;
  sBackupRecord other = good.records[1];
  // Two records for sector 2048 now disagree, so there is no single content to restore; the
  // identical repeat above was accepted.
  other.bytes[3] ^= 0xFF;
  twice.records.push_back(other);
  EXPECT_EQ(CheckBackupRecords(twice), eBackupProblem::kSectorRepeated);
}

TEST(PartitionBackup, DamagedFilesAreRefusedWhole) {
  const std::vector<u8> good = EncodeBackup(SampleFile());
  struct Case {
    const char *what;
    std::vector<u8> bytes;
    eBackupProblem problem;
  };
  std::vector<u8> badMagic = good;
  badMagic[0] ^= 1;
  std::vector<u8> cut(good.begin(), good.end() - 1);
  std::vector<u8> padded = good;
  padded.push_back(0);
  std::vector<u8> headerOnly(good.begin(), good.begin() + 164);
  std::vector<Case> cases = {
      {"empty", {}, eBackupProblem::kTooShort},
      {"half a header", std::vector<u8>(good.begin(), good.begin() + 100), eBackupProblem::kTooShort},
      {"wrong magic", badMagic, eBackupProblem::kBadMagic},
      {"last record cut short", cut, eBackupProblem::kBadLength},
      {"one byte too many", padded, eBackupProblem::kBadLength},
      {"no records", headerOnly, eBackupProblem::kNoRecords},
  };
  for (const Case &c : cases) {
    sBackupFile f;
    EXPECT_EQ(ParseBackup(ByteView(c.bytes.data(), c.bytes.size()), f), c.problem) << c.what;
    // A refused file must leave no records behind, not even the whole ones that came before the
    // cut.
    EXPECT_TRUE(f.records.empty()) << c.what;
  }
}

// The fit looks at sector size, track length, disk size and sector range. The name is a separate
// question: the rows called "x" fit, though the file names another disk.
TEST(PartitionBackup, FitsOnlyTheSameDisk) {
  const sBackupFile f = SampleFile();  // 63 sectors per track, 1,000,000 sectors
  // The file was made with 63 sectors per track. A target reporting more is accepted, one
  // reporting 32 is not.
  struct Case {
    const char *what;
    sBackupTarget target;
    eBackupProblem problem;
  } cases[] = {
      {"same disk", {"x", 512, 63, 1000000}, eBackupProblem::kNone},
      {"device reports 64 or more", {"x", 512, 64, 1000000}, eBackupProblem::kNone},
      {"device reports 255", {"x", 512, 255, 1000000}, eBackupProblem::kNone},
      {"device reports 32", {"x", 512, 32, 1000000}, eBackupProblem::kGeometry},
      {"4K sectors", {"x", 4096, 63, 1000000}, eBackupProblem::kSectorSize},
      {"bigger disk", {"x", 512, 63, 2000000}, eBackupProblem::kTotalSectors},
  };
  for (const Case &c : cases) EXPECT_EQ(CheckBackupFits(f, c.target), c.problem) << c.what;

  sBackupFile outside = f;
  outside.records[1].sector = 1000000;  // one past the end
  EXPECT_EQ(CheckBackupFits(outside, {"x", 512, 63, 1000000}), eBackupProblem::kSectorOutside);
  EXPECT_FALSE(BackupIdentityMatches(f, {"another disk", 512, 63, 1000000}));
}

TEST(PartitionBackup, ReplacingWriteLeavesNoTemporaryAndKeepsOldFileOnFailure) {
  TempDir dir;
  const std::string path = dir.file("PARTINFO1.BKP");
  const std::vector<u8> first = EncodeBackup(SampleFile());
  ASSERT_EQ(WriteFileReplacing(path, first), 0);
  std::vector<u8> read;
  ASSERT_EQ(ReadWholeFile(path, kBackupMaxFileBytes, read), 0);
  EXPECT_EQ(read, first);
  // A header and the first record form a shorter file, so bytes left over from the longer one
  // would show.
  std::vector<u8> second(first.begin(), first.begin() + 164 + 520);
  ASSERT_EQ(WriteFileReplacing(path, second), 0);
  EXPECT_EQ(ReadFile(path), second);
  size_t files = 0;
  // Counts regular files by adding the bool; a temporary left behind would make it two.
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  // A folder that cannot be written to: the old file stays as it was.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  // Root ignores the folder's permission bits, so the write would succeed there and the check is
  // left out.
  if (::geteuid() != 0) {
    EXPECT_NE(WriteFileReplacing(path, first), 0);
  }
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(ReadFile(path), second);
  EXPECT_EQ(ReadWholeFile(dir.file("missing.bkp"), kBackupMaxFileBytes, read), kErrFileNotFound);
  EXPECT_EQ(ReadWholeFile(path, 100, read), kErrInvalidData);  // larger than allowed
}

}  // namespace

// Backup files report system errors with the numbers every other file operation of the
// kernel reports (one errno table): a folder that is a plain file, a folder that is
// missing, a name that is too long.
TEST(PartitionBackup, FileErrorsAreTheKernelsErrorNumbers) {
  TempDir dir;
  WriteFile(dir.file("plain"), {1});
  const std::vector<u8> bytes = EncodeBackup(SampleFile());
  // The expected number holds for writing and for reading alike. The last name has 304 characters,
  // above the 255 bytes that Linux file systems commonly allow.
  struct Case {
    std::string path;
    u16 error;
  } const cases[] = {
      {dir.file("plain") + "/PARTINFO1.BKP", kErrPathNotFound},
      {dir.file("missing") + "/PARTINFO1.BKP", kErrFileNotFound},
      {dir.file(std::string(300, 'n') + ".BKP"), kErrFilenameTooLong},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(WriteFileReplacing(c.path, bytes), c.error) << c.path;
    std::vector<u8> read;
    EXPECT_EQ(ReadWholeFile(c.path, kBackupMaxFileBytes, read), c.error) << c.path;
  }
}
