// A test suite over one partitioned FAT disk (tests/fixtures/fat-disk.sh), built once
// per suite in a temporary folder; disk_ is empty when it could not be made.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

class FatDiskSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new tw::test::TempDir();
    disk_ = dir_->file("disk.img");
    if (tw::test::Run(tw::test::Quote(tw::test::FixtureScript("fat-disk.sh")) + " " + tw::test::Quote(disk_)).exitCode != 0)
      disk_.clear();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static inline tw::test::TempDir *dir_ = nullptr;
  static inline std::string disk_;
};
