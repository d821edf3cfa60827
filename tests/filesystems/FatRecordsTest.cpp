// Drive records (the scan-results form) and the boot sector a FAT drive builds for its
// volume.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKRecordStream.h"
#include "tests/filesystems/FatTestSupport.h"

using namespace tw::test;

namespace {

// Saves an enumerated FAT drive to a record stream, loads it into a second drive over the same
// bytes and expects the same tree; then damages or cuts the record and expects Load to refuse it.
// Shape reduces a listing to path, folder and deleted flags, because the entry pointers in
// ListedEntry differ between two drives. The last test goes the other way, from a mounted drive
// back to a boot sector, which is parsed, written into the image and given to fsck.fat.
std::map<std::string, std::pair<bool, bool>> Shape(CKDrive &drive) {
  std::map<std::string, std::pair<bool, bool>> out;
  for (const auto &[path, e] : ListDrive(drive)) out[path] = {e.folder, e.deleted};
  return out;
}

TEST(FatRecords, SavedDriveLoadsIntoTheSameTreeAndReadsOn) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir dir;
  const auto bytes = ReadBytes(MakeFatVolume(dir, "fat32"));
  MemoryFat saved = MemoryFat::FromBytes(bytes);
  saved.drive->Open(cmDeleted);
  const auto before = Shape(*saved.drive);
  CKMemoryRecordStream record;
  ASSERT_TRUE(saved.drive->Save(record));

  MemoryFat loaded = MemoryFat::FromBytes(bytes);
  CKMemoryRecordStream in(record.Bytes());
  ASSERT_TRUE(loaded.drive->Load(in));
  // Load has to consume the whole record; a position short of the end would mean that Save and
  // Load disagree on the layout.
  EXPECT_EQ(in.Position(), record.Bytes().size());
  EXPECT_EQ(loaded.drive->EntryCount(), saved.drive->EntryCount());
  EXPECT_EQ(loaded.drive->ContentsMode(), cmDeleted);
  EXPECT_EQ(Shape(*loaded.drive), before);
  const auto listed = ListDrive(*loaded.drive);
  EXPECT_EQ(ReadEntry(*listed.at("HELLO.TXT").entry), ReadEntry(*ListDrive(*saved.drive).at("HELLO.TXT").entry));
}

TEST(FatRecords, ARecordThatDisagreesWithItselfIsRejected) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TempDir dir;
  const auto bytes = ReadBytes(MakeFatVolume(dir, "fat16"));
  MemoryFat saved = MemoryFat::FromBytes(bytes);
  saved.drive->Open(cmDeleted);
  // Called for its side effect: the recursive enumeration fills the drive's tree, so the record
  // holds entries below the root for the damage cases to hit.
  ListDrive(*saved.drive);
  CKMemoryRecordStream record;
  ASSERT_TRUE(saved.drive->Save(record));
  const std::vector<uint8_t> good = record.Bytes();
  // Base part 139 bytes, the FAT part 1029, the entry count 4; then entry records. The
  // second entry record starts after the root's; its parent index sits 9 bytes before
  // its end (parent, first child, sector, slot).
  const size_t entries = 139 + 1029 + 4;
  // Walks one entry record: 40 fixed bytes, two names with a 16-bit length and two bytes per unit,
  // then a 29-byte tail. Names of 5 and 0 units give 40 + 2 + 10 + 2 + 0 + 29 = 83 bytes.
  auto recordLength = [&](size_t at) {
    size_t p = at + 8 + 24 + 8;
    const uint16_t longLen = Get16(good, p);
    p += 2 + 2 * size_t(longLen);
    const uint16_t shortLen = Get16(good, p);
    p += 2 + 2 * size_t(shortLen);
    return p + 4 * 6 + 5 - at;
  };
  const size_t second = entries + recordLength(entries);
  const size_t secondEnd = second + recordLength(second);
  // One value is overwritten per case in an otherwise good record. Counted back from the record's
  // end, the parent index starts at 13 and the first child at 9. The second record is entry 1, so
  // a parent of 1 points at itself.
  struct Damage {
    const char *what;
    size_t at;
    uint32_t value;
  } damages[] = {
      {"parent index out of range", secondEnd - 13, 0x7FFFFFFF},
      {"parent is itself", secondEnd - 13, 1},
      {"first child past the end", secondEnd - 9, 0x7FFFFFF0},
      {"entry count larger than the record", 139 + 1029, 0x00FFFFFF},
      {"active copy 7", 137, 7},
  };
  for (const Damage &d : damages) {
    std::vector<uint8_t> bad = good;
    // The active copy is patched as a single byte; Put32 would also change the three bytes after
    // it.
    if (d.at == 137) bad[d.at] = uint8_t(d.value);
    else Put32(bad, d.at, d.value);
    MemoryFat loaded = MemoryFat::FromBytes(bytes);
    CKMemoryRecordStream in(bad);
    EXPECT_FALSE(loaded.drive->Load(in)) << d.what;
    // A refused record must leave the drive as usable as a new one: just the root, and still a
    // folder.
    EXPECT_EQ(loaded.drive->EntryCount(), 1u) << d.what;
    EXPECT_TRUE(loaded.drive->EntryAt(0)->IsFolder()) << d.what;
  }
  // Cut short anywhere: rejected, never half-loaded.
  for (size_t cut : {size_t(10), size_t(500), entries + 3, good.size() - 1}) {
    // The cuts fall in different parts: 10 in the base part, 500 in the FAT part, entries + 3 =
    // 1175 just inside the first entry record, and the last one byte short of complete.
    MemoryFat loaded = MemoryFat::FromBytes(bytes);
    CKMemoryRecordStream in(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
    EXPECT_FALSE(loaded.drive->Load(in)) << cut;
    EXPECT_EQ(loaded.drive->EntryCount(), 1u);
  }
}

TEST(FatBootSector, BuiltSectorDescribesTheSameVolume) {
  TW_REQUIRE_TOOLS("mkfs.fat", "mcopy", "fsck.fat");
  for (const char *kind : {"fat12", "fat16", "fat32"}) {
    TempDir dir;
    const std::string image = MakeFatVolume(dir, kind);
    auto bytes = ReadBytes(image);
    MemoryFat fat = MemoryFat::FromBytes(bytes);
    u8 sector[512];
    // A start value no kind expects, so BuildBootSector has to set the number itself: 6 for FAT32,
    // 0 where there is no second boot sector.
    u64 copy = 99;
    ASSERT_TRUE(fat.drive->BuildBootSector(sector, copy)) << kind;
    EXPECT_EQ(copy, std::string(kind) == "fat32" ? 6u : 0u);
    sBootInfo original, rebuilt;
    ParseBootSector(ByteView(bytes.data(), 512), original);
    ParseBootSector(ByteView(sector, 512), rebuilt);
    EXPECT_TRUE(original.SameParameters(rebuilt) || original.mediaClass != rebuilt.mediaClass) << kind;
    EXPECT_EQ(rebuilt.Label().ToUtf8(), fat.drive->GetLabel().ToUtf8()) << kind;
    std::memcpy(bytes.data(), sector, 512);
    // On FAT32 the copy in sector 6, at byte 3072, is replaced as well, since fsck.fat compares
    // the two boot sectors.
    if (copy) std::memcpy(bytes.data() + 512 * copy, sector, 512);
    WriteFile(image, bytes);
    const CommandResult r = tw::test::Run("fsck.fat -n " + Quote(image));
    EXPECT_EQ(r.exitCode, 0) << kind << r.out;
  }
}

}  // namespace
