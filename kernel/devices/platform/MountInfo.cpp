#include "kernel/devices/platform/MountInfo.h"

#include <charconv>
#include <fstream>

namespace {

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

template <typename F>
void ForEachLine(std::string_view text, F &&f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

bool ParseNumber(std::string_view s, u32 &v) {
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

std::string UnescapeMountField(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i > 3 && field[i + 1] >= '0' &&
        field[i + 1] <= '3' && octal(field[i + 2]) && octal(field[i + 3])) {
      out.push_back(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<sMountEntry> ParseMountInfo(std::string_view text) {
  // id parent major:minor root mount-point options [optional fields...] - type source super-options
  std::vector<sMountEntry> entries;
  ForEachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> f = SplitFields(line);
    if (f.size() < 7) return;
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 2 >= f.size()) return;
    std::string_view dev = f[2];
    size_t colon = dev.find(':');
    sMountEntry e;
    if (colon == std::string_view::npos || !ParseNumber(dev.substr(0, colon), e.major) ||
        !ParseNumber(dev.substr(colon + 1), e.minor))
      return;
    e.root = UnescapeMountField(f[3]);
    e.mountPoint = UnescapeMountField(f[4]);
    e.fileSystemType = UnescapeMountField(f[dash + 1]);
    e.source = UnescapeMountField(f[dash + 2]);
    entries.push_back(std::move(e));
  });
  return entries;
}

std::vector<std::string> ParseSwaps(std::string_view text) {
  std::vector<std::string> paths;
  bool header = true;
  ForEachLine(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    std::vector<std::string_view> f = SplitFields(line);
    if (!f.empty()) paths.push_back(UnescapeMountField(f[0]));
  });
  return paths;
}

std::string ReadSystemFile(const std::string &path) {
  constexpr size_t kLimit = 4u << 20;
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char chunk[65536];
  while (in && text.size() < kLimit) {
    in.read(chunk, sizeof(chunk));
    text.append(chunk, size_t(in.gcount()));
  }
  if (text.size() > kLimit) text.resize(kLimit);
  return text;
}

sUsageTables ReadUsageTables(const std::string &procRoot) {
  return {ParseMountInfo(ReadSystemFile(procRoot + "/self/mountinfo")), ParseSwaps(ReadSystemFile(procRoot + "/swaps"))};
}
