// Helpers shared by every test suite: a temporary folder that removes itself, running
// outside tools (fixture makers and oracles) and the built program, reading files.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

struct CommandResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a shell command line; stdin is /dev/null.
CommandResult Run(const std::string &commandLine);

// True when every named program is on PATH; tests skip with a clear message otherwise.
bool HaveTools(const std::vector<std::string> &programs);

// Path of a fixture script under tests/fixtures, and of the built `tarnwell` program.
std::string FixtureScript(const std::string &name);
std::string TarnwellProgram();
std::string SourceDir();

// Quotes a string for the shell.
std::string Quote(const std::string &s);

std::vector<uint8_t> ReadFile(const std::string &path);
std::string ReadText(const std::string &path);  // the file's bytes as a string
// A command line running the built program on one disk file (TZ=UTC, so that FAT times
// read as The Sleuth Kit's -z UTC reads them).
std::string TarnwellOn(const std::string &disk, const std::string &args);
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);

// Creates a sparse file of the given size.
void MakeSparseFile(const std::string &path, uint64_t bytes);

}  // namespace tw::test

#define TW_REQUIRE_TOOLS(...)                                                     \
  do {                                                                            \
    if (!::tw::test::HaveTools({__VA_ARGS__})) GTEST_SKIP() << "missing tools: " #__VA_ARGS__; \
  } while (0)
