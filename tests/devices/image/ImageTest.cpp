// Disk images in the kernel: creation from a device with failing sectors, stopping,
// the description file's edge cases, packed headers, chunk names and the read-only
// image device.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/CKTextDoc.h"
#include "kernel/core/KMessageTable.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/DeviceHooks.h"
#include "kernel/devices/image/CKDeviceImage.h"
#include "kernel/devices/image/CKImage.h"
#include "kernel/devices/image/ImageCreator.h"
#include "kernel/devices/image/ImageFormat.h"
#include "tests/devices/DeviceTestKit.h"
#include "tests/support/TestSupport.h"

namespace {

using tw::test::FakeSectorSource;
using tw::test::MakeDisk;
using tw::test::ReadFile;
using tw::test::RecordingEvents;
using tw::test::ScopedEvents;
using tw::test::TempDir;
using tw::test::WriteFile;

// The fixed seed gives the same bytes on each run, so a failure can be repeated, and tests with
// different seeds get different data.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  for (auto &b : out) b = uint8_t(gen());
  // No partition table: the device reads nothing of its own from the bytes.
  if (n >= 512) out[510] = out[511] = 0;
  return out;
}

// Answers like RecordingEvents and also records file-name prompts, details and stop
// polls; `stopAfter` progress reports ask to stop.
class ImageEvents : public RecordingEvents {
public:
  // Prompts are stored as UTF-8 text, so a test can compare both their number and their wording.
  std::vector<std::string> fileNamePrompts;
  std::vector<std::string> details;
  std::vector<std::string> fileNameAnswers;  // given in turn, then empty
  // A negative value never asks to stop, 0 stops at the first poll, and 2 lets two polls pass and
  // stops from the third on.
  int stopAfterPolls = -1;
  // Hands out the prepared answers from the front, one for each prompt. Once they run out the
  // answer is an empty name, which stands for a user who gives no file.
  void AskFileName(CKString &out, u8, const CKString &prompt, const CKString &) override {
    fileNamePrompts.push_back(prompt.ToUtf8());
    out = fileNameAnswers.empty() ? CKString() : CKString::FromUtf8(fileNameAnswers.front());
    if (!fileNameAnswers.empty()) fileNameAnswers.erase(fileNameAnswers.begin());
  }
  void SetDetail(const CKString &text) override { details.push_back(text.ToUtf8()); }
  // Polls are counted only while stopAfterPolls is 0 or more, because the first half of the
  // condition ends the test early.
  int IsStopRequested() override { return stopAfterPolls >= 0 && polls_++ >= stopAfterPolls; }
  // Counts the messages of kind mkUnreadable alone, so other messages do not disturb the number of
  // bad runs.
  size_t BadRunMessages() const {
    size_t n = 0;
    for (const auto &m : messages) n += m.kind == mkUnreadable;
    return n;
  }

private:
  int polls_ = 0;
};

// Every stop poll sees a new second, so a stop request is noticed at once.
class SteppingClock {
public:
  // The clock moves on by 2 at each reading: 2, 4, 6 and so on. Code that polls at most once a
  // second therefore finds the time for a poll has come whenever it looks.
  SteppingClock() {
    CKNotifier::Get().SetClock([this] { return now_ += 2; });
  }
  // The lambda holds a pointer to this object, so it has to be taken out before the object is
  // gone.
  ~SteppingClock() { CKNotifier::Get().SetClock({}); }

private:
  i64 now_ = 0;
};

// Joins chunks 1 to the given number in order, so that a split image can be compared with its
// source in one step. Chunk numbers start at 1, as in the file names.
std::vector<uint8_t> Concatenate(const std::string &target, u32 chunks) {
  std::vector<uint8_t> all;
  for (u32 n = 1; n <= chunks; ++n) {
    auto part = ReadFile(target + ChunkSuffix(n).ToUtf8());
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The sector run keeps its defaults, which take in the whole device. With chunkBytes left at 0 the
// tests here find all data in the one file ".001".
sImageParams Params(const std::string &target, u32 options = kImageKeep, u64 chunkBytes = 0) {
  sImageParams p;
  p.fileName = CKString::FromUtf8(target);
  p.options = options;
  p.chunkBytes = chunkBytes;
  return p;
}

// The four bad sectors fall into two blocks of 63: 100 to 102 into block 63-125, and 1500 into
// block 1449-1511, as 23 * 63 = 1449. This is why two runs or two questions are expected and not
// four.
TEST(ImageCreate, UnreadableSectorsAreStoredAsZerosAndEachBadRunIsReportedOnce) {
  const u64 total = 9000;  // more than one large read
  const std::vector<uint8_t> data = RandomBytes(total * 512, 1);
  // The result is a set of flags, so an aborted run reports both the stop and the unreadable
  // sectors. The description of an aborted image stays only with kImageKeep.
  const struct {
    u32 answer;
    u32 options;
    u8 result;
    bool description;
    size_t badRuns;
  } cases[] = {
      {kAnswerIgnoreAll, kImageKeep, kImageUnreadable, true, 2},
      {kAnswerIgnore, kImageKeep, kImageUnreadable, true, 0},  // asked for each bad block instead
      {kAnswerAbort, kImageKeep, kImageStopped | kImageUnreadable, true, 0},
      {kAnswerAbort, 0, kImageStopped | kImageUnreadable, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << c.answer << " options " << c.options);
    TempDir dir;
    auto source = std::make_unique<FakeSectorSource>(data);
    source->bad = {100, 101, 102, 1500};
    // The device takes over the source below; this pointer keeps the list of transfers within
    // reach while the device lives.
    FakeSectorSource *raw = source.get();
    auto device = MakeDisk(std::move(source), total);
    ImageEvents events;
    events.answer = c.answer;
    ScopedEvents scoped(&events);
    const std::string target = dir.file("disk.txt");
    EXPECT_EQ(CreateDeviceImage(*device, Params(target, c.options)), c.result);
    EXPECT_EQ(std::filesystem::exists(target), c.description);
    EXPECT_EQ(events.BadRunMessages(), c.badRuns);
    // An aborted image ends early, so the comparison with the full data does not apply to it.
    if (c.answer == kAnswerAbort) continue;
    // The readable sectors of a failing block still arrive; only the bad ones are 0.
    std::vector<uint8_t> expected = data;
    // Only the four bad sectors are cleared in the expected data. The other 60 sectors of block
    // 63-125 must hold their real content, which needs a second, finer read after the block has
    // failed.
    for (u64 s : raw->bad) std::fill_n(expected.begin() + s * 512, 512, 0);
    EXPECT_EQ(ReadFile(target + ".001"), expected);
    if (c.answer == kAnswerIgnoreAll) {
      // One question, then runs of whole blocks (63 sectors): 63-125 and 1449-1511.
      EXPECT_EQ(events.questions.size(), 1u);
      EXPECT_TRUE(events.SaidSomething("from 63 to 125"));
      EXPECT_TRUE(events.SaidSomething("from 1449 to 1511"));
    } else {
      // One question for each of the two blocks with bad sectors, since this answer holds for a
      // single block only.
      EXPECT_EQ(events.questions.size(), 2u);
    }
    // Clean runs are read in large pieces, not one block or 255 sectors at a time.
    u32 largest = 0;
    // 2048 sectors of 512 bytes are 1 MiB. Bad sectors may slow down the blocks around them but
    // not the rest of the copy.
    for (const auto &t : raw->transfers) largest = std::max(largest, t.second);
    EXPECT_GE(largest, 2048u);
  }
}

// A stopped image has to remain usable: its description opens, the stored part reads back, and the
// first sector after it ends in an error instead of invented data.
TEST(ImageCreate, StopWithKeepLeavesAnImageThatEndsWhereItStopped) {
  const u64 total = 20000;
  const std::vector<uint8_t> data = RandomBytes(total * 512, 2);
  TempDir dir;
  auto device = MakeDisk(std::make_unique<FakeSectorSource>(data), total);
  const std::string target = dir.file("stopped.txt");
  ImageEvents events;
  // Stops at the very first poll. The device has 20000 sectors so that some are still left to copy
  // by then.
  events.stopAfterPolls = 0;
  {
    // The inner scope ends the stepping clock and these events before the image is opened again
    // with a receiver of its own.
    SteppingClock clock;
    ScopedEvents scoped(&events);
    EXPECT_EQ(CreateDeviceImage(*device, Params(target)), kImageStopped);
  }
  const auto stored = ReadFile(target + ".001");
  ASSERT_FALSE(stored.empty());
  // Something was stored, but not everything, and the next check shows that it is an unbroken
  // beginning of the source.
  ASSERT_LT(stored.size(), data.size());
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), data.begin()));
  EXPECT_FALSE(std::filesystem::exists(target + ".002"));

  ImageEvents reader;
  ScopedEvents scoped(&reader);
  CKImage image;
  ASSERT_EQ(image.Open(CKString::FromUtf8(target)), 0u);
  // The description gives the size of the whole device, not of the part that was stored, so the
  // total alone does not tell how much can be read.
  EXPECT_EQ(image.TotalSectors(), total);
  std::vector<uint8_t> sector(512, 0xEE);
  // Sectors count from 0: a chunk of 1,048,576 bytes holds 2048 sectors, and the last is 2047.
  const u64 lastStored = stored.size() / 512 - 1;
  EXPECT_EQ(image.ReadSectors(lastStored, 1, sector.data()), 0);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), data.begin() + lastStored * 512));
  // Past the stored data the next chunk is asked for; nobody gives one.
  std::fill(sector.begin(), sector.end(), 0xEE);
  EXPECT_EQ(image.ReadSectors(lastStored + 1, 1, sector.data()), kErrHandleEof);
  EXPECT_EQ(sector, std::vector<uint8_t>(512, 0xEE));  // left as it was
  ASSERT_EQ(reader.fileNamePrompts.size(), 1u);
  EXPECT_EQ(reader.fileNamePrompts[0], "Enter chunk #2 of image:");
  // Only bit 0, set here for the missing chunk, is looked at; the other bits of the result are
  // left open.
  EXPECT_EQ(image.Check() & 1u, 1u);
}

// Suffixes have three digits up to .999 and then grow to four. If they were cut to three digits,
// chunk 1001 would be written over chunk 1.
TEST(ImageCreate, ChunksPastTheNineHundredNinetyNinthNeverTakeAnEarlierName) {
  const u64 total = 1003;
  const std::vector<uint8_t> data = RandomBytes(total * 512, 3);
  TempDir dir;
  // One sector per track: one-sector blocks, one block per 512-byte chunk.
  auto device = MakeDisk(std::make_unique<FakeSectorSource>(data), total, 255, 1);
  const std::string target = dir.file("many.txt");
  ImageEvents events;
  ScopedEvents scoped(&events);
  // A chunk size of 512 bytes makes 1003 chunk files out of 1003 sectors.
  EXPECT_EQ(CreateDeviceImage(*device, Params(target, kImageKeep, 512)), 0);
  // A name used twice would find its own earlier chunk and bring up the question whether to
  // replace it.
  EXPECT_TRUE(events.questions.empty());
  for (const char *suffix : {".001", ".999", ".1000", ".1003"}) EXPECT_TRUE(std::filesystem::exists(target + suffix)) << suffix;
  EXPECT_EQ(Concatenate(target, 1003), data);
  CKImage image;
  ASSERT_EQ(image.Open(CKString::FromUtf8(target)), 0u);
  EXPECT_EQ(image.ChunkCount(), 1003u);
  std::vector<uint8_t> back(total * 512);
  // Each full read goes across 200 chunk files, and the last takes the 3 sectors left over from
  // 1003, so joining chunks within one call is tested too.
  for (u64 s = 0; s < total; s += 200) {
    const u64 n = std::min<u64>(200, total - s);
    ASSERT_EQ(image.ReadSectors(s, n, back.data() + s * 512), 0);
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ(image.Check(), 0u);
}

// Only the answers Yes and Retry lead to a replacement. kAnswerIgnoreAll stops the creation, and
// the old chunk must survive that even without kImageKeep, as it is not part of the new image.
TEST(ImageCreate, AnExistingChunkIsReplacedOnlyWhenTheUserSaysSo) {
  const u64 total = 200;
  const std::vector<uint8_t> data = RandomBytes(total * 512, 4);
  const struct {
    u32 answer;
    u8 result;
    bool replaced;
  } cases[] = {{kAnswerIgnoreAll, kImageStopped, false}, {kAnswerYes, 0, true}, {kAnswerRetry, 0, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    TempDir dir;
    auto device = MakeDisk(std::make_unique<FakeSectorSource>(data), total);
    const std::string target = dir.file("old.txt");
    // 1000 bytes of one value differ from the new chunk in both length and content, so the two
    // cannot be mistaken for each other.
    const std::vector<uint8_t> old(1000, 0x42);
    WriteFile(target + ".001", old);
    ImageEvents events;
    events.answer = c.answer;
    ScopedEvents scoped(&events);
    EXPECT_EQ(CreateDeviceImage(*device, Params(target, 0)), c.result);
    ASSERT_FALSE(events.questions.empty());
    EXPECT_EQ(events.questions[0].text, target + ".001 already exists. Replace it?");
    EXPECT_EQ(ReadFile(target + ".001"), c.replaced ? data : old);
  }
}

// Both refusals must come before the first file is created, which the empty folder shows at the
// end.
TEST(ImageCreate, RunsOutsideTheObjectAndTheReservedFlagAreRefused) {
  auto device = MakeDisk(std::make_unique<FakeSectorSource>(RandomBytes(100 * 512, 5)), 100);
  TempDir dir;
  sImageParams p = Params(dir.file("x.txt"));
  // 50 + 51 = 101, one sector past the end of a device with 100.
  p.firstSector = 50;
  p.sectorCount = 51;
  EXPECT_EQ(CreateDeviceImage(*device, p), kImageRunOutside);
  // The count goes back to 0 so that the run no longer reaches past the end and the flag is the
  // reason for the refusal.
  p.sectorCount = 0;
  p.options = kImageReserved;
  EXPECT_EQ(CreateDeviceImage(*device, p), kImageRefused);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // The parameters still carry the reserved flag, yet the missing record decides the result.
  EXPECT_EQ(CreateDriveImage(nullptr, CKString(u"D"), 10, p), kImageNoRecord);
}

// The image does not remember where its run began on the device: device sector 63 becomes sector 0
// of the image.
TEST(ImageCreate, ARunOfSectorsIsDescribedAsSectorsFromZero) {
  const std::vector<uint8_t> data = RandomBytes(2000 * 512, 6);
  auto device = MakeDisk(std::make_unique<FakeSectorSource>(data), 2000);
  TempDir dir;
  sImageParams p = Params(dir.file("run.txt"), 0);
  p.firstSector = 63;
  p.sectorCount = 1000;
  ASSERT_EQ(CreateDeviceImage(*device, p), 0);
  CKImage image;
  ASSERT_EQ(image.Open(p.fileName), 0u);
  EXPECT_TRUE(image.ImageType().Equals(u"SECTORS"));
  EXPECT_EQ(image.FirstSector(), 0u);
  EXPECT_EQ(image.TotalSectors(), 1000u);
  // The run covers device sectors 63 to 1062, so the slice ends before 1063.
  EXPECT_EQ(ReadFile(dir.file("run.txt.001")), std::vector<uint8_t>(data.begin() + 63 * 512, data.begin() + 1063 * 512));
}

// Check returns 16 when the computed value differs from the stored one, and 0 both when they agree
// and when no value is stored.
TEST(ImageCheck, AChangedByteIsAWrongCheckValueAndZeroMeansNone) {
  const std::vector<uint8_t> data = RandomBytes(500 * 512, 7);
  auto device = MakeDisk(std::make_unique<FakeSectorSource>(data), 500);
  TempDir dir;
  const std::string target = dir.file("c.txt");
  ASSERT_EQ(CreateDeviceImage(*device, Params(target, 0)), 0);
  ImageEvents events;
  ScopedEvents scoped(&events);
  {
    CKImage image;
    ASSERT_EQ(image.Open(CKString::FromUtf8(target)), 0u);
    // Needed for the next line to mean something: with a stored value of 0 the check would pass
    // without comparing.
    EXPECT_NE(image.StoredCheck(), 0u);
    EXPECT_EQ(image.Check(), 0u);
  }
  std::vector<uint8_t> changed = data;
  // Flips a single bit in byte 7 of sector 300 and leaves the length alone, so nothing but the
  // check value can tell the files apart.
  changed[300 * 512 + 7] ^= 1;
  WriteFile(target + ".001", changed);
  {
    CKImage image;
    ASSERT_EQ(image.Open(CKString::FromUtf8(target)), 0u);
    EXPECT_EQ(image.Check(), 16u);
    EXPECT_EQ(events.details.back(), "- invalid check sum");
  }
  // The same data under "0000-0000" has no check value to be wrong.
  std::ifstream in(target);
  // The description is edited as text, so the line ends it was written with stay in the string and
  // count in the offset below.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "[CHECK]" has 7 characters and its line end 2 more, so the value starts at + 9; it is itself 9
  // characters long. The changed chunk is still in place, so a result of 0 below comes from the
  // zero value alone.
  text.replace(text.find("[CHECK]") + 9, 9, "0000-0000");
  // The temporary stream is closed at the end of the statement, so the new text is on disk before
  // the image is opened.
  std::ofstream(target, std::ios::trunc) << text;
  CKImage image;
  ASSERT_EQ(image.Open(CKString::FromUtf8(target)), 0u);
  EXPECT_EQ(image.Check(), 0u);
}

// Description texts handed over as "." + text, with one chunk file of 100 sectors.
TEST(ImageOpen, DescriptionValuesAreCheckedAndDefaulted) {
  TempDir dir;
  const std::string chunk = dir.file("d.001"), second = dir.file("d.002");
  // 100 sectors of 4096 bytes are enough for the cases with either sector size.
  WriteFile(chunk, RandomBytes(100 * 4096, 8));
  WriteFile(second, RandomBytes(4096, 9));
  const std::string files = "[FILES]\r\nFILE1=" + chunk + "\r\n";
  // "6x3" is not read as 6 but gives the default block of 1. Twenty nines are more than 64 bits
  // can hold, yet the image still opens. Without NUMBER_OF_FILES the list ends at the first gap,
  // so FILE4 after FILE2 is dropped; with a count of 3 the missing FILE2 keeps its place.
  // Numbering may also start at FILE0.
  const struct {
    std::string text;
    u32 open;
    u32 bytesPerSector, sectorsPerBlock;
    u32 chunks;
  } cases[] = {
      {"[PARAMS]\r\nNUMBER_OF_SECTORS=100\r\n" + files, 0, 512, 1, 1},
      {"[PARAMS]\r\nBYTES_PER_SECTOR=512\r\nSECTORS_PER_TRACK=255\r\n" + files, 0, 512, 1, 1},
      {"[PARAMS]\r\nBYTES_PER_SECTOR=4096\r\nSECTORS_PER_TRACK=8\r\n" + files, 0, 4096, 8, 1},
      {"[PARAMS]\r\nBYTES_PER_SECTOR=+512\r\nSECTORS_PER_TRACK=6x3\r\n" + files, 0, 512, 1, 1},
      {"[PARAMS]\r\nBYTES_PER_SECTOR=1000\r\n" + files, 2, 0, 0, 0},
      {"[PARAMS]\r\nBYTES_PER_SECTOR=65536\r\n" + files, 2, 0, 0, 0},
      {"[PARAMS]\r\nBYTES_PER_SECTOR=512\r\nNUMBER_OF_SECTORS=99999999999999999999\r\n" + files, 0, 512, 1, 1},
      {"[PARAMS]\r\n[FILES]\r\nFILE0=" + chunk + "\r\nFILE1=" + second + "\r\n", 0, 512, 1, 2},
      {"[PARAMS]\r\n[FILES]\r\nFILE1=" + chunk + "\r\nFILE2=" + second + "\r\nFILE4=" + chunk + "\r\n", 0, 512, 1, 2},
      {"[PARAMS]\r\n[FILES]\r\nNUMBER_OF_FILES=3\r\nFILE1=" + chunk + "\r\nFILE3=" + second + "\r\n", 0, 512, 1, 3},
      {"[PARAMS]\r\nNAME=x\r\n", 2, 0, 0, 0},
      {"[PARAMS]\r\n[FILES]\r\nFILE1=\r\nFILE2=" + chunk + "\r\nNUMBER_OF_FILES=2\r\n", 2, 0, 0, 0},
      {"", 2, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ImageEvents events;
    ScopedEvents scoped(&events);
    CKImage image;
    // The leading dot makes Open take the rest as the description itself instead of a file name.
    ASSERT_EQ(image.Open(CKString::FromUtf8("." + c.text)), c.open);
    EXPECT_EQ(image.HasImage(), c.open == 0);
    // A refused image has no values worth comparing.
    if (c.open != 0) continue;
    EXPECT_EQ(image.BytesPerSector(), c.bytesPerSector);
    EXPECT_EQ(image.SectorsPerBlock(), c.sectorsPerBlock);
    EXPECT_EQ(image.ChunkCount(), c.chunks);
    EXPECT_FALSE(image.IsOpen());  // no description file
  }
}

// The chunk list is read in one pass over FILES; it must name the chunks a lookup of
// each key would: keys in any case and order, the first of a repeated key, "FILE01" no
// name for chunk 1, and escapes decoded.
TEST(ImageOpen, ChunkEntriesReadAsALookupOfEachKeyWould) {
  TempDir dir;
  // Only the first chunk exists. Open succeeds all the same, so the file of a later chunk is not
  // needed until it is read.
  WriteFile(dir.file("a&b.001"), RandomBytes(4096, 12));
  // Each odd line tests one rule: "file2" the letter case, FILE01 the exact number, the second
  // FILE1 the repeated key, and FILE3 under CHECK the end of the section. The escape &#x26; stands
  // for the & in the file name.
  const std::string text = "[PARAMS]\r\nNUMBER_OF_SECTORS=8\r\n[FILES]\r\nfile2=two\r\nFILE01=zero-one\r\n"
                           "FILE1=a&#x26;b.001\r\nFILE1=later\r\n FILE3=indented\r\nFILE3x=no\r\n[CHECK]\r\nFILE3=no\r\n";
  const std::string description = dir.file("d.txt");
  std::ofstream(description, std::ios::trunc | std::ios::binary) << text;
  ImageEvents events;
  ScopedEvents scoped(&events);
  CKImage image;
  ASSERT_EQ(image.Open(CKString::FromUtf8(description)), 0u);
  CKTextDoc doc;
  ASSERT_EQ(doc.Load(CKString::FromUtf8(description)), 0);
  // The indented FILE3, FILE3x and the FILE3 of the other section do not count, so two chunks
  // remain.
  ASSERT_EQ(image.ChunkCount(), 2u);
  EXPECT_EQ(image.ChunkName(0).ToUtf8(), dir.file("a&b.001"));
  EXPECT_EQ(image.ChunkName(1).ToUtf8(), dir.file("two"));
  // The image's names are compared with what the text document returns for the same key. Only base
  // names can match, since the image puts its folder in front. Keys count from 1 and ChunkName
  // from 0.
  for (u32 n : {1u, 2u}) {
    CKString key(u"FILE%d");
    key.FillD(n);
    EXPECT_EQ(PathBaseName(image.ChunkName(n - 1)), doc.GetValue(u"FILES", key, CKTextDoc::kDefaultPattern));
  }
}

// A description may come from another machine, so its chunk names are only followed to regular
// files in its own folder. Names with a foreign folder are tried by their last part.
TEST(ImageOpen, ChunkNamesResolveBesideTheDescriptionAndNameOnlyRegularFiles) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "images");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  const std::vector<uint8_t> data = RandomBytes(64 * 512, 10);
  WriteFile(dir.file("images/p.001"), data);
  // q.001 exists only outside the images folder, so no file beside the description can stand in
  // for it.
  WriteFile(dir.file("elsewhere/q.001"), data);
  // A read from this device never reaches an end, so a size or content check by reading would not
  // finish.
  std::filesystem::create_symlink("/dev/zero", dir.path() / "images" / "zero.001");
  std::filesystem::create_symlink(dir.path() / "elsewhere" / "q.001", dir.path() / "images" / "link.001");
  // The relative target is resolved from the folder of the link, so this one stays inside images.
  std::filesystem::create_symlink("p.001", dir.path() / "images" / "same.001");
  std::filesystem::create_directories(dir.path() / "images" / "folder.001");
  // Opening a pipe for reading normally waits until someone writes, and nobody does here: a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo(dir.file("images/pipe.001").c_str(), 0600), 0);
  const struct {
    std::string entry;
    bool opens;
  } cases[] = {
      {"p.001", true},
      {"C:\\Images\\Backup\\p.001", true},      // made on Windows: found by its name
      {dir.file("elsewhere/p.001"), true},      // written elsewhere: found by its name here
      {"../elsewhere/q.001", false},            // never outside the folder
      {dir.file("elsewhere/q.001"), false},
      {"zero.001", false},                       // never a device node
      {"link.001", false},                       // nor a link that leads out of the folder
      {"same.001", true},                        // a link to a file beside it is followed
      {"folder.001", false},
      {"pipe.001", false},                       // refused without waiting for a writer
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entry);
    // The same description file is written anew for each case, with only the chunk entry changed.
    const std::string description = dir.file("images/p.txt");
    std::ofstream(description, std::ios::trunc) << "[PARAMS]\r\nNUMBER_OF_SECTORS=64\r\n[FILES]\r\nFILE1=" << c.entry
                                                << "\r\n";
    ImageEvents events;
    ScopedEvents scoped(&events);
    CKImage image;
    EXPECT_EQ(image.Open(CKString::FromUtf8(description)), c.opens ? 0u : 2u);
    // The first chunk is asked for once when it cannot be used; nobody answers.
    EXPECT_EQ(events.fileNamePrompts.size(), c.opens ? 0u : 1u);
    if (!c.opens) continue;
    std::vector<uint8_t> back(64 * 512);
    EXPECT_EQ(image.ReadSectors(0, 64, back.data()), 0);
    EXPECT_EQ(back, data);
  }
}

// Chunks of 63 sectors put sectors 0-62 in the first, 63-125 in the second and 189-251 in the
// fourth. Sector 70 therefore needs the removed chunk, and sector 200 lies behind it.
TEST(ImageOpen, AMissingChunkWithNobodyToAskFailsAtOnce) {
  TempDir dir;
  const std::vector<uint8_t> data = RandomBytes(300 * 512, 11);
  auto device = MakeDisk(std::make_unique<FakeSectorSource>(data), 300);
  const std::string target = dir.file("m.txt");
  ASSERT_EQ(CreateDeviceImage(*device, Params(target, 0, 63 * 512)), 0);
  std::filesystem::remove(target + ".002");
  // None of these answers comes with a file name, so each must end in an error and not in an
  // endless round of questions.
  for (u32 answer : {u32(kAnswerOk), u32(kAnswerIgnore), u32(kAnswerChoice6)}) {
    SCOPED_TRACE(answer);
    ImageEvents events;
    events.answer = answer;
    ScopedEvents scoped(&events);
    CKImage image;
    ASSERT_EQ(image.Open(CKString::FromUtf8(target)), 0u);
    std::vector<uint8_t> back(512);
    // Chunks before the gap still read normally.
    EXPECT_EQ(image.ReadSectors(0, 1, back.data()), 0);
    EXPECT_EQ(image.ReadSectors(70, 1, back.data()), kErrHandleEof);
    // Later chunks cannot be placed without the missing one's size.
    EXPECT_EQ(image.ReadSectors(200, 1, back.data()), kErrHandleEof);
    EXPECT_EQ(image.Check() & 1u, 1u);
    // Once given up, a chunk is not asked for again.
    EXPECT_LE(events.questions.size() + events.fileNamePrompts.size(), 2u);
  }
  // A name given when asked is used.
  WriteFile(dir.file("found-again"), std::vector<uint8_t>(data.begin() + 63 * 512, data.begin() + 126 * 512));
  // A new receiver and a new image are needed, since an image that has given up a chunk does not
  // ask for it again.
  ImageEvents events;
  events.answer = kAnswerChoice6;
  events.fileNameAnswers = {dir.file("found-again")};
  ScopedEvents scoped(&events);
  CKImage image;
  ASSERT_EQ(image.Open(CKString::FromUtf8(target)), 0u);
  std::vector<uint8_t> back(512);
  // Sector 70 is sector 7 of the given file, because the second chunk begins at 63.
  EXPECT_EQ(image.ReadSectors(70, 1, back.data()), 0);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 70 * 512));
  // With the size of the second chunk known, the start of the fourth can be worked out and sector
  // 200 is found.
  EXPECT_EQ(image.ReadSectors(200, 1, back.data()), 0);
  EXPECT_EQ(events.fileNamePrompts.at(0), "Enter chunk #2 of image:");
}

// A packed first chunk: header, one index page, then the stored blocks.
std::vector<uint8_t> PackedChunk(u64 total, u16 spb, u32 storedLength, bool rightSum) {
  sPackedImageHeader h;
  h.magic = sPackedImageHeader::kMagic;
  h.letters = 0x4C585751;
  h.version = 512;
  h.headerSize = 64;
  h.bytesPerSector = 512;
  h.sectorsPerBlock = spb;
  h.totalSectors = total;
  h.allocationUnit = 512;
  h.packingKind = sPackedImageHeader::kPackedKindA;
  // 64 bytes of header, 512 of index and 4096 of block data make 4672 bytes in all.
  std::vector<uint8_t> file(64 + 512 + 4096, 0);
  // Each block has an 8-byte index entry of two 32-bit values. 16 sectors in blocks of 4 give four
  // entries, whose first values run from 2 to 5.
  for (u64 b = 0; b < h.BlockCount(); ++b) {
    ByteWriter w(file.data() + 64, 512);
    w.UN(size_t(b) * 8, 4, 2 + b);
    w.UN(size_t(b) * 8 + 4, 4, storedLength);
  }
  // The sum takes in the index page, so the page must be filled first, and the header can be
  // stored only after the sum is set. Adding 1 makes a header that is wrong in nothing but its
  // sum.
  h.headerSum = h.ComputeSum(file.data() + 64, 512) + (rightSum ? 0 : 1);
  h.Store(file.data());
  return file;
}

// A header with a wrong sum is not taken for a packed image; the chunk is then read as plain
// sectors. A stored length of 70000, more than the whole file holds, does not prevent recognition
// but must not be read either.
TEST(ImageOpen, PackedImagesAreRecognisedButNoBlockDecodes) {
  TempDir dir;
  const struct {
    u32 storedLength;
    bool rightSum;
    bool packed;
  } cases[] = {{512, true, true}, {70000, true, true}, {512, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.storedLength << " " << c.rightSum);
    const std::string chunk = dir.file("packed.001");
    WriteFile(chunk, PackedChunk(16, 4, c.storedLength, c.rightSum));
    CKImage image;
    ASSERT_EQ(image.Open(CKString::FromUtf8(".[PARAMS]\r\nNUMBER_OF_SECTORS=9\r\n[FILES]\r\nFILE1=" + chunk + "\r\n")), 0u);
    EXPECT_EQ(image.IsPacked(), c.packed);
    // A packed image takes its total of 16 from the header, a plain one the 9 from the
    // description. The two numbers differ so that the test can tell which was used.
    EXPECT_EQ(image.TotalSectors(), c.packed ? 16u : 9u);
    std::vector<uint8_t> sector(512, 0x11);
    // As plain data the 4672 bytes hold 9 full sectors, so sector 5 can be read.
    EXPECT_EQ(image.ReadSectors(5, 1, sector.data()), c.packed ? kErrCrc : 0);
    if (c.packed) {
      // A block that fails to decode must leave the caller's buffer alone.
      EXPECT_EQ(sector, std::vector<uint8_t>(512, 0x11));
    }
  }
}

// Reads on the device go through to the chunk file, while writes are refused before they reach it.
TEST(ImageDevice, AnImageDeviceIsReadOnly) {
  TempDir dir;
  const std::vector<uint8_t> data = RandomBytes(200 * 512, 12);
  const std::string chunk = dir.file("ro.001");
  WriteFile(chunk, data);
  CKImage image;
  ASSERT_EQ(image.Open(CKString::FromUtf8(".[PARAMS]\r\nNAME=80h\r\nIMAGE_TYPE=DEVICE\r\nSECTORS_PER_TRACK=63\r\n"
                                          "NUMBER_OF_SECTORS=200\r\n[FILES]\r\nFILE1=" + chunk + "\r\n")),
            0u);
  CKDeviceImage *device = image.Device(true);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Type(), dtImage);
  // The device name is made from the NAME value of the description.
  EXPECT_TRUE(device->Name().Equals(u"Image 80h"));
  EXPECT_EQ(device->TotalSectors(), 200u);
  std::vector<uint8_t> sector(512, 0x5A), back(512);
  EXPECT_EQ(device->WriteSectors(10, 1, sector.data()), kErrAccessDenied);
  EXPECT_EQ(device->ReadSectors(10, 1, back.data()), 0);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 10 * 512));
  // The error code alone would not show that nothing was written, so the chunk file is compared as
  // a whole.
  EXPECT_EQ(ReadFile(chunk), data);
  // The last sector reads; one further does not.
  EXPECT_EQ(device->ReadSectors(199, 1, back.data()), 0);
  // 199 + 2 = 201 is past the 200 sectors, and the whole read fails although its first sector
  // exists.
  EXPECT_EQ(device->ReadSectors(199, 2, back.data()), kErrHandleEof);
}

// The image of a dynamic disk (an MBR with one 0x42 entry, made by sfdisk) hands itself
// to the dynamic-disk database between two resets and takes the pieces it is given.
std::vector<std::string> g_dynamicCalls;

TEST(ImageDevice, AnImageOfADynamicDiskTakesItsPiecesFromTheDatabase) {
  TW_REQUIRE_TOOLS("sfdisk");
  TempDir dir;
  const std::string disk = dir.file("dynamic.001");
  WriteFile(disk, std::vector<uint8_t>(4096 * 512, 0));
  // sfdisk reads the type as hexadecimal, so 42 is the partition type 0x42 that marks a dynamic
  // disk.
  ASSERT_EQ(tw::test::Run("echo 'start=63, type=42' | sfdisk -q " + tw::test::Quote(disk)).exitCode, 0);
  CKDeviceHooks &hooks = CKDeviceHooks::Get();
  // The hooks are shared by the whole process, so a copy is kept to put them back.
  const CKDeviceHooks saved = hooks;
  // The list is global and would still hold the calls of an earlier round if the test is repeated
  // in one process.
  g_dynamicCalls.clear();
  hooks.resetDynamicVolumes = [] { g_dynamicCalls.push_back("reset"); };
  hooks.addDynamicDisk = [](CKDevice &, u64 header) { g_dynamicCalls.push_back("disk " + std::to_string(header)); };
  // Stands in for the database and gives the device one piece that starts at sector 2048, a place
  // the partition table does not mention.
  hooks.addDynamicRecords = [](CKDevice &device) {
    g_dynamicCalls.push_back("records");
    device.AddRecord(new CKPartition(device, false, 0, 2048, 1024, fsDynamic, 0));
  };
  CKImage image;
  ASSERT_EQ(image.Open(CKString::FromUtf8(".[PARAMS]\r\nNAME=80h\r\nIMAGE_TYPE=DEVICE\r\nNUMBER_OF_SECTORS=4096\r\n"
                                          "[FILES]\r\nFILE1=" + disk + "\r\n")),
            0u);
  CKDeviceImage *device = image.Device(true);
  // Put back as soon as the device is built, so that a failed check below cannot leave the
  // recording hooks to later tests.
  hooks = saved;
  ASSERT_NE(device, nullptr);
  // The order matters: the reset before clears out other disks, the records can be asked for only
  // once the disk is known, and the reset after leaves nothing of the image behind.
  EXPECT_EQ(g_dynamicCalls, (std::vector<std::string>{"reset", "disk 6", "records", "reset"}));
  // The device may hold other records as well, so the piece is looked for by type and start and
  // not by position.
  bool piece = false;
  for (u32 i = 0; i < device->RecordCount(); ++i)
    piece = piece || (device->Record(i)->FileSystem() == fsDynamic && device->Record(i)->StartSector() == 2048);
  EXPECT_TRUE(piece);
}

}  // namespace
