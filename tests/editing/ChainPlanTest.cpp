#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "kernel/editing/mbr/ChainPlan.h"
#include "tests/editing/EditImage.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

sChainInput InputFor(const sImageTable &t, std::vector<sLogicalEntry> logicals) {
  sChainInput in;
  in.extendedStart = t.extendedStart;
  in.extendedCount = t.extendedCount;
  in.geometry = {255, 63};
  in.logicals = std::move(logicals);
  in.occupied.push_back({2048, 20480});  // the primary partition of the test disk
  return in;
}

void WritePlan(const std::string &img, const std::vector<sChainSector> &plan) {
  for (auto it = plan.rbegin(); it != plan.rend(); ++it) WriteImageSector(img, it->sector, it->bytes);
}

std::string SfdiskDump(const std::string &img) {
  CommandResult r = Run("sfdisk -d " + Quote(img) + " | grep start=");
  return r.out;
}

void ExpectHealthy(const std::string &img) {
  CommandResult v = Run("sfdisk -V " + Quote(img));
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  EXPECT_NE(v.out.find("No errors detected"), std::string::npos) << v.out;
  CommandResult m = Run("mmls " + Quote(img));
  EXPECT_EQ(m.exitCode, 0) << m.err;
}

void ExpectFileReadable(const std::string &img, u64 start) {
  const std::string name = "P" + std::to_string(start) + ".TXT";
  CommandResult r = Run("fls -o " + std::to_string(start) + " " + Quote(img));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
}

class ChainPlanOnDisk : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools({"sfdisk", "mkfs.fat", "mcopy", "fls", "mmls"})) GTEST_SKIP() << "missing tools";
    img_ = dir_.file("disk.img");
    MakeLogicalsDisk(img_);
    table_ = ReadImageTable(img_);
    ASSERT_EQ(table_.logicals.size(), 3u);
    original_ = SfdiskDump(img_);
  }
  TempDir dir_;
  std::string img_;
  sImageTable table_;
  std::string original_;
};

// Planning the chain that stands gives back sfdisk's own sectors, byte for byte.
TEST_F(ChainPlanOnDisk, ReplanningTheStandingChainChangesNothing) {
  std::vector<sChainSector> plan;
  ASSERT_EQ(PlanChain(InputFor(table_, table_.logicals), plan), 0);
  ASSERT_EQ(plan.size(), 3u);
  for (size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i].sector, table_.logicals[i].tableSector);
    EXPECT_FALSE(plan[i].placed);
    tSector onDisk = ReadImageSector(img_, plan[i].sector);
    EXPECT_EQ(0, std::memcmp(onDisk.data(), plan[i].bytes.data(), kSectorBytes)) << "record " << i;
  }
}

// Dropping the middle partition and putting it back: the survivors' records stay, the
// returning one gets a record as far in front of its data as theirs stand (1 MiB, where
// sfdisk had put it: the very bytes come back), and everything reads back.
TEST_F(ChainPlanOnDisk, DeleteAndRecoverTheMiddleLogical) {
  const tSector middleRecord = ReadImageSector(img_, table_.logicals[1].tableSector);
  std::vector<sLogicalEntry> without{table_.logicals[0], table_.logicals[2]};
  std::vector<sChainSector> plan;
  ASSERT_EQ(PlanChain(InputFor(table_, without), plan), 0);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].sector, table_.logicals[0].tableSector);
  EXPECT_EQ(plan[1].sector, table_.logicals[2].tableSector);
  WritePlan(img_, plan);
  EXPECT_EQ(SfdiskDump(img_).find("start=       43008"), std::string::npos);
  ExpectHealthy(img_);
  ExpectFileReadable(img_, 24576);
  ExpectFileReadable(img_, 118784);

  sLogicalEntry back = table_.logicals[1];
  back.tableSector = kNotSet;
  std::vector<sLogicalEntry> with{without[0], back, without[1]};
  ASSERT_EQ(PlanChain(InputFor(table_, with), plan), 0);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[1].sector, 43008u - 2048);
  EXPECT_EQ(plan[1].sector, table_.logicals[1].tableSector);
  EXPECT_EQ(0, std::memcmp(plan[1].bytes.data(), middleRecord.data(), kSectorBytes));
  EXPECT_TRUE(plan[1].placed);
  EXPECT_FALSE(plan[0].placed);
  EXPECT_FALSE(plan[2].placed);
  WritePlan(img_, plan);
  EXPECT_EQ(SfdiskDump(img_), original_);
  ExpectHealthy(img_);
  for (const sLogicalEntry &l : table_.logicals) ExpectFileReadable(img_, l.start);
}

// sfdisk deletes the first logical partition by moving the second one's entry into the
// head record. Recovering the first again needs the head back, and the second partition
// gets a record of its own in the free space before it, 1 MiB in front as the third's
// stands (the head's distance, changed by the deletion, does not count more).
TEST_F(ChainPlanOnDisk, RecoverTheFirstLogicalAfterSfdiskDeletedIt) {
  ASSERT_EQ(tw::test::Run("sfdisk -q --delete " + Quote(img_) + " 5").exitCode, 0);
  sImageTable after = ReadImageTable(img_);
  ASSERT_EQ(after.logicals.size(), 2u);
  ASSERT_EQ(after.logicals[0].tableSector, after.extendedStart);
  sLogicalEntry first = table_.logicals[0];
  first.tableSector = kNotSet;
  std::vector<sLogicalEntry> list = after.logicals;
  list.push_back(first);
  std::vector<sChainSector> plan;
  ASSERT_EQ(PlanChain(InputFor(after, list), plan), 0);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].sector, after.extendedStart);
  EXPECT_EQ(plan[1].sector, 43008u - 2048);
  EXPECT_EQ(plan[2].sector, table_.logicals[2].tableSector);
  WritePlan(img_, plan);
  EXPECT_EQ(SfdiskDump(img_), original_);
  ExpectHealthy(img_);
  for (const sLogicalEntry &l : table_.logicals) ExpectFileReadable(img_, l.start);
}

// A first logical partition whose record is not the head: the head carries only a link.
TEST_F(ChainPlanOnDisk, HeadWithOnlyALinkReadsBack) {
  std::vector<sLogicalEntry> list{table_.logicals[1], table_.logicals[2]};
  std::vector<sChainSector> plan;
  ASSERT_EQ(PlanChain(InputFor(table_, list), plan), 0);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].sector, table_.extendedStart);
  EXPECT_EQ(ReadEntry(ByteView(plan[0].bytes.data(), kSectorBytes), 0).type, 0x05);
  EXPECT_EQ(plan[1].sector, table_.logicals[1].tableSector);
  WritePlan(img_, plan);
  ExpectHealthy(img_);
  const std::string dump = SfdiskDump(img_);
  EXPECT_NE(dump.find("start=       43008, size=       73728, type=c"), std::string::npos) << dump;
  EXPECT_NE(dump.find("start=      118784, size=       16384, type=6"), std::string::npos) << dump;
  ExpectFileReadable(img_, 43008);
}

TEST(ChainPlan, EmptyListWritesOneEmptyRecordAtTheStart) {
  sChainInput in;
  in.extendedStart = 1000;
  in.extendedCount = 5000;
  std::vector<sChainSector> plan;
  ASSERT_EQ(PlanChain(in, plan), 0);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].sector, 1000u);
  ByteView v(plan[0].bytes.data(), kSectorBytes);
  EXPECT_TRUE(HasBootSignature(v));
  for (size_t i = 0; i < kEntryCount; ++i) EXPECT_TRUE(EntryIsZero(v, i));
}

TEST(ChainPlan, RefusalsBeforeAnythingIsPlanned) {
  struct Case {
    const char *what;
    u64 x, n;
    std::vector<sLogicalEntry> logicals;
    std::vector<sSectorRange> occupied;
    u8 status;
  };
  const u64 none = kNotSet;
  std::vector<Case> cases = {
      {"no extended partition", 0, 0, {{100, 10, 7, 0, none}}, {}, 6},
      {"logical before the extended start", 1000, 5000, {{900, 10, 7, 0, none}}, {}, 6},
      {"logical past the extended end", 1000, 5000, {{5900, 200, 7, 0, none}}, {}, 6},
      {"overlapping logicals", 1000, 5000, {{1100, 200, 7, 0, none}, {1250, 100, 7, 0, none}}, {}, 12},
      {"no free sector before the data", 1000, 5000, {{1100, 200, 7, 0, none}, {1300, 100, 7, 0, none}}, {}, 12},
      {"extended partition past 32 bits", 0xFFFFF000ull, 0x2000, {}, {}, 11},
      {"gap taken by another partition", 1000, 5000, {{1100, 100, 7, 0, none}, {1300, 100, 7, 0, none}},
       {{1200, 100}}, 12},
  };
  for (const Case &c : cases) {
    sChainInput in;
    in.extendedStart = c.x;
    in.extendedCount = c.n;
    in.logicals = c.logicals;
    in.occupied = c.occupied;
    std::vector<sChainSector> plan;
    EXPECT_EQ(PlanChain(in, plan), c.status) << c.what;
    EXPECT_TRUE(plan.empty()) << c.what;
  }
}

// With the usual place one track before the data taken, the record goes to the free
// sector nearest below the data, never into the neighbouring partition.
TEST(ChainPlan, NewRecordAvoidsTakenSectors) {
  sChainInput in;
  in.extendedStart = 1000;
  in.extendedCount = 9000;
  in.geometry = {255, 63};
  in.logicals = {{1063, 100, 7, 0, 1000}, {2000, 100, 7, 0, kNotSet}};
  in.occupied = {{1900, 80}};  // e.g. a found partition not yet recovered: 1900..1979
  std::vector<sChainSector> plan;
  ASSERT_EQ(PlanChain(in, plan), 0);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[1].sector, 1999u);
  ByteView link(plan[0].bytes.data(), kSectorBytes);
  EXPECT_EQ(ReadEntry(link, 1).start, 999u);   // relative to the extended start
  EXPECT_EQ(ReadEntry(link, 1).count, 101u);   // record sector plus data
  ByteView data(plan[1].bytes.data(), kSectorBytes);
  EXPECT_EQ(ReadEntry(data, 0).start, 1u);
}

// Where a new record goes when the place a surviving record would suggest is free: the
// volume's own word (its hidden sectors), else the distance the surviving records keep,
// else the disk's unit, else a track.
TEST(ChainPlan, NewRecordFollowsTheDisksLayout) {
  struct Case {
    const char *what;
    std::vector<sLogicalEntry> logicals;  // the new one last
    u64 recordGap;
    u64 expected;
  } cases[] = {
      {"1 MiB, as the surviving record stands", {{3048, 1000, 7, 0, 1000}, {8192, 100, 7, 0, kNotSet}}, 0, 6144},
      {"one track, as the surviving record stands", {{1063, 1000, 7, 0, 1000}, {8192, 100, 7, 0, kNotSet}}, 2048,
       8129},
      {"the most common distance",
       {{1063, 500, 7, 0, 1000}, {4096, 500, 7, 0, 2048}, {8192, 500, 7, 0, 6144}, {12288, 100, 7, 0, kNotSet}}, 63,
       10240},
      {"no surviving record: the disk's unit", {{8192, 100, 7, 0, kNotSet}, {20480, 100, 7, 0, kNotSet}}, 2048, 18432},
      {"no unit either: one track", {{8192, 100, 7, 0, kNotSet}, {20480, 100, 7, 0, kNotSet}}, 0, 20417},
      {"the volume names its record", {{3048, 1000, 7, 0, 1000}, {8192, 100, 7, 0, kNotSet, 8191}}, 0, 8191},
      {"a named record outside the free space is passed over",
       {{3048, 6000, 7, 0, 1000}, {10240, 100, 7, 0, kNotSet, 8192}}, 0, 10240 - 63},
  };
  for (const Case &c : cases) {
    sChainInput in;
    in.extendedStart = 1000;
    in.extendedCount = 100000;
    in.geometry = {255, 63};
    in.logicals = c.logicals;
    in.recordGap = c.recordGap;
    std::vector<sChainSector> plan;
    ASSERT_EQ(PlanChain(in, plan), 0) << c.what;
    ASSERT_EQ(plan.back().sector, c.expected) << c.what;
  }
}

}  // namespace

namespace {

// Whatever layout the records describe, a planned chain reads back as exactly the
// logical partitions given, and no record lands in a partition or outside the extended
// one.
TEST(ChainPlan, PropertiesHoldOnRandomLayouts) {
  std::mt19937_64 rng(20261220);
  int planned = 0;
  for (int round = 0; round < 3000; ++round) {
    sChainInput in;
    in.geometry = {255, 63};
    in.extendedStart = 1 + rng() % 5000;
    in.extendedCount = 1 + rng() % 200000;
    const u64 end = in.extendedStart + in.extendedCount;
    const int count = int(rng() % 6);
    for (int i = 0; i < count; ++i) {
      sLogicalEntry e;
      e.start = in.extendedStart + rng() % (in.extendedCount + 10);
      e.count = 1 + rng() % 40000;
      e.type = u8(1 + rng() % 0x7F);
      if (e.type == 0x05 || e.type == 0x0F) e.type = 0x07;
      e.tableSector = rng() % 2 ? kNotSet : e.start - std::min<u64>(e.start, rng() % 3000);
      in.logicals.push_back(e);
    }
    if (rng() % 3 == 0) in.occupied.push_back({rng() % end, 1 + rng() % 5000});
    std::vector<sChainSector> chain;
    if (PlanChain(in, chain) != 0) continue;
    ++planned;
    std::vector<sLogicalEntry> sorted = in.logicals;
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
    ASSERT_FALSE(chain.empty());
    ASSERT_EQ(chain[0].sector, in.extendedStart);
    // Walk the chain as a reader would.
    std::vector<std::pair<u64, u64>> seen;
    u64 at = in.extendedStart;
    for (size_t k = 0; k < chain.size(); ++k) {
      ASSERT_EQ(chain[k].sector, at) << round;
      ASSERT_TRUE(at >= in.extendedStart && at < end) << round;
      for (const sLogicalEntry &e : sorted) ASSERT_FALSE(at >= e.start && at < e.start + e.count) << round;
      for (const sSectorRange &r : in.occupied) ASSERT_FALSE(r.Contains(at)) << round;
      ByteView v(chain[k].bytes.data(), kSectorBytes);
      ASSERT_TRUE(HasBootSignature(v));
      u64 next = 0;
      for (size_t i = 0; i < kEntryCount; ++i) {
        const sTableEntry e = ReadEntry(v, i);
        if (e.type == 0x05) next = in.extendedStart + e.start;
        else if (e.type != 0) seen.push_back({at + e.start, e.count});
      }
      if (next == 0) {
        ASSERT_EQ(k + 1, chain.size()) << round;
        break;
      }
      ASSERT_GT(next, at) << round;
      at = next;
    }
    ASSERT_EQ(seen.size(), sorted.size()) << round;
    for (size_t i = 0; i < sorted.size(); ++i) {
      EXPECT_EQ(seen[i].first, sorted[i].start) << round;
      EXPECT_EQ(seen[i].second, sorted[i].count) << round;
    }
  }
  EXPECT_GT(planned, 300);
}

}  // namespace
