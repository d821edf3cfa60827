// The UDF drive on images made by genisoimage and mkudffs: listings compared with
// 7-Zip's, data with 7-Zip's extraction (or the files put in), and the damage a disc
// suffers: lost anchors and sequences, deleted and unlinked identifiers, loops.
#include <gtest/gtest.h>

#include <filesystem>

#include "kernel/core/CKNotifier.h"
#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/udf/UdfRecognition.h"
#include "kernel/filesystems/udf/UdfTag.h"
#include "tests/filesystems/udf/UdfImages.h"

using namespace tw::test;

namespace {

// Declares images in the scope of the test and leaves the test when there are none. Use it once
// per test, before the first use of images, and end it with a semicolon, which the macro leaves to
// its user.
#define REQUIRE_UDF_IMAGES()                                       \
  const UdfImages &images = GetUdfImages();                        \
  if (!images.ok) GTEST_SKIP() << images.skipReason


// image is a pointer to a member because the table of cases is built when the tests are
// registered; the path is looked up only when a test runs. name becomes part of the test's name,
// so it may hold only letters, digits and underscores.
struct ImageCase {
  const char *name;
  std::string UdfImages::*image;
  uint32_t bytesPerSector;
  const char *label;
};

class UdfImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(UdfImage, ListsAsSevenZipAndReadsItsBytes) {
  REQUIRE_UDF_IMAGES();
  TW_REQUIRE_TOOLS("7zz");
  const ImageCase &c = GetParam();
  const std::string image = images.*c.image;
  // The same disc is tried with both sector sizes. Its blocks are 2048 bytes, so with 512-byte
  // sectors one block covers four of them, and block and sector numbers no longer agree.
  UdfOnBytes u(ReadFile(image), c.bytesPerSector);
  ASSERT_EQ(u.drive->FileSystem(), fsUDF);
  EXPECT_EQ(u.drive->GetLabel().ToUtf8(), c.label);
  ASSERT_EQ(u.drive->Open(cmLive), 0);
  const std::map<std::string, uint64_t> tree = WalkTree(u.drive->EntryAt(0));
  const std::map<std::string, SevenZipItem> oracle = SevenZipListing(image);
  std::map<std::string, uint64_t> expected;
  for (const auto &[path, item] : oracle) expected[path] = item.folder ? 0 : item.size;
  EXPECT_EQ(tree, expected);

  TempDir out;
  // With -tudf the image is read as UDF, and not as another format that 7-Zip might recognise in
  // it first.
  ASSERT_EQ(tw::test::Run("7zz x -tudf -y -o" + Quote(out.path().string()) + " " + Quote(image)).exitCode, 0);
  for (const auto &[path, item] : oracle) {
    if (item.folder) continue;
    CKEntry *e = FindPath(*u.drive, path);
    ASSERT_NE(e, nullptr) << path;
    // Starts as a failure, so the check below also catches a read that never sets it.
    uint16_t rc = 1;
    EXPECT_EQ(ReadAll(e, &rc), ReadFile((out.path() / path).string())) << path;
    EXPECT_EQ(rc, 0) << path;
    tVECTOR<u64> starts, lengths;
    EXPECT_TRUE(e->GetExtents(0, starts, lengths)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, UdfImage,
    ::testing::Values(ImageCase{"disc_on_cd_sectors", &UdfImages::disc, 2048, "TwUdfDisc"},
                      ImageCase{"disc_on_disk_sectors", &UdfImages::disc, 512, "TwUdfDisc"},
                      ImageCase{"mkudffs_512", &UdfImages::hd512, 512, "TwUdfDisk"},
                      ImageCase{"mkudffs_2048", &UdfImages::cd2048, 2048, "TwUdfCd"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UdfDrive, NamesTimesAndIdentifiersAcrossBlocks) {
  REQUIRE_UDF_IMAGES();
  UdfOnBytes u(ReadFile(images.disc), 2048);
  ASSERT_EQ(u.drive->FileSystem(), fsUDF);
  // The literal is split after \x9f because the e that follows is a hex digit and would be taken
  // into the escape. The omega is U+03A9, which does not fit in eight bits.
  CKEntry *wide = FindPath(*u.drive, "gr\xc3\xbc\xc3\x9f" "e-\xce\xa9mega.txt");
  ASSERT_NE(wide, nullptr) << "a name with characters beyond Latin-1 (16-bit compression)";
  CKEntry *hello = FindPath(*u.drive, "hello.txt");
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->modified_.NumericText().ToUtf8(), "03/04/2021 05:06:08");
  EXPECT_TRUE(hello->flags_ & kEntryReadOnly);

  // The folder of 80 long names: its identifiers fill several blocks, and some of them
  // straddle a block boundary; all must be read.
  auto *sub = static_cast<CKEntryUDF *>(FindPath(*u.drive, "sub"));
  ASSERT_NE(sub, nullptr);
  std::vector<sUdfIdentifier> ids;
  ASSERT_TRUE(u.drive->Volume().ReadDirectory(sub->Stream(), ids));
  EXPECT_EQ(ids.size(), 83u);  // parent, deeper, big.bin and 80 files
  size_t straddling = 0;
  // An identifier reaches up to the byte before the next one. With offsets 2000 and 2100 the last
  // byte is 2099, in block 1 while the start is in block 0, so it counts; with 2000 and 2048 it
  // ends exactly on the boundary and does not. The last identifier has no successor and is left
  // out.
  for (size_t k = 0; k + 1 < ids.size(); ++k)
    straddling += ids[k].offset / 2048 != (ids[k + 1].offset - 1) / 2048 && ids[k + 1].offset % 2048 != 0;
  EXPECT_GT(straddling, 0u);
  EXPECT_GT(sub->DirectorySize(), 2048u);
  EXPECT_EQ(sub->size_, 0u);
  // The 83 identifiers less the parent, which is not listed, and deeper, which is a folder.
  EXPECT_EQ(sub->CountChildren(false, true), 81u);
}

TEST(UdfDrive, DescriptorCrcIsTheEcmaOne) {
  const char *check = "123456789";
  // 0x31C3 is the known check value of the CRC with polynomial 0x1021 that starts from 0. The
  // variant starting from 0xFFFF gives 0x29B1, so a wrong start value is caught as well.
  EXPECT_EQ(UdfCrc16(ByteView(reinterpret_cast<const uint8_t *>(check), 9)), 0x31C3);
}

// The four flags say which blocks are spoiled. copy is the descriptor sequence the drive should
// have mounted from, 1 for the main and 2 for the reserve; it is compared only where mounts is
// true, so the 0 in the other cases is never looked at.
struct DamageCase {
  const char *name;
  bool anchor256, anchorLast, mainSequence, reserveSequence;
  bool mounts;
  uint8_t copy;
};

class UdfDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(UdfDamage, MountsFromWhatIsLeft) {
  REQUIRE_UDF_IMAGES();
  const DamageCase &c = GetParam();
  std::vector<uint8_t> bytes = ReadFile(images.disc);
  const size_t block = 2048, blocks = bytes.size() / block;
  // The anchor at block 256 holds the extents of both sequences, each a length followed by a
  // location: main at 16 and 20, reserve at 24 and 28. They are read before anything is changed.
  const uint32_t mainAt = U32At(bytes, 256 * block + 20), reserveAt = U32At(bytes, 256 * block + 28);
  // Flips bits in the body of the descriptor without resealing it, so its CRC no longer matches.
  // For a sequence only its first block is hit. A second call on the same block would undo the
  // first.
  auto spoil = [&](size_t b) { bytes[b * block + 100] ^= 0x5A; };
  if (c.mainSequence) spoil(mainAt);
  if (c.reserveSequence) spoil(reserveAt);
  if (c.anchor256) spoil(256);
  if (c.anchorLast) spoil(blocks - 1);
  UdfOnBytes u(std::move(bytes), 2048);
  if (!c.mounts) {
    EXPECT_EQ(u.drive->FileSystem(), fsUnknown);
    return;
  }
  ASSERT_EQ(u.drive->FileSystem(), fsUDF);
  EXPECT_EQ(u.drive->ActiveCopy(), c.copy);
  EXPECT_EQ(u.drive->GetLabel().ToUtf8(), "TwUdfDisc");
  EXPECT_NE(FindPath(*u.drive, "sub/deeper/leaf.txt"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UdfDamage,
    ::testing::Values(DamageCase{"anchor_256_lost", true, false, false, false, true, 1},
                      DamageCase{"both_anchors_lost", true, true, false, false, false, 0},
                      DamageCase{"main_sequence_lost", false, false, true, false, true, 2},
                      DamageCase{"both_sequences_lost", false, false, true, true, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UdfDrive, DeletedIdentifierIsListedWhileItsFileEntryHolds) {
  REQUIRE_UDF_IMAGES();
  // The same edit is made twice. Resealed, the identifier is a proper deleted one; not resealed,
  // it is merely damaged and must not be listed at all.
  for (bool reseal : {true, false}) {
    std::vector<uint8_t> bytes = ReadFile(images.disc);
    const size_t at = FindIdentifier(bytes, "hello.txt");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 18] |= 4;  // deleted
    if (reseal) ResealDescriptor(bytes, at);
    UdfOnBytes u(std::move(bytes), 2048);
    ASSERT_EQ(u.drive->Open(cmLive), 0);
    CKEntry *hello = FindPath(*u.drive, "hello.txt");
    if (!reseal) {
      // The identifier no longer passes its CRC: it is not believed.
      EXPECT_EQ(hello, nullptr);
      continue;
    }
    ASSERT_NE(hello, nullptr);
    EXPECT_TRUE(hello->IsDeleted());
    // The file entry and the data blocks were not touched, so the content must still read in full.
    const std::vector<uint8_t> data = ReadAll(hello);
    EXPECT_EQ(std::string(data.begin(), data.end()), "Hello UDF\n");
  }
}

TEST(UdfDrive, FullScanPutsUnlinkedEntriesInLostAndFound) {
  REQUIRE_UDF_IMAGES();
  {
    UdfOnBytes clean(ReadFile(images.disc), 2048);
    EXPECT_EQ(clean.drive->Open(cmScanned), 0);
    EXPECT_EQ(FindPath(*clean.drive, "! Lost & Found !"), nullptr) << "nothing is unlinked on a clean disc";
    EXPECT_NE(FindPath(*clean.drive, "sub/deeper/leaf.txt"), nullptr);
  }
  // The root's identifier of "sub" now points at a block that holds no file entry: the
  // folder and everything below it are unreachable.
  std::vector<uint8_t> bytes = ReadFile(images.disc);
  const size_t at = FindIdentifier(bytes, "sub");
  ASSERT_NE(at, std::string::npos);
  // The location in the identifier's pointer to its file entry. It is kept because the scan must
  // find the folder at this block and name it after the number.
  const uint32_t subBlock = U32At(bytes, at + 24);
  PutU32(bytes, at + 24, 0);
  ResealDescriptor(bytes, at);
  UdfOnBytes u(std::move(bytes), 2048);
  ASSERT_EQ(u.drive->FileSystem(), fsUDF);
  // Checked before the scan, to show that the live tree alone cannot reach the folder any more.
  EXPECT_EQ(FindPath(*u.drive, "sub"), nullptr);
  EXPECT_NE(FindPath(*u.drive, "hello.txt"), nullptr) << "the rest of the folder is still listed";

  ASSERT_EQ(u.drive->Open(cmScanned), 0);
  CKEntry *lost = FindPath(*u.drive, "! Lost & Found !");
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->flags_ & kEntryAttributeMask, 0x900010u);
  EXPECT_EQ(lost->GetShortName().ToUtf8(), "LOST_FND.!!!");
  char name[32];
  // Eight hex digits with leading zeros: block 300 gives Unknown_0000012C.XXX.
  std::snprintf(name, sizeof name, "Unknown_%08X.XXX", subBlock);
  CKEntry *found = FindPath(*u.drive, std::string("! Lost & Found !/") + name);
  ASSERT_NE(found, nullptr) << name;
  EXPECT_TRUE(found->IsFolder());
  EXPECT_EQ(found->flags_ & 0x900000u, 0x900000u);
  EXPECT_EQ(found->GetId(), subBlock);
  // Dropping the 8 characters of "Unknown_" leaves the short name, such as 0000012C.XXX.
  EXPECT_EQ(found->GetShortName().ToUtf8(), std::string(name).substr(8));
  // Its identifiers name what was found below it.
  CKEntry *big = FindPath(*u.drive, std::string("! Lost & Found !/") + name + "/big.bin");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(ReadAll(big), ReadFile(images.dir + "/src/sub/big.bin"));
  EXPECT_NE(FindPath(*u.drive, std::string("! Lost & Found !/") + name + "/deeper/leaf.txt"), nullptr);
  EXPECT_EQ(found->CountChildren(false, true), 81u);
  EXPECT_NE(FindPath(*u.drive, "hello.txt"), nullptr);

  // The scanned tree survives the drive record.
  CKMemoryRecordStream record;
  ASSERT_TRUE(u.drive->Save(record));
  // A second drive over the same bytes that is never scanned, so the lost folder found in it below
  // can only come from the record.
  UdfOnBytes again(u.bytes, 2048);
  CKMemoryRecordStream in(record.Bytes());
  ASSERT_TRUE(again.drive->Load(in));
  EXPECT_EQ(again.drive->EntryCount(), u.drive->EntryCount());
  CKEntry *loaded = FindPath(*again.drive, std::string("! Lost & Found !/") + name + "/big.bin");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(ReadAll(loaded), ReadFile(images.dir + "/src/sub/big.bin"));
}

TEST(UdfDrive, DirectoryLoopIsListedOnce) {
  REQUIRE_UDF_IMAGES();
  std::vector<uint8_t> bytes = ReadFile(images.disc);
  const size_t subAt = FindIdentifier(bytes, "sub"), deeperAt = FindIdentifier(bytes, "deeper");
  ASSERT_NE(subAt, std::string::npos);
  ASSERT_NE(deeperAt, std::string::npos);
  // sub/deeper now names sub itself.
  PutU32(bytes, deeperAt + 24, U32At(bytes, subAt + 24));
  ResealDescriptor(bytes, deeperAt);
  UdfOnBytes u(std::move(bytes), 2048);
  u64 count = 0;
  bool stop = false;
  ASSERT_TRUE(u.drive->EntryAt(0)->Enumerate(&stop, true, &count, nullptr, nullptr, nullptr, nullptr, nullptr));
  // A loose bound, so the test does not hang on the exact number of names on the disc. Each
  // further round through the loop would add the 80 long names again and pass 200 by the third.
  EXPECT_LT(count, 200u);
  CKEntry *loop = FindPath(*u.drive, "sub/deeper");
  ASSERT_NE(loop, nullptr);
  // The first argument chooses between folders and files, so the sum covers both kinds.
  EXPECT_EQ(loop->CountChildren(true, true) + loop->CountChildren(false, true), 0u);
  EXPECT_TRUE(loop->Validity() & kValidFolderUnreadable);
  // The full scan still ends, and finds the folder entry no one points to any more.
  EXPECT_EQ(u.drive->Open(cmScanned), 0);
}

TEST(UdfDrive, ExtentTypesAndContinuedDescriptors) {
  REQUIRE_UDF_IMAGES();
  const std::vector<uint8_t> original = ReadFile(images.disc);
  const std::vector<uint8_t> want = ReadFile(images.dir + "/src/sub/big.bin");
  uint32_t partitionStart = 0;
  {
    UdfOnBytes clean(original, 2048);
    partitionStart = clean.drive->Volume().PartitionStart();
  }
  const size_t block = 2048;
  // The location in an identifier counts blocks from the start of the partition. With a partition
  // at block 300, location 5 gives byte 305 * 2048 = 624640.
  auto entryOf = [&](const std::string &name) {
    return (partitionStart + U32At(original, FindIdentifier(original, name) + 24)) * block;
  };
  const size_t fe = entryOf("big.bin"), spare = entryOf("a_rather_long_file_name_to_fill_blocks_80.txt");
  // The low three bits of the flags give the form of the allocation descriptors. 0 means the short
  // form of 8 bytes, a length and a position, and the edits below are laid out for that form.
  ASSERT_EQ(original[fe + 34] & 7, 0) << "genisoimage records short descriptors";
  // Lengths of the extended attributes and of the allocation descriptors. The attributes start at
  // byte 176 and the descriptors follow them, hence the offset 176 + ea used below; a length of 8
  // means there is one descriptor.
  const uint32_t ea = U32At(original, fe + 168), ad = U32At(original, fe + 172);
  ASSERT_EQ(ad, 8u);
  const uint32_t dataBlock = U32At(original, fe + 176 + ea + 4);
  // The second piece of the file goes to an allocation extent descriptor written over
  // the data block of another file.
  const uint32_t spareBlock = U32At(original, spare + 176 + U32At(original, spare + 168) + 4);
  // Ten whole blocks, since only the last extent of a file may end inside a block. The rest of the
  // data then starts at dataBlock + 10.
  const uint32_t head = 10 * 2048;

  for (uint8_t headType : {0, 1}) {
    std::vector<uint8_t> bytes = original;
    const size_t ads = fe + 176 + ea;
    // The top two bits of a length give the type of the extent: 0 is recorded, 1 allocated but not
    // recorded. The head of 20480 bytes is 0x5000, and with type 1 the field becomes 0x40005000.
    PutU32(bytes, ads, head | (uint32_t(headType) << 30));
    // Type 3 means the extent holds further allocation descriptors instead of file data.
    PutU32(bytes, ads + 8, 2048u | (3u << 30));
    PutU32(bytes, ads + 12, spareBlock);
    PutU32(bytes, fe + 172, 16);
    // The CRC length counts what follows the 16-byte tag. It grows by 8 to take in the second
    // descriptor: with no extended attributes it is 176. It has to be set before resealing,
    // because the checksum of the tag covers it.
    bytes[fe + 10] = uint8_t(176 + ea + 16 - 16);
    bytes[fe + 11] = uint8_t((176 + ea + 16 - 16) >> 8);
    ResealDescriptor(bytes, fe);
    const size_t aed = (partitionStart + size_t(spareBlock)) * block;
    // Clears the data of the other file, so that nothing of it is left behind the one descriptor
    // written here.
    std::fill(bytes.begin() + long(aed), bytes.begin() + long(aed + block), 0);
    bytes[aed] = 2;  // tag 258
    bytes[aed + 1] = 1;
    bytes[aed + 2] = bytes[fe + 2];  // the volume's descriptor version
    // A tag records its own block number within the partition. Then come the length of the
    // descriptors at 20 and, from 24, one short descriptor for the rest of the file.
    PutU32(bytes, aed + 12, spareBlock);
    PutU32(bytes, aed + 20, 8);
    PutU32(bytes, aed + 24, uint32_t(want.size() - head));
    PutU32(bytes, aed + 28, dataBlock + 10);
    // 24 bytes of header and 8 of descriptor, less the 16 of the tag.
    bytes[aed + 10] = 16;
    ResealDescriptor(bytes, aed);

    UdfOnBytes u(std::move(bytes), 2048);
    CKEntry *big = FindPath(*u.drive, "sub/big.bin");
    ASSERT_NE(big, nullptr);
    uint16_t rc = 1;
    std::vector<uint8_t> got = ReadAll(big, &rc);
    EXPECT_EQ(rc, 0);
    std::vector<uint8_t> expected = want;
    // An extent allocated but not recorded reads as zeros.
    if (headType == 1) std::fill(expected.begin(), expected.begin() + head, 0);
    EXPECT_EQ(got, expected) << "head type " << int(headType);
  }
}

// Questions, notices and the scan's texts as the kernel sends them.
class ScanEvents : public NullEvents {
public:
  std::vector<std::string> texts, questions, notices;
  // Given to each question alike; the test sets it before the scan starts.
  u32 answer = kAnswerIgnoreAll;
  void SetTitle(const CKString &t) override { texts.push_back(t.ToUtf8()); }
  void SetDetail(const CKString &t) override { texts.push_back(t.ToUtf8()); }
  void Message(u8 kind, const CKString &t) override {
    if (kind == mkUnreadable) notices.push_back(t.ToUtf8());
  }
  // The expectations run inside the scan, so a question of another kind or with other buttons
  // fails the test that caused it.
  u32 Ask(u8 kind, const CKString &t, u32 answers) override {
    EXPECT_EQ(kind, mkReadError);
    EXPECT_EQ(answers, kAnswerAbort | kAnswerRetry | kAnswerIgnore | kAnswerIgnoreAll);
    questions.push_back(t.ToUtf8());
    return answer;
  }
  // Looks for a part of a text, since a title may go on with words that depend on the drive.
  bool Said(const std::string &part) const {
    for (const std::string &t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST(UdfDrive, ScanAsksOnceAboutBadBlocksAfterIgnoreAll) {
  REQUIRE_UDF_IMAGES();
  for (u32 answer : {kAnswerIgnoreAll, kAnswerAbort}) {
    UdfOnBytes u(ReadFile(images.disc), 2048);
    ASSERT_EQ(u.drive->FileSystem(), fsUDF);
    const UdfVolume &v = u.drive->Volume();
    // One past the last block of the partition. Blocks and sectors are both 2048 bytes here, so
    // the number also serves as a sector number for MarkBad. The cast comes first so that the sum
    // cannot wrap at 32 bits.
    const u64 end = u64(v.PartitionStart()) + v.PartitionLength();
    // Two bad sectors are needed: the first brings up the question, the second shows what the
    // answer did.
    u.sectors->MarkBad(end - 2);
    u.sectors->MarkBad(end - 1);
    ScanEvents events;
    events.answer = answer;
    CKNotifier::Get().Register(&events);
    const u16 result = u.drive->Open(cmScanned);
    // Unregistered before the first assertion, which may leave the test; otherwise the notifier
    // would keep a pointer to a local that is gone.
    CKNotifier::Get().Register(nullptr);
    ASSERT_EQ(events.questions.size(), 1u);
    // rfind with position 0 can match only at the start, so the text has to begin with "Error (".
    EXPECT_EQ(events.questions[0].rfind("Error (", 0), 0u) << events.questions[0];
    EXPECT_NE(events.questions[0].find("reading sector " + std::to_string(end - 2)), std::string::npos)
        << events.questions[0];
    EXPECT_TRUE(events.Said("Drive scan started on"));
    EXPECT_TRUE(events.Said("Searching unlinked items ..."));
    if (answer == kAnswerIgnoreAll) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(events.notices.size(), 1u) << "after Ignore All only a notice";
      EXPECT_TRUE(events.Said("Analyzing found information ..."));
    } else {
      EXPECT_EQ(result & 1, 1) << "Abort ends the scan as stopped";
      EXPECT_TRUE(events.notices.empty());
    }
    // Whether the scan was ended or went on past the bad blocks, the files that can be reached
    // normally must still be there.
    EXPECT_NE(FindPath(*u.drive, "sub/big.bin"), nullptr);
  }
}

// A recognition sequence written descriptor by descriptor from byte 32768.
std::vector<uint8_t> Sequence(const std::vector<std::pair<std::string, uint8_t>> &descriptors) {
  // Holds 64 blocks of 2048 bytes, of which the first 16 stay empty, so at most 48 descriptors
  // fit. The blocks after the last one are zeros.
  std::vector<uint8_t> image(64 * 2048, 0);
  size_t at = 32768;
  for (const auto &[id, type] : descriptors) {
    image[at] = type;
    // Copies five bytes with no terminator, so an id must have at least five characters.
    std::memcpy(&image[at + 1], id.data(), 5);
    image[at + 6] = id == "BEA01v2" ? 2 : 1;
    at += 2048;
  }
  return image;
}

TEST(UdfRecognition, SequenceOrderAndCompanions) {
  struct Case {
    std::vector<std::pair<std::string, uint8_t>> descriptors;
    bool udf;
  } cases[] = {
      {{{"BEA01", 0}, {"NSR02", 0}, {"TEA01", 0}}, true},
      {{{"BEA01", 0}, {"NSR03", 0}, {"TEA01", 0}}, true},
      {{{"CD001", 1}, {"CD001", 255}, {"BEA01", 0}, {"NSR02", 0}, {"TEA01", 0}}, true},  // bridge disc
      {{{"BEA01", 0}, {"BOOT2", 0}, {"NSR03", 0}, {"CDW02", 0}, {"TEA01", 0}}, true},
      {{{"BEA01", 0}, {"TEA01", 0}}, false},
      {{{"NSR02", 0}, {"BEA01", 0}, {"TEA01", 0}}, false},
      {{{"BEA01", 0}, {"NSR02", 0}, {"TEA01", 0}, {"XYZ01", 0}}, false},
      {{{"BEA01", 0}, {"NSR02", 1}, {"TEA01", 0}}, false},
      {{{"CD001", 1}, {"CD001", 255}}, false},
  };
  // The refused sequences each break one rule: no NSR descriptor, an NSR before BEA01, an unknown
  // identifier after the end, a wrong type byte, or only CD001 descriptors.
  for (const Case &c : cases) {
    std::vector<uint8_t> image = Sequence(c.descriptors);
    // The descriptors stand 2048 bytes apart whatever the sector size, so the first is at sector
    // 16 on 2048-byte sectors and at sector 64 on 512-byte ones. Both readings must give the same
    // verdict.
    for (uint32_t bps : {512u, 2048u}) {
      CKMemorySectors sectors(image.data(), image.size(), bps);
      std::string text;
      for (const auto &d : c.descriptors) text += d.first + "/" + std::to_string(d.second) + " ";
      EXPECT_EQ(HasUdfRecognitionSequence(sectors), c.udf) << text << bps;
    }
  }
}

}  // namespace
