// Linked into every test program: records built directly by a test open their drives
// as they do under a running kernel root.
#include "kernel/filesystems/DriveFactory.h"

namespace {
const bool installed = (InstallFileSystems(), true);
}

// Scans keep their results in the user's state folder: a test program keeps its own, so
// runs never see each other's (or the user's) scans. Tests that choose one set it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {
struct OwnStateFolder {
  std::filesystem::path folder;
  OwnStateFolder() {
    folder = std::filesystem::temp_directory_path() / ("tarnwell-test-state-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    setenv("XDG_STATE_HOME", folder.c_str(), 1);
  }
  ~OwnStateFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};
const OwnStateFolder ownStateFolder;
}  // namespace
