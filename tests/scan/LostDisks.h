// The damaged disks of tests/fixtures/lost-disks.sh, built once per test program, and
// what a QuickScan must find on each (known by construction).
#pragma once
#include <string>
#include <vector>

#include "kernel/core/KTypes.h"

namespace tw::test {

struct ExpectedPartition {
  u64 start, sectors;
  u8 fs;
  u32 evidence;
  const char *label;
};

struct LostDisk {
  const char *image;
  std::vector<ExpectedPartition> partitions;
};

// The folder holding the images; empty (and the reason in why) when they cannot be made.
const std::string &LostDiskFolder(std::string *why = nullptr);

// Declares `folder` (the damaged disks) in a test body, or skips the test with the reason.
#define REQUIRE_LOST_DISKS()                                       \
  std::string why;                                                 \
  const std::string &folder = ::tw::test::LostDiskFolder(&why);    \
  if (folder.empty()) GTEST_SKIP() << why;
const std::vector<LostDisk> &LostDisks();

// The folder of tests/fixtures/superscan-disks.sh's disks (volumes only a SuperScan
// finds); empty when they cannot be made here.
const std::string &SuperScanDisks();

// Declares `disks` (that folder) in a test body, or skips the test.
#define REQUIRE_SUPERSCAN_DISKS()                                  \
  const std::string &disks = ::tw::test::SuperScanDisks();         \
  if (disks.empty()) GTEST_SKIP() << "the SuperScan disks cannot be made here"

}  // namespace tw::test
