// BOOT.INI of a Windows installation names its system partition by number
// ("multi(0)disk(0)rdisk(R)partition(P)\..."). When partitions are inserted or deleted
// those numbers shift; the check records which partition each path named, and the fix
// rewrites the numbers so they name the same partitions again.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/core/KTypes.h"

inline constexpr size_t kBootIniMaxEntries = 10;
inline constexpr size_t kBootIniMaxLine = 4096;

struct sArcEntry {
  size_t digitPosition = 0;  // of the partition digit in the rewritten text
  u8 rdisk = 0;
  u8 partitionIndex = 0;     // the number in the file minus one
  u64 start = kNotSet;       // absolute start of the partition it named
};

struct sBootIniState {
  std::string text;  // the rewritten text (Windows-1252, CR LF line ends)
  std::vector<sArcEntry> entries;
};

// The absolute start of the partition counted as number index + 1 on disk 128 + rdisk,
// or kNotSet; and the inverse, the position (from 0) of the partition starting at start,
// or -1 when it is gone.
using PartitionStartOf = std::function<u64(u8 rdisk, u8 index)>;
using PartitionPositionOf = std::function<int(u8 rdisk, u64 start)>;

// False when the file is no text a boot loader could read (a control byte other than
// tab, CR and LF, or an overlong line); the file is then left alone.
bool CheckBootIniText(std::string_view file, const PartitionStartOf &startOf, sBootIniState &out);

enum class eBootIniFix : u8 { kUnchanged, kRewritten, kFailed };
// Puts the present partition numbers into state.text. kFailed when a partition is gone
// or its number no longer fits one digit.
eBootIniFix FixBootIniText(sBootIniState &state, const PartitionPositionOf &positionOf);

// The starts of a disk's partitions in the order BOOT.INI counts them: primary
// partitions holding a file system (other than the extended one), then logical ones.
struct sCountedPartition {
  bool primary = true;
  u8 fileSystem = 0;
  u64 start = 0;
};
std::vector<u64> BootIniPartitionOrder(const std::vector<sCountedPartition> &records);

// "BOOT.INI.000", ".001", ...: the n-th backup name of a path.
std::string BootIniBackupName(const std::string &path, unsigned n);
