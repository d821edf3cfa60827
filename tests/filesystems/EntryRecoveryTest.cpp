// Copying one entry out: target names and their duplicates, the questions of a failed
// read, and the raw encrypted-file layout. Entries and their data are small fakes; the
// volumes themselves are covered by the command-line copy tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kernel/core/CKNotifier.h"
#include "kernel/filesystems/CKEntry.h"
#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/recovery/EfsRawFormat.h"
#include "kernel/filesystems/recovery/EntryRecovery.h"
#include "kernel/filesystems/recovery/HostTarget.h"
#include "kernel/filesystems/recovery/SafeName.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using tw::test::TempDir;

namespace {

// A stream of bytes i % 251; reads of the pieces listed in failing fail without
// touching the buffer (the worst a driver may do).
class FakeHandle : public CKHandle {
public:
  // A read fails only when its offset equals a listed value exactly, not when it merely covers it.
  // The values must therefore be offsets at which the copy starts a read.
  FakeHandle(u64 size, std::vector<u64> failing) : size_(size), failing_(std::move(failing)) {}
  u16 Read(u64 offset, u32 count, void *buffer) override {
    for (u64 f : failing_)
      if (f == offset) return kErrCrc;
    auto *p = static_cast<u8 *>(buffer);
    // The period of 251 does not divide a 65536-byte piece: 65536 % 251 is 25, so the second piece
    // starts with 25 where the first starts with 0. A buffer still holding an earlier piece is
    // thus told apart from the right data.
    for (u32 i = 0; i < count; ++i) p[i] = u8((offset + i) % 251);
    return 0;
  }
  u64 HeldBytes() const override { return held_; }
  // All ones lies above the size of any entry here, so a copy runs to full length unless a test
  // sets a smaller value.
  u64 held_ = ~u64(0);

private:
  u64 size_;
  std::vector<u64> failing_;
};

class FakeEntry : public CKEntry {
public:
  FakeEntry(std::u16string name, u64 size) : CKEntry(nullptr, nullptr) {
    SetName(name);
    size_ = size;
    modified_.Set(2009, 7, 14, 10, 20, 31);
    accessed_ = modified_;
  }
  u64 GetId() const override { return 42; }
  bool GetExtents(u32, tVECTOR<u64> &, tVECTOR<u64> &) override { return false; }
  // Each call makes a new handle, which the caller has to delete. failing_ and held_ are copied
  // into it at this moment, so a test must set them before it starts the recovery.
  CKHandle *Open(u32) override {
    auto *h = new FakeHandle(size_, failing_);
    h->held_ = held_;
    return h;
  }
  std::vector<u64> failing_;
  u64 held_ = ~u64(0);
};

// Records every message and question; answers questions with `answer`.
class Recorder : public NullEvents {
public:
  void Message(u8, const CKString &text) override { messages.push_back(text.ToUtf8()); }
  u32 AskOnError(u8, const CKString &text, u32) override {
    questions.push_back(text.ToUtf8());
    return answer;
  }
  std::vector<std::string> messages, questions;
  u32 answer = kAnswerIgnore;
};

// While a test runs, its recorder is the receiver registered with CKNotifier, so what the recovery
// reports or asks lands in events_. gtest builds a new fixture for each test, so the folder, the
// recorded texts and state_ do not carry over.
class EntryRecovery : public ::testing::Test {
protected:
  void SetUp() override {
    // The old receiver must be fetched before Register replaces it. If the assertion below fails,
    // gtest skips the test body but still calls TearDown, so the old receiver comes back either
    // way.
    previous_ = CKNotifier::Get().Registered();
    CKNotifier::Get().Register(&events_);
    ASSERT_EQ(folder_.OpenRoot(dir_.path().string()), 0);
  }
  // events_ dies with the fixture; left registered, it would be a dangling pointer for whatever
  // reports next.
  void TearDown() override { CKNotifier::Get().Register(previous_); }
  // Directory iteration has no fixed order, so the names are sorted to compare as a whole. Nothing
  // is filtered out, which lets a forgotten temporary file show up too.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The content is three bytes long, unlike the 1000-byte entry copied over it, so the size alone
  // tells whether the old file survived. The unnamed stream closes the file at the end of the
  // statement.
  void Touch(const std::string &name) { std::ofstream(dir_.file(name)) << "old"; }

  TempDir dir_;
  CKHostFolder folder_;
  Recorder events_;
  Events *previous_ = nullptr;
  sRecoveryState state_;
};

// With report.doc and report(00001).doc both present, two names are taken and the copy lands in
// report(00002).doc. The number goes before the extension, or at the end when there is none.
TEST_F(EntryRecovery, DuplicatesGetTheNextFreeNumberAndOneNotice) {
  struct Case {
    std::u16string name;
    std::vector<std::string> present;
    std::string expected;
  } cases[] = {
      {u"report.doc", {"report.doc", "report(00001).doc"}, "report(00002).doc"},
      {u"notes", {"notes"}, "notes(00001)"},
      {u"fresh.txt", {}, "fresh.txt"},
  };
  for (const Case &c : cases) {
    for (const auto &e : fs::directory_iterator(dir_.path())) fs::remove(e.path());
    events_.messages.clear();
    for (const std::string &p : c.present) Touch(p);
    FakeEntry entry(c.name, 1000);
    RecoverFileEntry(entry, kAllStreams, folder_, state_);
    // The whole listing is compared, so the check covers the new name, the survival of the old
    // files and the absence of extra ones.
    std::vector<std::string> expected = c.present;
    expected.push_back(c.expected);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
    // One notice is expected per copy, not per taken name: the first case passes over two names
    // and still reports once.
    EXPECT_EQ(events_.messages.size(), c.present.empty() ? 0u : 1u);
    if (!c.present.empty() && !events_.messages.empty()) {
      EXPECT_NE(events_.messages[0].find("already exists. Recovering to"), std::string::npos);
      EXPECT_NE(events_.messages[0].find(c.expected), std::string::npos);
    }
    for (const std::string &p : c.present) EXPECT_EQ(tw::test::ReadFile(dir_.file(p)).size(), 3u) << p;
  }
}

// The size gives three full pieces and a short one of 100 bytes, so the copy has to go on past the
// failed piece and also finish an uneven tail.
TEST_F(EntryRecovery, IgnoredReadErrorLeavesZerosOfFullLengthNeverStaleData) {
  FakeEntry entry(u"damaged.bin", 3 * 65536 + 100);
  entry.failing_ = {65536};  // the second piece
  RecoverFileEntry(entry, kAllStreams, folder_, state_);
  const std::vector<uint8_t> bytes = tw::test::ReadFile(dir_.file("damaged.bin"));
  ASSERT_EQ(bytes.size(), 3u * 65536 + 100);
  for (u64 i = 0; i < bytes.size(); ++i) {
    const u8 want = i >= 65536 && i < 2 * 65536 ? 0 : u8(i % 251);
    // FAIL leaves the test at the first wrong byte; an expectation per byte could print nearly
    // 200,000 failures.
    if (bytes[i] != want) FAIL() << "byte " << i;
  }
  EXPECT_TRUE(state_.result & kRecoveryErrorIgnored);
  ASSERT_EQ(events_.questions.size(), 1u);
  EXPECT_NE(events_.questions[0].find("reading file"), std::string::npos);
  EXPECT_EQ(state_.filesIncomplete, 1u);
  // The zeroed piece counts as done: the total is the full 196708 bytes, and only filesIncomplete
  // tells that some of them were not read.
  EXPECT_EQ(state_.bytesDone, 3u * 65536 + 100);
}

// The first failure comes at the second piece, when one piece has already been read, so the abort
// has to clean up a copy in progress. The same entry is then copied again with its two failing
// pieces and one lasting answer.
TEST_F(EntryRecovery, AbortLeavesNoFileAndIgnoreAllAsksOnce) {
  FakeEntry entry(u"gone.bin", 4 * 65536);
  entry.failing_ = {65536, 2 * 65536};
  events_.answer = kAnswerAbort;
  RecoverFileEntry(entry, kAllStreams, folder_, state_);
  EXPECT_TRUE(Names().empty()) << "an aborted copy leaves nothing, not even its temporary file";
  // Masking with both flags and comparing with both demands that each is set, while other bits in
  // result may have any value.
  EXPECT_EQ(state_.result & (kRecoveryAborted | kRecoveryErrorIgnored), kRecoveryAborted | kRecoveryErrorIgnored);

  // A new state is needed because the first run left its abort and error flags in state_; the
  // lasting answer is kept in the state as ignoreReadErrors.
  sRecoveryState fresh;
  events_.questions.clear();
  events_.answer = kAnswerIgnoreAll;
  RecoverFileEntry(entry, kAllStreams, folder_, fresh);
  EXPECT_EQ(events_.questions.size(), 1u);
  EXPECT_TRUE(fresh.ignoreReadErrors);
  // The plain name without a number also confirms that the aborted run left nothing to collide
  // with.
  EXPECT_EQ(Names(), std::vector<std::string>{"gone.bin"});
}

TEST_F(EntryRecovery, DataBeyondTheAllocationIsReportedNotInvented) {
  // The entry claims 1 GiB but its handle holds 4096 bytes. The copy must stop there instead of
  // padding the file with zeros up to the claimed size.
  FakeEntry entry(u"claims.bin", 1u << 30);
  entry.held_ = 4096;
  RecoverFileEntry(entry, kAllStreams, folder_, state_);
  EXPECT_EQ(tw::test::ReadFile(dir_.file("claims.bin")).size(), 4096u);
  EXPECT_EQ(state_.filesIncomplete, 1u);
  ASSERT_FALSE(events_.messages.empty());
  EXPECT_NE(events_.messages.back().find("allocation holds"), std::string::npos);
}

TEST_F(EntryRecovery, TimesAndReadOnlyArrive) {
  FakeEntry entry(u"stamped.txt", 10);
  entry.flags_ |= kEntryReadOnly;
  RecoverFileEntry(entry, kAllStreams, folder_, state_);
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("stamped.txt").c_str(), &st), 0);
  // Odd seconds stay odd: nothing passes through the two-second DOS form.
  EXPECT_EQ(i64(st.st_mtime), HostSeconds(entry.modified_, false));
  // 0222 covers the write bits of owner, group and others; read-only means that none of them is
  // left.
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST(SafeHostNames, NamesFromADiskStayOneComponent) {
  // Device names are matched on the part before the first dot, so LPT1.tar.gz becomes
  // LPT1_.tar.gz, while COM10 and CONSOLE stay as they are. The name with an embedded null is
  // built with its length of 8, since a plain literal would end at the null.
  struct Case {
    std::u16string disk;
    std::string expected;
  } cases[] = {
      {u"../x", ".._x"},
      {u"..", "_.."},
      {u".", "_."},
      {u"", "_"},
      {u"a/b in a long name.txt", "a_b in a long name.txt"},
      {u"back\\slash", "back_slash"},
      {u"ctl\x01\x1f\x7f.txt", "ctl___.txt"},
      {std::u16string(u"nul\0here", 8), "nul_here"},
      {u"CON", "CON_"},
      {u"con.txt", "con_.txt"},
      {u"LPT1.tar.gz", "LPT1_.tar.gz"},
      {u"COM10", "COM10"},
      {u"CONSOLE", "CONSOLE"},
      {u".bashrc", ".bashrc"},
  };
  for (const Case &c : cases) EXPECT_EQ(SafeHostName(c.disk).Joined(), c.expected);
}

TEST(SafeHostNames, LongNamesAreCutOnCharacterBoundariesKeepingTheExtension) {
  std::u16string euros(100, u'\u20AC');  // 300 bytes of UTF-8
  const sHostName name = SafeHostName(euros + u".txt");
  for (const char *suffix : {"", "(00001)"}) {
    // The limit counts bytes here. After ".txt" 251 bytes remain, enough for 83 whole three-byte
    // characters; with the seven-byte suffix 244 remain, enough for 81.
    const std::string fitted = FitHostName(name, suffix, 255);
    EXPECT_LE(fitted.size(), 255u);
    EXPECT_EQ(fitted.substr(fitted.size() - 4), ".txt");
    EXPECT_EQ(CKString::FromUtf8(fitted).ToUtf8(), fitted) << "cut inside a character";
    EXPECT_NE(fitted.find(suffix), std::string::npos);
  }
  // An "extension" longer than the limit is cut too, never the whole name lost.
  const std::string odd = FitHostName({"a", "." + std::string(400, 'e')}, "", 255);
  EXPECT_LE(odd.size(), 255u);
  // The lower bound rules out a result that meets the limit by dropping the extension altogether.
  EXPECT_GT(odd.size(), 200u);
  EXPECT_EQ(odd[0], 'a');
}

// Each trailing dot or space becomes an underscore, so ". ." at the end turns into three of them,
// and ".." becomes "__" instead of the "_.." that SafeHostName gives.
TEST(SafeHostNames, WindowsTargetsRefuseMoreCharactersAndCountUtf16Units) {
  EXPECT_EQ(SafeWin32Name(u"a:b?c*d|e<f>g\"h.txt").Joined(), "a_b_c_d_e_f_g_h.txt");
  EXPECT_EQ(SafeWin32Name(u"ends in dots. .").Joined(), "ends in dots___");
  EXPECT_EQ(SafeWin32Name(u"..").Joined(), "__");
  EXPECT_EQ(SafeWin32Name(u"CON.txt").Joined(), "CON_.txt");
  // The second member switches the count from UTF-8 bytes to UTF-16 units.
  const sNameLimit ntfs{255, true};
  struct Case {
    std::u16string base;
    size_t units;  // what the fitted base keeps, in UTF-16 units
  } cases[] = {
      {std::u16string(300, u'\u20AC'), 251},     // one unit each: 251 + ".txt"
      {std::u16string(200, u'\u20AC'), 200},     // fits uncut (600 bytes of UTF-8)
      {[] {                                        // a surrogate pair is two units, never split
         std::u16string s;
         for (int i = 0; i < 200; ++i) s += u"\U0001F600";
         return s;
       }(),
       250},
  };
  // ".txt" leaves 251 units for the base. A surrogate pair takes two, so 125 pairs fill 250 and
  // the odd unit stays unused.
  for (const Case &c : cases) {
    const std::string fitted = FitHostName(SafeHostName(c.base + u".txt"), "", ntfs);
    const CKString back = CKString::FromUtf8(fitted);
    EXPECT_EQ(back.ToUtf8(), fitted) << "cut inside a character";
    EXPECT_EQ(size_t(back.Length()), c.units + 4);
    EXPECT_EQ(fitted.substr(fitted.size() - 4), ".txt");
  }
}

// Reads a little-endian value; at + 4 must not pass the end of b. The top byte is cast first
// because it would otherwise be shifted as a signed int, into the sign bit.
u32 U32At(const std::vector<u8> &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | u32(b[at + 3]) << 24; }

TEST(EfsRaw, LayoutReadsBackAsTheRawFormat) {
  const std::vector<u8> header = EfsRawFileHeader();
  const u8 expectedHeader[16] = {0, 1, 0, 0, 'R', 0, 'O', 0, 'B', 0, 'S', 0, 0, 0, 0, 0};
  ASSERT_EQ(header.size(), 16u);
  EXPECT_EQ(std::memcmp(header.data(), expectedHeader, 16), 0);

  const std::vector<u8> efs(300, 0xE5);
  const std::vector<u8> meta = EfsRawMetadataStream(efs);
  // Length fields count themselves: the first block ends at 30, where the next one starts with its
  // own length of 16 + 300.
  EXPECT_EQ(U32At(meta, 0), 30u);  // header up to the end of the two-byte name
  EXPECT_EQ(std::string(meta.begin() + 4, meta.begin() + 12), std::string("N\0T\0F\0S\0", 8));
  EXPECT_EQ(U32At(meta, 24), 2u);
  EXPECT_EQ(meta[28] | meta[29] << 8, 0x1910);
  EXPECT_EQ(U32At(meta, 30), 16u + 300u);
  EXPECT_EQ(std::string(meta.begin() + 34, meta.begin() + 42), std::string("G\0U\0R\0E\0", 8));
  EXPECT_EQ(meta.size(), 30u + 16u + 300u);

  const std::vector<u8> stream = EfsRawDataStreamHeader(u"");
  EXPECT_EQ(U32At(stream, 24), 14u);  // "::$DATA"
  EXPECT_EQ(stream.size(), 28u + 14u);

  std::vector<u8> cipher(4096, 0xC1);
  // The sizes 1000 and 900 differ from each other and from 4096, so swapped fields would be
  // noticed.
  const std::vector<u8> seg = EfsRawDataSegment(65536, cipher.data(), 4096, 1000, 900, 4096);
  EXPECT_EQ(U32At(seg, 0), seg.size());
  EXPECT_EQ(seg.size(), 16u + 32u + 4096u);
  EXPECT_EQ(U32At(seg, 16), 65536u);  // starting offset, low half
  EXPECT_EQ(U32At(seg, 24), 32u);     // header length
  EXPECT_EQ(U32At(seg, 28), 1000u);
  EXPECT_EQ(U32At(seg, 32), 900u);
  // Sizes are stored as powers of two: 12 stands for 4096 and 9 for 512.
  EXPECT_EQ(seg[38], 12);  // data unit 4096
  EXPECT_EQ(seg[39], 9);   // 512-byte cipher blocks
  EXPECT_EQ(seg[40], 12);  // 4096-byte clusters
  EXPECT_EQ(seg[41], 1);
  EXPECT_EQ(seg[42] | seg[43] << 8, 1);
  EXPECT_EQ(U32At(seg, 44), 4096u);

  // After the full 65536 bytes 5000 remain; 4096 of them form the second segment, and the last 904
  // are rounded up to 1024.
  const std::vector<u32> sizes = EfsRawSegmentSizes(65536 + 5000);
  EXPECT_EQ(sizes, (std::vector<u32>{65536, 4096, 1024}));
}

}  // namespace
