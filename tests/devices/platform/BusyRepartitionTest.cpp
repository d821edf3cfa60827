#include <gtest/gtest.h>

#include "kernel/devices/platform/BusyRepartition.h"

namespace {

sSysPartition Part(const char *name, u32 number, u64 start512, u64 size512) {
  sSysPartition p;
  p.name = name;
  p.number = number;
  p.start = start512;
  p.sectors = size512;
  return p;
}

TEST(PlatformBusyRepartition, TouchesOnlyWhatChangedAndIsFree) {
  std::vector<sSysPartition> current = {Part("sda1", 1, 2048, 1000), Part("sda2", 2, 4096, 1000),
                                        Part("sda5", 5, 8192, 500), Part("sda6", 6, 9000, 500)};
  std::set<std::string> busy = {"sda1", "sda6"};
  std::vector<sPartitionSpan> layout = {
      {1, 2048, 1000},  // unchanged, in use: kept
      {2, 4096, 2000},  // grown, free: deleted and added again
      {3, 20000, 100},  // new
      {6, 9100, 500},   // moved while in use: blocked
      // 5 is gone
  };
  sRepartitionPlan plan = PlanBusyRepartition(current, busy, layout, 512);
  std::vector<sRepartitionStep> expected = {
      {false, 2, 0, 0},
      {false, 5, 0, 0},
      {true, 2, 4096ull * 512, 2000ull * 512},
      {true, 3, 20000ull * 512, 100ull * 512},
  };
  EXPECT_EQ(plan.steps, expected);
  EXPECT_EQ(plan.blocked, std::vector<u32>{6});
}

TEST(PlatformBusyRepartition, ComparesInBytesAcrossSectorSizes) {
  std::vector<sSysPartition> current = {Part("nvme0n1p1", 1, 2048, 8192)};
  std::vector<sPartitionSpan> same = {{1, 256, 1024}};  // 4096-byte sectors
  EXPECT_TRUE(PlanBusyRepartition(current, {}, same, 4096).steps.empty());
  std::vector<sPartitionSpan> odd = {{0, 1, 1}, {4, 10, 0}, {7, 1, 1}, {7, 5, 5}, {8, ~u64(0) / 2, 1}};
  sRepartitionPlan plan = PlanBusyRepartition({}, {}, odd, 512);
  // Number 0, empty and unrepresentable spans are passed over; a number given twice once.
  ASSERT_EQ(plan.steps.size(), 1u);
  EXPECT_EQ(plan.steps[0], (sRepartitionStep{true, 7, 512, 512}));
}

}  // namespace
