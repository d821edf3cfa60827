// The sector loop of a SuperScan with stand-in detectors: every sector in order (runs
// that no detector wants passed at once), and a stop inside a sector resumes with the
// detectors that had not finished it.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "kernel/interfaces/CIScanner.h"
#include "tests/scan/ScanTestSupport.h"

using namespace tw::test;

namespace {

struct Calls {
  std::vector<std::pair<int, u64>> seen;  // (slot, sector)
};

class StandIn : public SuperScanDetector {
public:
  StandIn(int slot, Calls &calls, u64 stopAt = kNotSet) : slot_(slot), calls_(calls), stopAt_(stopAt) {}
  void Reset() override {}
  u8 ScanSector(const u8 *, u64 number) override {
    calls_.seen.push_back({slot_, number});
    if (number == stopAt_) {
      stopAt_ = kNotSet;  // once
      return 1;
    }
    return 0;
  }
  u32 FoundFileCount() const override { return slot_ == 0 ? 7 : 0; }

private:
  int slot_;
  Calls &calls_;
  u64 stopAt_;
};

TEST(SuperScanLoop, StopInsideASectorResumesWithTheDetectorsNotYetDone) {
  for (int stopper : {0, 1, 2}) {
    RecordingEvents events;
    auto scanner = std::unique_ptr<CIScanner>(CIScanner::Create(std::make_unique<MemorySource>(300, 63)));
    Calls calls;
    for (int slot : {0, 1, 2})
      scanner->Scan_().SetSuperScanDetector(eSuperScanSlot(slot),
                                            std::make_unique<StandIn>(slot, calls, slot == stopper ? 100 : kNotSet));
    scanner->SetOptions(0, 0, 0, 0, 0x1E, 1, 0, 1);
    EXPECT_EQ(scanner->Scan() & kScanStopped, kScanStopped) << stopper;
    EXPECT_EQ(scanner->GetProcessed(), 100u);
    EXPECT_EQ(scanner->Scan() & kScanStopped, 0);
    // Sector 100: every detector up to the one that stopped, then from that one on.
    std::vector<int> at100;
    for (auto &c : calls.seen)
      if (c.second == 100) at100.push_back(c.first);
    std::vector<int> expected;
    for (int slot = 0; slot <= stopper; ++slot) expected.push_back(slot);
    for (int slot = stopper; slot <= 2; ++slot) expected.push_back(slot);
    EXPECT_EQ(at100, expected) << stopper;
    // Every other sector exactly once per detector, in ascending order.
    EXPECT_EQ(calls.seen.size(), 300u * 3 + 1);  // the one that stopped sees sector 100 twice
    EXPECT_EQ(events.titles.back(), "Device scan completed [found 0 partitions and 7 files]");
  }
}

// Looks only at sectors whose first byte is its mark; the rest it declares quiet.
class MarkWatcher : public StandIn {
public:
  MarkWatcher(int slot, Calls &calls, u8 mark, std::vector<std::pair<u64, u64>> &passed)
      : StandIn(slot, calls), mark_(mark), passed_(passed) {}
  u32 QuietSectors(const u8 *sectors, u32 count, u32 bytesPerSector) const override {
    for (u32 i = 0; i < count; ++i)
      if (sectors[size_t(i) * bytesPerSector] == mark_) return i;
    return count;
  }
  void PassedQuiet(u64 first, u64 last) override { passed_.push_back({first, last}); }

private:
  u8 mark_;
  std::vector<std::pair<u64, u64>> &passed_;
};

TEST(SuperScanLoop, QuietRunsArePassedAndEverySectorADetectorWantsIsSeen) {
  RecordingEvents events;
  auto source = std::make_unique<MemorySource>(400, 63);
  // Marks at a track's first and last sectors, two in a row, and one in the last track.
  const std::set<u64> marksA = {5, 62, 63, 100, 101, 390}, marksB = {7, 101, 250};
  for (u64 m : marksA) source->Sector(m)[0] = 0xA1;
  for (u64 m : marksB) source->Sector(m)[0] = m == 101 ? 0xA1 : 0xB2;  // 101 is A's too
  auto scanner = std::unique_ptr<CIScanner>(CIScanner::Create(std::move(source)));
  Calls calls;
  std::vector<std::pair<u64, u64>> passedA, passedB;
  scanner->Scan_().SetSuperScanDetector(ssFat, std::make_unique<MarkWatcher>(1, calls, 0xA1, passedA));
  scanner->Scan_().SetSuperScanDetector(ssNtfs, std::make_unique<MarkWatcher>(2, calls, 0xB2, passedB));
  scanner->SetOptions(0, 0, 0, 0, fsFAT32 | fsNTFS, 0, 0, 1);
  EXPECT_EQ(scanner->Scan() & kScanStopped, 0);
  // A sector is handed over when either detector wants it or it starts a track; every
  // other one is passed, to both detectors alike, in ascending runs inside a track.
  std::set<u64> wanted = marksA;
  wanted.insert(marksB.begin(), marksB.end());
  std::vector<u64> expected;
  for (u64 c = 0; c < 400; ++c)
    if (c % 63 == 0 || wanted.count(c)) expected.push_back(c);
  std::vector<u64> seenA, seenB;
  for (auto &c : calls.seen) (c.first == 1 ? seenA : seenB).push_back(c.second);
  EXPECT_EQ(seenA, expected);
  EXPECT_EQ(seenB, expected);
  EXPECT_EQ(passedA, passedB);
  // The runs and the sectors seen cover the range once, in order.
  std::vector<u64> covered;
  size_t run = 0;
  for (u64 c : expected) {
    for (; run < passedA.size() && passedA[run].first < c; ++run) {
      EXPECT_EQ(passedA[run].first / 63, passedA[run].second / 63) << "a run stays inside its track";
      for (u64 x = passedA[run].first; x <= passedA[run].second; ++x) covered.push_back(x);
    }
    covered.push_back(c);
  }
  for (; run < passedA.size(); ++run)
    for (u64 x = passedA[run].first; x <= passedA[run].second; ++x) covered.push_back(x);
  std::vector<u64> all(400);
  for (u64 c = 0; c < 400; ++c) all[c] = c;
  EXPECT_EQ(covered, all);
  EXPECT_EQ(passedA.back().second, 399u);
}

TEST(SuperScanLoop, FileSystemsAndFileTypesChooseTheDetectors) {
  RecordingEvents events;
  auto scanner = std::unique_ptr<CIScanner>(CIScanner::Create(std::make_unique<MemorySource>(100, 63)));
  Calls calls;
  for (int slot : {0, 1, 2})
    scanner->Scan_().SetSuperScanDetector(eSuperScanSlot(slot), std::make_unique<StandIn>(slot, calls));
  scanner->SetOptions(0, 0, 0, 0, fsNTFS, 0, 0, 1);  // no file types, NTFS only
  scanner->Scan();
  ASSERT_EQ(calls.seen.size(), 100u);
  for (auto &c : calls.seen) EXPECT_EQ(c.first, 2);
}

TEST(ScanOptions, UnallocatedOnlyWithoutGapsFindsNothing) {
  RecordingEvents events;
  auto source = std::make_unique<MemorySource>(5000, 63);
  MemorySource *raw = source.get();
  auto scanner = std::unique_ptr<CIScanner>(CIScanner::Create(std::move(source)));
  scanner->SetOptions(2, 1, 0, 0, 0x1C, 0, 0, 1);
  EXPECT_EQ(scanner->Scan(), 0);
  EXPECT_EQ(scanner->GetPartitionCount(), 0u);
  EXPECT_EQ(raw->SectorsRead(), 0u);
}

}  // namespace
