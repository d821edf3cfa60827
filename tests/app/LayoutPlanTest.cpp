// The plan for several found partitions, decided from the facts alone: the refusals that
// must come before anything is written, and where the extended partition goes.
#include <gtest/gtest.h>

#include "app/LayoutPlan.h"
#include "kernel/interfaces/FrontEnd.h"

namespace {

sPlanVolume Volume(u32 index, u64 start, u64 sectors, u64 hidden) {
  sPlanVolume v;
  v.index = index;
  v.start = start;
  v.sectors = sectors;
  v.hiddenSectors = hidden;
  v.fileSystem = "FAT32";
  return v;
}

// A 262144-sector disk with 1 MiB-aligned volumes and 32-sector tracks.
sLayoutRequest Disk(std::vector<sPlanVolume> volumes, std::vector<sStandingPartition> standing = {},
                    std::vector<sSectorArea> unallocated = {{32, 262112}}) {
  sLayoutRequest r;
  r.volumes = std::move(volumes);
  r.standing = std::move(standing);
  r.unallocated = std::move(unallocated);
  r.sectorsPerTrack = 32;
  return r;
}

TEST(LayoutPlan, RefusesWhatCannotStandTogether) {
  const struct {
    const char *what;
    sLayoutRequest request;
    u8 status;
    std::vector<std::string> named;
  } cases[] = {
      {"five primaries",
       Disk({Volume(0, 2048, 2048, 2048), Volume(1, 4096, 2048, 4096), Volume(2, 6144, 2048, 6144),
             Volume(3, 8192, 2048, 8192), Volume(4, 10240, 2048, 10240)}),
       kEditNoEntry,
       {"needs 5 entries", "only 4 are free"}},
      {"three primaries and a new extended partition with one entry taken",
       Disk({Volume(0, 2048, 2048, 2048), Volume(1, 4096, 2048, 4096), Volume(2, 6144, 2048, 6144),
             Volume(3, 10240, 2048, 2048)},
            {{100000, 2048, true, false, 0}}, {{32, 99968}, {102048, 160096}}),
       kEditNoEntry,
       {"and the extended partition", "only 3 are free"}},
      {"a primary between two logical drives",
       Disk({Volume(0, 4096, 2048, 2048), Volume(1, 8192, 2048, 8192), Volume(2, 12288, 2048, 2048)}),
       kEditBadExtended,
       {"#1 (FAT32 at 8192, 2048 sectors) is a primary partition between", "#0", "#2"}},
      {"a drive across the extended partition's edge",
       Disk({Volume(0, 30000, 20000, 2048)}, {{40000, 100000, true, true, 0}}, {{32, 39968}}),
       kEditOverlaps,
       {"#0 (FAT32 at 30000, 20000 sectors)", "the extended partition at 40000"}},
      {"a primary partition of the table between the extended partition and the drive outside it",
       Disk({Volume(0, 150000, 2048, 2048)}, {{40000, 100000, true, true, 0}, {140000, 8000, true, false, 0}},
            {{32, 39968}, {148000, 114144}}),
       kEditBadExtended,
       {"the primary partition at 140000 (8000 sectors) in the table stands between them"}},
      {"a logical drive right behind another",
       Disk({Volume(0, 4096, 2048, 2048), Volume(1, 6144, 2048, 2048)}),
       kEditOverlaps,
       {"#1 (FAT32 at 6144, 2048 sectors) leaves no room in front of it"}},
  };
  for (const auto &c : cases) {
    const sLayoutPlan plan = PlanLayout(c.request);
    EXPECT_EQ(plan.status, c.status) << c.what << ": " << plan.refusal;
    for (const std::string &name : c.named)
      EXPECT_NE(plan.refusal.find(name), std::string::npos) << c.what << ": " << plan.refusal;
    EXPECT_NE(plan.refusal.find("Nothing was written."), std::string::npos) << c.what;
  }
}

TEST(LayoutPlan, PlacesTheExtendedPartitionForTheLogicalDrives) {
  const sStandingPartition extended{40000, 20000, true, true, 0};
  const struct {
    const char *what;
    sLayoutRequest request;
    sLayoutPlan::eContainer container;
    sSectorArea area;
  } cases[] = {
      // Two logical drives (hidden sectors from their records) and a primary: the new
      // extended partition starts at the first record and ends on the track after the
      // last drive, the primary left outside.
      {"made", Disk({Volume(0, 2048, 2048, 2048), Volume(1, 6144, 2048, 2048), Volume(2, 10240, 2000, 2048)}),
       sLayoutPlan::eContainer::made, {4096, 8160}},
      // A record only one sector in front of the first drive leaves it no room: the
      // partition starts a track before it.
      {"record a sector before", Disk({Volume(0, 6144, 2048, 1)}), sLayoutPlan::eContainer::made, {6112, 2080}},
      // Its record found on the disk says more than its hidden sectors counted from the
      // disk's start.
      {"record found", [] {
         sPlanVolume v = Volume(0, 6144, 2048, 6144);
         v.recordDistance = 2048;
         return Disk({v});
       }(),
       sLayoutPlan::eContainer::made, {4096, 4096}},
      {"inside the standing one", Disk({Volume(0, 45000, 2048, 63)}, {extended}, {{32, 39968}, {60000, 202144}}),
       sLayoutPlan::eContainer::standing, {40000, 20000}},
      {"just after it", Disk({Volume(0, 62048, 4096, 2048)}, {extended}, {{32, 39968}, {60000, 202144}}),
       sLayoutPlan::eContainer::grown, {40000, 26144}},
      {"just before it", Disk({Volume(0, 32768, 4096, 2048)}, {extended}, {{32, 39968}, {60000, 202144}}),
       sLayoutPlan::eContainer::grown, {30720, 29280}},
  };
  for (const auto &c : cases) {
    const sLayoutPlan plan = PlanLayout(c.request);
    ASSERT_EQ(plan.status, 0) << c.what << ": " << plan.refusal;
    EXPECT_EQ(plan.container, c.container) << c.what;
    EXPECT_EQ(plan.extended, c.area) << c.what << ": " << plan.extended.start << " " << plan.extended.sectors;
  }
}

// A found partition that the table holds as it is stays out of the plan; one that the
// table holds differently overlaps it.
TEST(LayoutPlan, WhatTheTableHoldsIsLeftAsItIs) {
  const sLayoutPlan plan =
      PlanLayout(Disk({Volume(0, 2048, 2048, 2048), Volume(1, 6144, 2048, 6144)}, {{2048, 2048, true, false, 0}},
                      {{32, 2016}, {4096, 258048}}));
  ASSERT_EQ(plan.status, 0) << plan.refusal;
  ASSERT_EQ(plan.present.size(), 1u);
  EXPECT_EQ(plan.present[0].index, 0u);
  ASSERT_EQ(plan.volumes.size(), 1u);
  EXPECT_EQ(plan.volumes[0].index, 1u);
  EXPECT_EQ(PlanLayout(Disk({Volume(0, 2048, 4096, 2048)}, {{2048, 2048, true, false, 0}})).status, kEditOverlaps);
  // The same volume found twice is one partition, not two that overlap.
  const sLayoutPlan twice = PlanLayout(Disk({Volume(3, 6144, 2048, 6144), Volume(1, 6144, 2048, 6144)}));
  ASSERT_EQ(twice.status, 0) << twice.refusal;
  ASSERT_EQ(twice.volumes.size(), 1u);
  EXPECT_EQ(twice.volumes[0].index, 1u);
}

// A GUID table has no extended partition and more than four entries: five volumes, two
// of them once logical drives, all go in as entries of their own.
TEST(LayoutPlan, OnAGuidTableEveryVolumeIsAnEntryOfItsOwn) {
  sLayoutRequest r = Disk({Volume(0, 2048, 2048, 2048), Volume(1, 6144, 2048, 2048), Volume(2, 10240, 2048, 2048),
                           Volume(3, 14336, 2048, 14336), Volume(4, 18432, 2048, 18432)});
  r.guidTable = true;
  const sLayoutPlan plan = PlanLayout(r);
  ASSERT_EQ(plan.status, 0) << plan.refusal;
  EXPECT_EQ(plan.container, sLayoutPlan::eContainer::none);
  ASSERT_EQ(plan.volumes.size(), 5u);
  for (const sPlanVolume &v : plan.volumes) EXPECT_FALSE(v.logical) << v.index;
}

}  // namespace
