/*
 * Gives the tests temporary folders, shell commands with captured output, and whole-file reads and
 * writes. Run sends both output streams to files in a TempDir and reads them back before that
 * folder is removed; Quote keeps paths intact in the command lines built here.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace tw::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwell-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
  // pattern.
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

static std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

CommandResult Run(const std::string &commandLine) {
  TempDir tmp;
  std::string outFile = tmp.file("out"), errFile = tmp.file("err");
  // The parentheses make the redirections cover the whole command line, so with "a; b" the output
  // of both is captured.
  std::string full = "(" + commandLine + ") </dev/null >" + Quote(outFile) + " 2>" + Quote(errFile);
  int status = std::system(full.c_str());
  CommandResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(outFile);
  r.err = Slurp(errFile);
  return r;
}

bool HaveTools(const std::vector<std::string> &programs) {
  for (const auto &p : programs) {
    if (std::system(("command -v " + Quote(p) + " >/dev/null 2>&1").c_str()) != 0) return false;
  }
  return true;
}

std::string SourceDir() {
  if (const char *env = std::getenv("TARNWELL_SOURCE_DIR")) return env;
  return TARNWELL_SOURCE_DIR;
}

std::string FixtureScript(const std::string &name) { return SourceDir() + "/tests/fixtures/" + name; }

std::string TarnwellProgram() {
  if (const char *env = std::getenv("TARNWELL_BIN_DIR")) return std::string(env) + "/tarnwell";
  return std::string(TARNWELL_BIN_DIR) + "/tarnwell";
}

std::string Quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote added
    // and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// A file that can't be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string &path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string TarnwellOn(const std::string &disk, const std::string &args) {
  // args goes in unquoted so that it can hold several options; the caller quotes any path in it.
  return "TZ=UTC " + Quote(TarnwellProgram()) + " --disk " + Quote(disk) + " " + args;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void MakeSparseFile(const std::string &path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.close();
  std::filesystem::resize_file(path, bytes);
}

}  // namespace tw::test
