// The disk-file options as the program takes them: --disk, --geometry, --sector-size and
// TARNWELL_DISKS, seen through `tarnwell --json devices`.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace {

using tw::test::Quote;

// Runs the built program as a separate process. GTEST_SKIP in SetUp keeps the test body from
// running when the program is absent. The two images differ in size so that the output tells them
// apart: 2048 and 1024 sectors of 512 bytes.
class PlatformDiskOptions : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(tw::test::TarnwellProgram())) GTEST_SKIP() << "the tarnwell program is not built";
    a = tmp.file("a.img");
    b = tmp.file("b dir.img");  // a blank in the name
    tw::test::MakeSparseFile(a, 1024 * 1024);
    tw::test::MakeSparseFile(b, 512 * 1024);
  }

  // env goes in front of the program as a shell assignment, so it holds for this one command and
  // leaves the test process alone. Values in env and args must already be quoted for the shell.
  tw::test::CommandResult Tarnwell(const std::string &args, const std::string &env = {}) {
    return tw::test::Run(env + " " + Quote(tw::test::TarnwellProgram()) + " " + args);
  }

  tw::test::TempDir tmp;
  std::string a, b;
};

// The 1 MiB file is 256 sectors at 4096 bytes and 2048 at 512. The second run shows the defaults
// that apply without options.
TEST_F(PlatformDiskOptions, GeometryAndSectorSizeReachTheDevice) {
  auto r = Tarnwell("--disk " + Quote(a) + " --geometry 16/32 --sector-size 4096 --json devices");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"heads\": 16"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"sectors_per_track\": 32"), std::string::npos);
  EXPECT_NE(r.out.find("\"bytes_per_sector\": 4096"), std::string::npos);
  EXPECT_NE(r.out.find("\"total_sectors\": 256"), std::string::npos);

  r = Tarnwell("--disk " + Quote(a) + " --json devices");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"heads\": 255"), std::string::npos);
  EXPECT_NE(r.out.find("\"sectors_per_track\": 63"), std::string::npos);
  EXPECT_NE(r.out.find("\"total_sectors\": 2048"), std::string::npos);
}

// The colon separates the paths, and quoting the joined value keeps the blank in the second name
// intact. Position in the output proves the order.
TEST_F(PlatformDiskOptions, DisksFromTheEnvironmentInOrder) {
  auto r = Tarnwell("--json devices", "TARNWELL_DISKS=" + Quote(a + ":" + b));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  size_t first = r.out.find("\"total_sectors\": 2048"), second = r.out.find("\"total_sectors\": 1024");
  ASSERT_NE(first, std::string::npos) << r.out;
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_LT(first, second);
  EXPECT_NE(r.out.find("\"number\": 129"), std::string::npos);
}

// Each bad option must give a failing exit code and a message, and the image must stay byte for
// byte the same.
TEST_F(PlatformDiskOptions, UnusableOptionsFailWithoutTouchingTheFile) {
  std::vector<uint8_t> before = tw::test::ReadFile(a);
  for (const char *args : {"--geometry 0/63", "--geometry 255/64", "--geometry x", "--sector-size 1000"}) {
    auto r = Tarnwell("--disk " + Quote(a) + " " + std::string(args) + " --json devices");
    EXPECT_NE(r.exitCode, 0) << args;
    EXPECT_FALSE(r.err.empty()) << args;
  }
  auto r = Tarnwell("--disk " + Quote(tmp.file("missing.img")) + " devices");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("missing.img"), std::string::npos) << r.err;
  EXPECT_EQ(tw::test::ReadFile(a), before);
}

}  // namespace
