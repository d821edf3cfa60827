/*
 * Saves quick scan results to files and loads them into other scanners, checking the byte layout,
 * the refusal of damaged or mismatched files and the resuming of a stopped scan. Scanned produces
 * a finished or stopped scanner and SavedBytes turns it into bytes, which tests read at fixed
 * offsets or patch and write back. The offsets build on each other: a 256-byte header, one track
 * of 63 sectors, the key list, then results of 165 bytes each.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

#include "kernel/interfaces/CIScanner.h"
#include "kernel/scan/ScanResultsFile.h"
#include "tests/scan/LostDisks.h"
#include "tests/scan/ScanTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

// A stopAt of -1 lets the scan run to its end; otherwise it is asked to stop after that many
// polls. The event recorder is gone when this returns, so the caller gets only the scanner's own
// state.
std::unique_ptr<CIScanner> Scanned(const std::string &image, int stopAt = -1) {
  RecordingEvents events;
  events.stopAfterPolls = stopAt;
  std::unique_ptr<CIScanner> s(CIScanner::Create(std::make_unique<MemorySource>(MemorySource::FromFile(image))));
  s->SetOptions(2, 0, 0, 0, 0x1C, 0, 0, 1);
  s->Scan();
  return s;
}

// The name within the folder is fixed, so a second call with the same folder replaces the first
// file.
std::vector<u8> SavedBytes(CIScanner &s, TempDir &tmp) {
  std::string file = tmp.file("x.scn");
  EXPECT_EQ(s.SaveResults(CKString::FromUtf8(file)), 1);
  return ReadFile(file);
}

// With kind 2 a found partition moves the scan past its end, which may lie beyond the end
// of the range: such a saved position is a real one and must load back.
TEST(ResultsFile, ARangeLimitedScanThatJumpedPastItsEndLoadsBack) {
  REQUIRE_LOST_DISKS();
  TempDir tmp;
  const std::string image = folder + "/aligned-notable.img";
  RecordingEvents events;
  std::unique_ptr<CIScanner> s(CIScanner::Create(std::make_unique<MemorySource>(MemorySource::FromFile(image))));
  s->SetOptions(2, 0, 0, 120000, 0x1C, 0, 0, 1);  // ends inside the NTFS at 116736
  s->Scan();
  ASSERT_EQ(s->GetPartitionCount(), 3u);
  const std::string file = tmp.file("range.scn");
  ASSERT_EQ(s->SaveResults(CKString::FromUtf8(file)), 1);
  // A run stopped right after the jump keeps the position past the range: the end of
  // the NTFS it found.
  std::vector<u8> bytes = ReadFile(file);
  // Offset 180 of the header holds the current sector. The patch sets it to 165888, well past the
  // range's end at 120000.
  ByteWriter(bytes.data(), bytes.size()).U64(180, 116736 + 49152);
  WriteFile(file, bytes);
  std::unique_ptr<CIScanner> back(CIScanner::Create(std::make_unique<MemorySource>(MemorySource::FromFile(image))));
  ASSERT_EQ(back->LoadResults(CKString::FromUtf8(file)), 1);
  EXPECT_EQ(back->GetPartitionCount(), 3u);
  // Progress is capped at the range although the stored position is 165888.
  EXPECT_EQ(back->GetProcessed(), 120000u);  // never more than the range
  EXPECT_EQ(back->Scan() & kScanStopped, 0);  // resuming finds the range done
  EXPECT_EQ(back->GetPartitionCount(), 3u);
}

TEST(ResultsFile, QuickScanLayout) {
  REQUIRE_LOST_DISKS();
  TempDir tmp;
  auto s = Scanned(folder + "/aligned-notable.img");
  std::vector<u8> b = SavedBytes(*s, tmp);
  // In numbers: 256 + 32256 for header and track, 4 + 12 for the keys, 4 + 495 for the results,
  // 33027 bytes together.
  ASSERT_EQ(b.size(), 256u + 63 * 512 + 4 + 3 * 4 + 4 + 3 * 165);
  ByteView v(b.data(), b.size());
  EXPECT_EQ(v.U32Or(0), 0x380A07AFu);
  EXPECT_EQ(v.U64Or(156), 262144u);
  EXPECT_EQ(v.U64Or(180), 262144u);  // completed: the current sector is the range's end
  size_t keys = 256 + 63 * 512;
  EXPECT_EQ(v.U32Or(keys), 3u);
  // The low bits of a key are the index of its result, here 0, 1 and 2.
  EXPECT_EQ(v.U32Or(keys + 4), 0u);
  EXPECT_EQ(v.U32Or(keys + 8), 1u);
  EXPECT_EQ(v.U32Or(keys + 12), 0x80000002u);  // NTFS keys carry the top bit
  size_t results = keys + 16;
  EXPECT_EQ(v.U32Or(results), 3u);
  // Skips the result count and the two FAT results, 4 + 2 * 165 bytes, to reach the third.
  size_t ntfs = results + 4 + 2 * 165;
  EXPECT_EQ(v.U64Or(ntfs + 0), 0u);
  EXPECT_EQ(v.U64Or(ntfs + 8), 116736u);
  EXPECT_EQ(v.U64Or(ntfs + 16), 49152u);
  EXPECT_EQ(b[ntfs + 24], fsNTFS);
  EXPECT_EQ(b[ntfs + 25], fsNTFS);  // the boot parameters start with their file system
  // The evidence is the last field: 161 + 4 = 165, the length of a result.
  EXPECT_EQ(v.U32Or(ntfs + 161), 0x127u);
}

// Each damaged file is offered to a scanner that has finished its own scan. The load must return 0
// and leave both the partition count and the progress as they were, so a file has to be checked in
// full before anything is taken over.
TEST(ResultsFile, DamagedFilesAreRefusedAndChangeNothing) {
  REQUIRE_LOST_DISKS();
  TempDir tmp;
  std::string image = folder + "/chs-notable.img";
  auto saved = Scanned(image, 300);
  std::vector<u8> good = SavedBytes(*saved, tmp);
  size_t keys = 256 + 63 * 512;
  // The offset uses the real count because a scan stopped at poll 300 need not have found all
  // three partitions. The patches of the first key and the first result need at least one.
  size_t results = keys + 4 + 4 * saved->GetPartitionCount();
  // Overwrites four bytes in a copy, so the cases do not build on each other and good stays intact
  // for the final load.
  auto patch = [&](size_t at, u32 value) {
    std::vector<u8> b = good;
    ByteWriter(b.data(), b.size()).U32(at, value);
    return b;
  };
  struct Case {
    const char *what;
    std::vector<u8> bytes;
  };
  // Most cases hit one field: 152 is the sectors per track, 180 the low half of the current
  // sector, and results + 4 the start of the first result, with its length at + 16 and its file
  // system at + 24. The two length cases show that a file must match its counts exactly, with
  // nothing missing and nothing left over.
  std::vector<Case> cases = {
      {"one byte short", std::vector<u8>(good.begin(), good.end() - 1)},
      {"one byte more", [&] { auto b = good; b.push_back(0); return b; }()},
      {"header only", std::vector<u8>(good.begin(), good.begin() + 256)},
      {"a device results file", patch(0, 0x080A07AF)},
      {"unallocated-only scan", patch(0, 0xA80A07AF)},
      {"a SuperScan", patch(0, 0x180A07AF)},
      {"huge key count", patch(keys, 0xFFFFFFFF)},
      {"key without result", patch(keys + 4, 7)},
      {"NTFS bit on a FAT result", patch(keys + 4, 0x80000000)},
      {"huge result count", patch(results, 0x7FFFFFFF)},
      {"sectors per track 0", patch(152, 0)},
      {"current sector past the range", patch(180, 0x7FFFFFFF)},
      {"result past the device", patch(results + 4 + 16, 0xFFFFFFF0)},
      {"result of file system 3", [&] { auto b = good; b[results + 4 + 24] = 3; return b; }()},
  };
  for (const Case &c : cases) {
    std::string file = tmp.file("bad.scn");
    WriteFile(file, c.bytes);
    RecordingEvents events;
    auto s = Scanned(image);
    u32 before = s->GetPartitionCount();
    u64 processed = s->GetProcessed();
    EXPECT_EQ(s->LoadResults(CKString::FromUtf8(file)), 0) << c.what;
    EXPECT_EQ(s->GetPartitionCount(), before) << c.what;
    EXPECT_EQ(s->GetProcessed(), processed) << c.what;
  }
  // The good file loads.
  std::string file = tmp.file("good.scn");
  WriteFile(file, good);
  // Loading into a finished scanner shows that the accepted file replaces the results already
  // there.
  auto s = Scanned(image);
  EXPECT_EQ(s->LoadResults(CKString::FromUtf8(file)), 1);
  EXPECT_EQ(s->GetPartitionCount(), saved->GetPartitionCount());
}

TEST(ResultsFile, GeometryMustMatchTheDevice) {
  REQUIRE_LOST_DISKS();
  TempDir tmp;
  auto saved = Scanned(folder + "/aligned-notable.img");
  std::string file = tmp.file("x.scn");
  ASSERT_EQ(saved->SaveResults(CKString::FromUtf8(file)), 1);
  RecordingEvents events;
  struct {
    u64 sectors;
    u32 spt;
    bool loads;
  } cases[] = {{262144, 63, true}, {262144, 255, true}, {262145, 63, false}, {262144, 32, false}};
  for (const auto &c : cases) {
    std::unique_ptr<CIScanner> s(CIScanner::Create(std::make_unique<MemorySource>(c.sectors, c.spt)));
    EXPECT_EQ(s->LoadResults(CKString::FromUtf8(file)), c.loads ? 1 : 0) << c.sectors << " " << c.spt;
    EXPECT_EQ(s->GetPartitionCount(), c.loads ? 3u : 0u);
  }
}

TEST(ResultsFile, SavingReplacesAnExistingFile) {
  REQUIRE_LOST_DISKS();
  TempDir tmp;
  std::string file = tmp.file("x.scn");
  // The old file is far longer than the 33027 bytes of the new one, so any old bytes left at the
  // end would show in the size.
  WriteFile(file, std::vector<u8>(100000, 0xAB));
  auto s = Scanned(folder + "/aligned-notable.img");
  ASSERT_EQ(s->SaveResults(CKString::FromUtf8(file)), 1);
  EXPECT_EQ(ReadFile(file).size(), 256u + 63 * 512 + 4 + 12 + 4 + 3 * 165);
  // A folder where the file should be: the save fails and nothing is left behind.
  EXPECT_EQ(s->SaveResults(CKString::FromUtf8(tmp.path().string())), 0);
}

TEST(ResultsFile, PeekClearsItsOutputsOnFailure) {
  TempDir tmp;
  RecordingEvents events;
  std::unique_ptr<CIScanner> s(CIScanner::Create(std::make_unique<MemorySource>(1000, 63)));
  std::string file = tmp.file("short.scn");
  // With 255 bytes the file is one short of a full header.
  WriteFile(file, std::vector<u8>(255, 0));
  CKString name(u"old");
  // The outputs start with values other than the cleared ones, so the checks below can tell a
  // cleared output from one left untouched.
  u8 kind = 9, fs = 9;
  u32 unalloc = 9, lo = 9, hi = 9;
  sDateTime a, b;
  a.Set(2000, 1, 1, 1, 1, 1);
  u64 start = 9, count = 9, passed = 9;
  EXPECT_EQ(s->PeekResults(CKString::FromUtf8(file), name, kind, unalloc, a, b, fs, lo, hi, start, count, passed), 0);
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(fs, 0);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(passed, 0u);
  EXPECT_EQ(a.year, 0);
}

// A scan stopped and saved here goes on in a fresh process of the command line and
// ends with the same list as one uninterrupted run.
TEST(ResultsFile, ResumedByTheCommandLineInAFreshProcess) {
  REQUIRE_LOST_DISKS();
  std::string program = TarnwellProgram();
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the tarnwell program is not built";
  TempDir tmp;
  std::string image = folder + "/chs-copiesonly.img";
  // The uninterrupted run is the reference for each resumed one.
  CommandResult whole = tw::test::Run(Quote(program) + " --disk " + Quote(image) + " --json quickscan 128");
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  // The stops range from the earliest possible, at 0 polls, to late in the scan, so the saved file
  // may hold no partitions yet or several.
  for (int stopAt : {0, 150, 600, 1050}) {
    auto s = Scanned(image, stopAt);
    std::string file = tmp.file("stopped.scn");
    ASSERT_EQ(s->SaveResults(CKString::FromUtf8(file)), 1);
    CommandResult resumed =
        tw::test::Run(Quote(program) + " --disk " + Quote(image) + " --json quickscan 128 --resume " + Quote(file));
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    // Only the parsed lists are compared, so differences elsewhere in the output do not matter.
    EXPECT_EQ(nlohmann::json::parse(resumed.out)["found"], nlohmann::json::parse(whole.out)["found"]) << stopAt;
  }
}

}  // namespace
