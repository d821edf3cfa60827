#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/TestSupport.h"

namespace {

using tw::test::Quote;

// Malformed global options are usage errors (exit 2) and touch nothing.
TEST(GlobalOptions, MalformedDiskFileOptionsAreUsageErrors) {
  tw::test::TempDir dir;
  const std::string disk = dir.file("disk.img");
  tw::test::MakeSparseFile(disk, 8 << 20);
  const std::string program = Quote(tw::test::TarnwellProgram()) + " --disk " + Quote(disk);
  const struct {
    const char *args;
    int exitCode;
  } cases[] = {
      {"--geometry 0/0 devices", 2},   {"--geometry 16 devices", 2},   {"--geometry 256/63 devices", 2},
      {"--sector-size 1000 devices", 2}, {"--sector-size 256 devices", 2}, {"--geometry 16/63 devices", 0},
      {"--sector-size 4096 devices", 0}, {"nosuchcommand", 2},
  };
  for (const auto &c : cases) {
    const auto r = tw::test::Run(program + " " + c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
    if (c.exitCode == 0) continue;
    // Under --json the same usage error is a JSON error object.
    const auto j = nlohmann::json::parse(tw::test::Run(program + " --json " + c.args).out, nullptr, false);
    ASSERT_TRUE(j.is_object() && j.contains("error")) << c.args;
    EXPECT_EQ(j["error"]["code"], 2) << c.args;
    EXPECT_FALSE(j["error"]["message"].get<std::string>().empty()) << c.args;
  }
  EXPECT_EQ(tw::test::Run(Quote(tw::test::TarnwellProgram()) + " --disk " + Quote(dir.file("missing.img")) + " devices")
                .exitCode,
            1)
      << "a disk file that cannot be opened is a failure, not a usage error";
}

// The global options may follow the command, as they do in sfdisk and most disk tools.
TEST(GlobalOptions, StandBeforeOrAfterTheCommand) {
  tw::test::TempDir dir;
  const std::string disk = dir.file("disk.img");
  tw::test::MakeSparseFile(disk, 8 << 20);
  const std::string program = Quote(tw::test::TarnwellProgram());
  const auto before = tw::test::Run(program + " --json --disk " + Quote(disk) + " devices");
  const auto after = tw::test::Run(program + " devices --disk " + Quote(disk) + " --json");
  const auto mixed = tw::test::Run(program + " --disk " + Quote(disk) + " devices --json");
  ASSERT_EQ(before.exitCode, 0) << before.err;
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(mixed.exitCode, 0) << mixed.err;
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(mixed.out, before.out);
}

}  // namespace

namespace {

// Under --json a failure is a JSON object on standard output too, whatever failed.
TEST(GlobalOptions, FailuresUnderJsonAreJsonObjects) {
  tw::test::TempDir dir;
  const std::string disk = dir.file("disk.img");
  tw::test::MakeSparseFile(disk, 8 << 20);
  const std::string program = Quote(tw::test::TarnwellProgram()) + " --json --disk " + Quote(disk);
  const struct {
    const char *args;
    int exitCode;
    const char *message;
  } cases[] = {
      {"nosuchcommand", 2, "nosuchcommand"},
      {"ls 128 7", 1, "no partition record 7"},
      {"devices 129", 2, ""},
      {"found 128 --results " , 2, ""},
      {"delete 128 --start 5 --yes", 1, ""},
  };
  for (const auto &c : cases) {
    const auto r = tw::test::Run(program + " " + c.args + " 2>/dev/null");
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << c.args << ": " << r.out;
    if (j.contains("error")) {
      EXPECT_EQ(j["error"]["code"], c.exitCode) << c.args;
      EXPECT_TRUE(j["error"].contains("status")) << c.args;
      EXPECT_NE(j["error"]["message"].get<std::string>().find(c.message), std::string::npos) << c.args << ": " << r.out;
    } else {
      // A command that reports its own failure in its object (an edit's status) may do so.
      EXPECT_TRUE(j.contains("status")) << c.args << ": " << r.out;
    }
  }
}

}  // namespace
