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

// Counts the span reads and the read-ahead hints on top of the image in memory.
class SpanSource : public MemorySource {
public:
  explicit SpanSource(MemorySource image) : MemorySource(std::move(image)) {}
  u16 ReadSpan(u64 first, u32 count, u8 *buffer) override {
    reads.spans.push_back({first, count});
    return spansFail ? u16(31) : MemorySource::ReadSpan(first, count, buffer);
  }
  void ReadAhead(u64 first, u64 count) override { reads.hints.push_back({first, count}); }
  struct Reads {
    std::vector<std::pair<u64, u32>> spans;
    std::vector<std::pair<u64, u64>> hints;
  } reads;
  bool spansFail = false;  // every span read fails: whole tracks are read one by one
};
using Reads = SpanSource::Reads;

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
  u8 fileSystems = 0x1C;
};

Outcome ScanInMode(const std::string &path, const Case &c, eScanReadMode mode, bool stream, Reads *reads,
                   bool spansFail = false) {
  MemorySource image = MemorySource::FromFile(path);
  image.stream = stream;
  image.bad.insert(c.bad.begin(), c.bad.end());
  auto owned = std::make_unique<SpanSource>(std::move(image));
  SpanSource *spy = owned.get();
  spy->spansFail = spansFail;
  std::unique_ptr<CIScanner> s(CIScanner::Create(std::move(owned)));
  Outcome o;
  if (!s) return o;
  s->SetOptions(c.kind, 0, 0, 0, c.fileSystems, 0, 0, 1);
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
  *reads = spy->reads;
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
    Reads reads;
    Outcome places = ScanInMode(path, c, eScanReadMode::kPlaces, false, &reads);
    EXPECT_TRUE(reads.spans.empty()) << what;
    EXPECT_TRUE(reads.hints.empty()) << what;
    ASSERT_FALSE(places.titles.empty()) << what;
    Outcome fromSpans = ScanInMode(path, c, eScanReadMode::kSpans, false, &reads);
    // The spans are really asked for ahead, each from a 1 MiB boundary, and the places
    // are then read where they stand.
    ASSERT_FALSE(reads.hints.empty()) << what;
    EXPECT_TRUE(reads.spans.empty()) << what;
    for (auto [first, count] : reads.hints) EXPECT_EQ(first % 2048, 0u) << what;
    EXPECT_EQ(fromSpans, places) << what;
    // Whole tracks (rotational disks) out of 1 MiB spans show what whole tracks read one
    // by one show, bad sectors included; on a readable disk they find what the places find
    // (a bad sector costs them its whole track).
    Outcome tracks = ScanInMode(path, c, eScanReadMode::kSpans, true, &reads);
    ASSERT_FALSE(reads.spans.empty()) << what;
    for (auto [first, count] : reads.spans) {
      EXPECT_EQ(first % 2048, 0u) << what;
      EXPECT_LE(count, 2048u) << what;
    }
    EXPECT_EQ(tracks, ScanInMode(path, c, eScanReadMode::kSpans, true, &reads, true)) << what;
    if (c.bad.empty()) {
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

TEST(ScanReadModes, SuperScanTracksOutOfSpansShowWhatTracksReadOneByOneShow) {
  REQUIRE_SUPERSCAN_DISKS();
  // Bad sectors in boot sectors, MFT records, a FAT and at span boundaries; stops early,
  // inside a volume and late.
  const std::vector<Case> cases = {
      {"mixed.img", 0, {}, -1, 0x1E},
      {"mixed.img", 0, {100, 2047, 2048, 8192 + 32, 43008 + 6, 43008 + 40, 100000}, -1, 0x1E},
      {"mixed.img", 0, {8192 + 40}, 150, 0x1E},
      {"fat-offtrack.img", 0, {5001, 6143, 6144}, 2, 0x1E},
      {"ntfs-quick.img", 0, {2048 + 70}, 300, 0x1E},
      {"fat32-backup.img", 0, {}, 900, 0x1E},
  };
  for (const Case &c : cases) {
    std::string what = std::string(c.image) + " stop " + std::to_string(c.stopAtPoll) + " bad " +
                       std::to_string(c.bad.size());
    Reads reads;
    Outcome fromSpans = ScanInMode(disks + "/" + c.image, c, eScanReadMode::kAuto, false, &reads);
    ASSERT_FALSE(reads.spans.empty()) << what;
    for (auto [first, count] : reads.spans) {
      EXPECT_EQ(first % 2048, 0u) << what;
      EXPECT_LE(count, 2048u) << what;
    }
    EXPECT_FALSE(fromSpans.found.empty()) << what;
    Outcome oneByOne = ScanInMode(disks + "/" + c.image, c, eScanReadMode::kAuto, false, &reads, true);
    EXPECT_EQ(fromSpans, oneByOne) << what;
    if (!c.bad.empty()) {
      EXPECT_FALSE(fromSpans.messages.empty()) << what;
    }
    if (c.stopAtPoll >= 0) {
      EXPECT_GE(fromSpans.stops.size(), 2u) << what;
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
