// A table write the system refuses says what the system said, in words and in the JSON
// error. The refusal is a real one: the command runs with a file-size limit of 0, so
// every write into the disk file fails with EFBIG, while its output goes through pipes,
// which the limit does not touch.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

#include "tests/support/TestSupport.h"

namespace tw::test {
namespace {

using nlohmann::json;

// The command with the limit; standard output and error reach the caller through pipes.
CommandResult RunWithoutFileRoom(const std::string &in, const std::string &args) {
  const std::string limited = "(trap '' XFSZ; ulimit -f 0; exec " + Quote(TarnwellProgram()) + " " + args + ")";
  return tw::test::Run("cd " + Quote(in) + " && ( " + limited + " 2>&1 >&3 | cat >&2 ) 3>&1 | cat");
}

TEST(WriteFailureReason, TheSystemsWordsFollowTheMessage) {
  TW_REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "mcopy", "ntfscp");
  TempDir dir;
  const std::string in = dir.path().string();
  ASSERT_EQ(tw::test::Run(Quote(FixtureScript("demo-disk.sh")) + " " + Quote(dir.file("demo.img"))).exitCode, 0);
  // A copy whose master boot record lost its entries, QuickScanned while writing works.
  ASSERT_EQ(tw::test::Run("cd " + Quote(in) + " && cp demo.img lost.img && dd if=/dev/zero of=lost.img bs=1 seek=446 count=64 "
                "conv=notrunc status=none").exitCode, 0);
  ASSERT_EQ(tw::test::Run("cd " + Quote(in) + " && " + Quote(TarnwellProgram()) + " --disk lost.img quickscan 128").exitCode, 0);
  const auto demo = ReadFile(dir.file("demo.img"));
  const auto lost = ReadFile(dir.file("lost.img"));

  // strerror(EFBIG), as the C library words it.
  const std::string expected = std::string("Unable to write sectors to the device! The system says: ") +
                               std::strerror(EFBIG) + ".";
  const struct {
    const char *args;
  } cases[] = {
      {"--disk demo.img fix-mbr 128 --yes"},
      {"--disk demo.img set-active 128 --start 2048 --yes"},
      {"--disk lost.img recover 128 --found 0 --no-backup --yes"},
  };
  for (const auto &c : cases) {
    CommandResult text = RunWithoutFileRoom(in, c.args);
    EXPECT_NE(text.err.find(expected), std::string::npos) << c.args << ":\n" << text.err;

    CommandResult r = RunWithoutFileRoom(in, std::string("--json ") + c.args);
    json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << c.args << ":\n" << r.out;
    ASSERT_TRUE(j.contains("error")) << c.args << ":\n" << r.out;
    EXPECT_EQ(j["error"]["code"], 1) << c.args;
    EXPECT_EQ(j["error"]["status"], 5) << c.args;
    EXPECT_NE(j["error"]["message"].get<std::string>().find(expected), std::string::npos) << c.args;
    EXPECT_EQ(j["written"], false) << c.args;
  }
  EXPECT_EQ(ReadFile(dir.file("demo.img")), demo);
  EXPECT_EQ(ReadFile(dir.file("lost.img")), lost);
}

}  // namespace
}  // namespace tw::test
