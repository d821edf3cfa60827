/*
 * Builds a one-line description of the running system from os-release text and uname.
 * DescribeSystem hands the file's text to PrettyNameFromOsRelease, which finds the entry and
 * passes its raw value to Unquote. An empty name is the signal that moves DescribeSystem on to its
 * next fallback.
 */
#include "kernel/devices/platform/SystemName.h"

#include <sys/utsname.h>

#include "kernel/devices/platform/MountInfo.h"

namespace {

std::string Unquote(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r' || value.back() == '\t')) value.remove_suffix(1);
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // quote.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    char quote = value.front();
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      // Shell-style escapes inside double quotes: \" \\ \$ \`
      if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
      out.push_back(value[i]);
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

std::string PrettyNameFromOsRelease(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.rfind("PRETTY_NAME=", 0) == 0) return Unquote(line.substr(12));
    pos = end + 1;
  }
  return {};
}

std::string DescribeSystem(const std::string &osReleasePath) {
  std::string name = PrettyNameFromOsRelease(ReadSystemFile(osReleasePath));
  // Just the standard path has this fallback, so a caller naming a different file does not get the
  // host's distribution name from /usr/lib.
  if (name.empty() && osReleasePath == "/etc/os-release") name = PrettyNameFromOsRelease(ReadSystemFile("/usr/lib/os-release"));
  if (name.empty()) name = "Linux";
  struct utsname u {};
  if (uname(&u) == 0 && u.release[0]) name += std::string(", ") + u.sysname + " " + u.release;
  return name;
}
