// The mount table of /proc/self/mountinfo and the swap list of /proc/swaps.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kernel/core/KTypes.h"

struct sMountEntry {
  u32 major = 0, minor = 0;  // the mounted device
  std::string root;          // the folder of the file system that is mounted
  std::string mountPoint;    // unescaped: "/media/my disk"
  std::string fileSystemType;
  std::string source;        // "/dev/sda1"
};

// One entry per well-formed line; malformed lines are passed over.
std::vector<sMountEntry> ParseMountInfo(std::string_view text);

// The device paths of /proc/swaps (header line skipped), unescaped.
std::vector<std::string> ParseSwaps(std::string_view text);

// A small system file (/proc, /sys, /etc) read whole, at most 4 MiB; empty when it
// cannot be read.
std::string ReadSystemFile(const std::string &path);

// The mount table and swap list under a /proc root.
struct sUsageTables {
  std::vector<sMountEntry> mounts;
  std::vector<std::string> swaps;
};
sUsageTables ReadUsageTables(const std::string &procRoot);

// Undoes the octal escapes (\040 blank, \011 tab, \012 newline, \134 backslash) that the
// kernel writes into mount and swap tables.
std::string UnescapeMountField(std::string_view field);
