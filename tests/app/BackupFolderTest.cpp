// The one backup folder both front ends use: where it is, how it is made (the user's
// alone, folders that exist left as they are) and when it cannot be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/BackupFolder.h"
#include "tests/support/TestSupport.h"

namespace {

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

private:
  const char *name_;
  bool had_ = false;
  std::string old_;
};

mode_t ModeOf(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(BackupFolder, FollowsTheStateHomeAndFallsBackToTheHomeFolder) {
  struct Case {
    const char *state, *home, *expected;
  } cases[] = {
      {"/xdg", "/home/u", "/xdg/tarnwell/backups"},
      {"relative", "/home/u", "/home/u/.local/state/tarnwell/backups"},  // not absolute: ignored
      {nullptr, "/home/u", "/home/u/.local/state/tarnwell/backups"},
      {"", "/home/u", "/home/u/.local/state/tarnwell/backups"},
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.state ? c.state : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    ScopedEnv state("XDG_STATE_HOME", c.state), home("HOME", c.home);
    EXPECT_EQ(BackupFolderPath(), c.expected);
  }
}

TEST(BackupFolder, MakesTheMissingFoldersForTheUserAloneAndLeavesOthersAsTheyAre) {
  tw::test::TempDir dir;
  const std::string state = dir.file("state");
  ASSERT_EQ(::mkdir(state.c_str(), 0755), 0);
  ScopedEnv env("XDG_STATE_HOME", state.c_str());
  const mode_t oldMask = ::umask(0);  // a lax umask must not loosen the folders made
  const std::string folder = DefaultBackupFolder();
  ::umask(oldMask);
  EXPECT_EQ(folder, state + "/tarnwell/backups");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(state + "/tarnwell"), 0700u);
  EXPECT_EQ(ModeOf(state), 0755u);
  // Made already: nothing changes, nothing fails.
  std::string reason;
  EXPECT_TRUE(MakeBackupFolder(folder, reason)) << reason;
}

TEST(BackupFolder, AFileInTheWayIsReportedAndTheFolderStillNamed) {
  tw::test::TempDir dir;
  const std::string state = dir.file("state");
  tw::test::WriteFile(state, {1});
  std::string reason;
  EXPECT_FALSE(MakeBackupFolder(state + "/tarnwell/backups", reason));
  EXPECT_NE(reason.find(state), std::string::npos) << reason;
  ScopedEnv env("XDG_STATE_HOME", state.c_str());
  // The backup written there then fails and says where it tried.
  EXPECT_EQ(DefaultBackupFolder(), state + "/tarnwell/backups");
  EXPECT_FALSE(MakeBackupFolder("", reason));
}
