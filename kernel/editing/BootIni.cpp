/*
 * Checks and repairs the partition numbers in BOOT.INI text, leaving disk and file access to its
 * callers. CheckBootIniText rebuilds the text line by line and records, for the ARC paths it can
 * place, where the partition digit lies and at which sector the partition starts. After the
 * partitions have changed, FixBootIniText asks for the present position of each recorded start and
 * overwrites the digit. One character replaces one character, so the recorded positions stay
 * valid.
 */
#include "kernel/editing/BootIni.h"

#include <cstdio>

namespace {

constexpr std::string_view kArcPattern = "multi(?)disk(?)rdisk(?)partition(?)\\";
constexpr size_t kRdiskAt = 21;
constexpr size_t kPartitionAt = 33;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = Lower(c);
  return out;
}

// The lines are views into file, which must outlive them. A last line without a line end still
// counts.
bool SplitLines(std::string_view file, std::vector<std::string_view> &lines) {
  size_t pos = 0;
  while (pos < file.size()) {
    size_t end = file.find('\n', pos);
    size_t next = end == std::string_view::npos ? file.size() : end + 1;
    std::string_view line = file.substr(pos, (end == std::string_view::npos ? file.size() : end) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kBootIniMaxLine) return false;
    for (unsigned char c : line)
      if (c < 32 && c != '\t' && c != '\r') return false;
    lines.push_back(line);
    pos = next;
  }
  return true;
}

// Whether path is an ARC path of a partition; then its rdisk and partition digits.
bool ParseArcPath(std::string_view path, u8 &rdisk, u8 &partition) {
  if (path.size() <= kArcPattern.size()) return false;
  std::string head = LowerAscii(path.substr(0, kArcPattern.size()));
  // Masks the four digit places so that one comparison checks everything else; with
  // "partition(10)" the bracket is out of place and the path is refused.
  for (size_t at : {size_t(6), size_t(13), kRdiskAt, kPartitionAt}) head[at] = '?';
  if (head != kArcPattern) return false;
  const char r = path[kRdiskAt], p = path[kPartitionAt];
  if (r < '0' || r > '9' || p < '1' || p > '9') return false;
  rdisk = u8(r - '0');
  partition = u8(p - '0');
  return true;
}

long LeadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Stops long before v could overflow a 32-bit long.
    if (v > 1000000) break;
  }
  return v;
}

}  // namespace

bool CheckBootIniText(std::string_view file, const PartitionStartOf &startOf, sBootIniState &out) {
  out = sBootIniState();
  std::vector<std::string_view> lines;
  if (!SplitLines(file, lines)) return false;

  int section = 0;
  bool timeoutSeen = false;
  auto examine = [&](std::string_view path, size_t pathPosition) {
    u8 rdisk = 0, partition = 0;
    if (out.entries.size() >= kBootIniMaxEntries || !ParseArcPath(path, rdisk, partition)) return;
    sArcEntry e;
    // The position refers to out.text, not to the file: after "[boot loader]" and "timeout=30"
    // with their line ends (27 bytes), the path of a default line starts at 35 and its digit lies
    // at 68.
    e.digitPosition = pathPosition + kPartitionAt;
    e.rdisk = rdisk;
    e.partitionIndex = u8(partition - 1);
    e.start = startOf ? startOf(rdisk, e.partitionIndex) : kNotSet;
    if (e.start != kNotSet) out.entries.push_back(e);
  };

  for (std::string_view line : lines) {
    if (!line.empty() && line[0] == '[') {
      if (section == 1 && !timeoutSeen) out.text += "timeout=30\r\n";
      std::string name = LowerAscii(line);
      section = name == "[boot loader]" ? 1 : name == "[operating systems]" ? 2 : 0;
      if (section == 1) timeoutSeen = false;
      out.text.append(line);
    } else if (section == 1 && line.size() >= 8 && LowerAscii(line.substr(0, 8)) == "timeout=") {
      timeoutSeen = true;
      const long value = LeadingNumber(line.substr(8));
      out.text.append(line.substr(0, 8));
      // Raises short timeouts to 30 and drops whatever follows the number: 5 or no digits give 30,
      // 45 stays 45.
      out.text += std::to_string(value > 29 ? value : 30);
    } else if (section == 1 && line.size() >= 8 && LowerAscii(line.substr(0, 8)) == "default=") {
      // Has to run before the append, while out.text.size() is still the start of this line.
      examine(line.substr(8), out.text.size() + 8);
      out.text.append(line);
    } else {
      if (section == 2) examine(line, out.text.size());
      out.text.append(line);
    }
    out.text += "\r\n";
  }
  return true;
}

eBootIniFix FixBootIniText(sBootIniState &state, const PartitionPositionOf &positionOf) {
  bool changed = false;
  // Edits a copy, so a failure at a later entry leaves state.text as it was.
  std::string text = state.text;
  for (const sArcEntry &e : state.entries) {
    const int k = positionOf ? positionOf(e.rdisk, e.start) : -1;
    if (k < 0 || k > 8 || e.digitPosition >= text.size()) return eBootIniFix::kFailed;
    if (k != e.partitionIndex) {
      text[e.digitPosition] = char('1' + k);
      changed = true;
    }
  }
  if (!changed) return eBootIniFix::kUnchanged;
  state.text = std::move(text);
  return eBootIniFix::kRewritten;
}

std::vector<u64> BootIniPartitionOrder(const std::vector<sCountedPartition> &records) {
  std::vector<u64> order;
  // Two passes put the primaries first and keep record order within each: 63 primary, 5000
  // logical, 9000 primary give 63, 9000, 5000.
  for (bool primary : {true, false})
    for (const sCountedPartition &r : records)
      if (r.primary == primary && r.fileSystem != fsUnallocated && r.fileSystem != fsExtended) order.push_back(r.start);
  return order;
}

std::string BootIniBackupName(const std::string &path, unsigned n) {
  char digits[8];
  std::snprintf(digits, sizeof digits, ".%03u", n % 1000);
  return path + digits;
}
