#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/interfaces/CIScanner.h"
#include "tests/scan/LostDisks.h"
#include "tests/scan/ScanTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

// Counts the span reads on top of the image in memory.
class SpanSource : public MemorySource {
public:
  explicit SpanSource(MemorySource image) : MemorySource(std::move(image)) {}
  u16 ReadSpan(u64 first, u32 count, u8 *buffer) override {
    spans.push_back({first, count});
    return MemorySource::ReadSpan(first, count, buffer);
  }
  std::vector<std::pair<u64, u32>> spans;
};

// Everything a run shows its user, in order.
class RunLog : public RecordingEvents {
public:
  void SetProgress(u32 first, u32 second) override { progress.push_back(u64(first) << 32 | second); }
  std::vector<u64> progress;
};

struct Outcome {
  struct Place {
    u64 start, sectors;
    u8 fs;
    u32 evidence;
    std::string label;
    bool operator==(const Place &) const = default;
  };
  std::vector<Place> found;
  std::vector<std::pair<u32, u64>> announced;  // index, start
  std::vector<std::pair<u8, std::string>> messages;
  std::vector<std::string> questions, titles;
  std::vector<u64> progress;
  std::vector<u64> stops;  // the sector each run stopped at
  int polls = 0;
  bool operator==(const Outcome &) const = default;
};

struct Case {
  const char *image;
  u8 kind;
  std::vector<u64> bad;  // unreadable sectors
  int stopAtPoll;        // -1: one run to the end; else stopped there once, then resumed
};

Outcome ScanInMode(const std::string &path, const Case &c, eScanReadMode mode, bool stream,
                   std::vector<std::pair<u64, u32>> *spans) {
  MemorySource image = MemorySource::FromFile(path);
  image.stream = stream;
  image.bad.insert(c.bad.begin(), c.bad.end());
  auto owned = std::make_unique<SpanSource>(std::move(image));
  SpanSource *spy = owned.get();
  std::unique_ptr<CIScanner> s(CIScanner::Create(std::move(owned)));
  Outcome o;
  if (!s) return o;
  s->SetOptions(c.kind, 0, 0, 0, 0x1C, 0, 0, 1);
  s->Scan_().SetReadMode(mode);
  RunLog log;
  log.stopAfterPolls = c.stopAtPoll;
  for (int run = 0; run < 3; ++run) {
    u8 flags = s->Scan();
    o.stops.push_back(s->Scan_().CurrentSector());
    if (!(flags & kScanStopped)) break;
  }
  for (u32 i = 0; i < s->GetPartitionCount(); ++i) {
    Outcome::Place p{};
    CKString label;
    u8 quality = 0;
    s->GetPartitionPlace(i, p.start, p.sectors, p.fs, label);
    p.label = label.ToUtf8();
    p.evidence = s->GetPartitionInfo(i, quality);
    o.found.push_back(p);
  }
  for (const FoundReport &f : log.found) o.announced.push_back({f.index, f.start});
  o.messages = log.messages;
  o.questions = log.questions;
  o.titles = log.titles;
  o.progress = log.progress;
  o.polls = log.polls;
  *spans = spy->spans;
  return o;
}

TEST(ScanReadModes, EveryModeShowsTheSameRun) {
  REQUIRE_LOST_DISKS();
  // Bad sectors at candidate places, inside spans next to them and inside a volume's
  // structures; stops early, in the middle and near the end.
  const std::vector<Case> cases = {
      {"chs-notable.img", 2, {}, -1},
      {"chs-notable.img", 1, {}, -1},
      {"aligned-notable.img", 2, {}, -1},
      {"aligned-copiesonly.img", 1, {}, -1},
      {"chs-notable.img", 2, {63, 125, 126, 2047, 4100, 80325 + 63}, -1},
      {"aligned-notable.img", 1, {0, 2048, 2054, 6000, 116736 + 2}, -1},
      {"chs-notable.img", 2, {}, 3},
      {"aligned-notable.img", 1, {2048, 9000}, 40},
      {"aligned-copiesonly.img", 2, {}, 1500},
  };
  for (const Case &c : cases) {
    std::string path = folder + "/" + c.image;
    std::string what = std::string(c.image) + " kind " + std::to_string(c.kind) + " stop " +
                       std::to_string(c.stopAtPoll) + " bad " + std::to_string(c.bad.size());
    std::vector<std::pair<u64, u32>> spans;
    Outcome places = ScanInMode(path, c, eScanReadMode::kPlaces, false, &spans);
    EXPECT_TRUE(spans.empty()) << what;
    ASSERT_FALSE(places.titles.empty()) << what;
    Outcome fromSpans = ScanInMode(path, c, eScanReadMode::kSpans, false, &spans);
    // The spans are really read, each on a 1 MiB boundary.
    ASSERT_FALSE(spans.empty()) << what;
    for (auto [first, count] : spans) {
      EXPECT_EQ(first % 2048, 0u) << what;
      EXPECT_LE(count, 2048u) << what;
    }
    EXPECT_EQ(fromSpans, places) << what;
    // Whole tracks (rotational disks) find the same on a readable disk (a bad sector
    // costs them its whole track).
    if (c.bad.empty()) {
      Outcome tracks = ScanInMode(path, c, eScanReadMode::kSpans, true, &spans);
      EXPECT_EQ(tracks.found, places.found) << what;
      EXPECT_EQ(tracks.announced, places.announced) << what;
    }
    if (c.stopAtPoll >= 0) {
      EXPECT_GE(places.stops.size(), 2u) << what;
    }
    if (!c.bad.empty()) {
      EXPECT_FALSE(places.messages.empty()) << what;
    }
  }
}

TEST(ScanReadModes, NamesRoundTrip) {
  for (eScanReadMode m : {eScanReadMode::kAuto, eScanReadMode::kPlaces, eScanReadMode::kSpans}) {
    eScanReadMode back = eScanReadMode::kTracks;
    EXPECT_TRUE(ParseReadMode(ReadModeName(m), back));
    EXPECT_EQ(back, m);
  }
  eScanReadMode unchanged = eScanReadMode::kSpans;
  EXPECT_FALSE(ParseReadMode("tracks", unchanged));
  EXPECT_FALSE(ParseReadMode("Spans", unchanged));
  EXPECT_EQ(unchanged, eScanReadMode::kSpans);
}

}  // namespace
