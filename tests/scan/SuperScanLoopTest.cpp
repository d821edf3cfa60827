// The sector loop of a SuperScan with stand-in detectors: every sector in order, and a
// stop inside a sector resumes with the detectors that had not finished it.
#include <gtest/gtest.h>

#include <memory>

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
