/*
 * Works out which parts of a disk the running system uses, by matching device numbers and names
 * from sysfs against the mount and swap tables. FindBusyParts does the matching; FindBusyRange
 * narrows its result to a sector range, and FindBusyLoopBacking applies it to loop devices that
 * sit on a file. FindBusyRange relies on each reason starting with the device path and a blank.
 * BuildVolumeTable stands apart and turns the same mount table into drive records.
 */
#include "kernel/devices/platform/WriteGuard.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string BaseName(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The block device name a swap path stands for ("/dev/sda2", "/dev/disk/by-uuid/..." -> "sda2").
std::string SwapDeviceName(const std::string &path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  // canonical fails for a path that does not exist; the last component then still lets "/dev/sda2"
  // match sda2.
  return ec ? BaseName(path) : real.filename().string();
}

}  // namespace

std::string sBusyReport::Joined() const {
  std::string text;
  for (const std::string &r : reasons) {
    if (!text.empty()) text += "; ";
    text += r;
  }
  return text;
}

// Treats the disk as the first node and its partitions as further ones, and tests each for a
// mount, swap and holders. One node can give up to three reasons but enters parts once.
sBusyReport FindBusyParts(const CKSysfs &sysfs, const std::string &disk, const std::string &devRoot,
                          const std::vector<sMountEntry> &mounts, const std::vector<std::string> &swaps) {
  struct Node {
    std::string name, partition;  // partition empty for the whole disk
    u32 major = 0, minor = 0;
    bool haveNumbers = false;
  };
  std::vector<Node> nodes;
  Node whole{disk, {}, 0, 0, false};
  whole.haveNumbers = sysfs.DeviceNumbers(disk, whole.major, whole.minor);
  nodes.push_back(whole);
  // A partition reporting 0:0 counts as having no numbers and is matched by swap name and holders
  // alone.
  for (const sSysPartition &p : sysfs.Partitions(disk)) nodes.push_back({p.name, p.name, p.major, p.minor, p.major || p.minor});

  std::set<std::string> swapNames;
  for (const std::string &s : swaps) swapNames.insert(SwapDeviceName(s));

  sBusyReport report;
  for (const Node &n : nodes) {
    const std::string path = devRoot + "/" + n.name;
    bool busy = false;
    if (n.haveNumbers) {
      for (const sMountEntry &m : mounts) {
        if (m.major == n.major && m.minor == n.minor) {
          report.reasons.push_back(path + " is mounted on " + m.mountPoint);
          busy = true;
          break;
        }
      }
    }
    if (swapNames.count(n.name)) {
      report.reasons.push_back(path + " is in use as swap");
      busy = true;
    }
    std::vector<std::string> holders = sysfs.Holders(disk, n.partition);
    if (!holders.empty()) {
      std::string list;
      for (const std::string &h : holders) list += (list.empty() ? "" : ", ") + h;
      report.reasons.push_back(path + " is held by " + list);
      busy = true;
    }
    if (busy) report.parts.insert(n.name);
  }
  return report;
}

sBusyReport FindBusyRange(const CKSysfs &sysfs, const std::string &disk, const std::string &devRoot,
                          const std::vector<sMountEntry> &mounts, const std::vector<std::string> &swaps, u64 start,
                          u64 count, bool &holdsRoot) {
  holdsRoot = false;
  const sBusyReport all = FindBusyParts(sysfs, disk, devRoot, mounts, swaps);
  // The whole disk always counts: a file system or holder on it covers every part.
  std::vector<std::pair<std::string, std::pair<u32, u32>>> touched;
  u32 major = 0, minor = 0;
  sysfs.DeviceNumbers(disk, major, minor);
  touched.push_back({disk, {major, minor}});
  for (const sSysPartition &p : sysfs.Partitions(disk)) {
    // Both ranges are half-open, so touching ends do not overlap: start 100, count 50 misses a
    // partition starting at 150 but meets one starting at 149.
    const bool overlaps = start == kNotSet || (p.start < start + count && start < p.start + p.sectors);
    if (overlaps) touched.push_back({p.name, {p.major, p.minor}});
  }
  sBusyReport report;
  for (const auto &[name, numbers] : touched) {
    if (!all.parts.count(name)) continue;
    report.parts.insert(name);
    // The trailing blank keeps the reasons of sda10 out of those for sda1.
    const std::string prefix = devRoot + "/" + name + " ";
    for (const std::string &r : all.reasons)
      if (r.rfind(prefix, 0) == 0) report.reasons.push_back(r);
    // Searches the whole mount table and not the reasons, since these name just the first mount of
    // a device and the root may be a later one.
    for (const sMountEntry &m : mounts)
      if ((numbers.first || numbers.second) && m.major == numbers.first && m.minor == numbers.second &&
          m.mountPoint == "/")
        holdsRoot = true;
  }
  return report;
}

// Keeps seen and fromRoot in step with table: seen maps a device to its index, and fromRoot at
// that index tells whether the path is settled. Devices that sysfs cannot place, or whose disk has
// no number, get no record.
std::vector<sDriveInformation> BuildVolumeTable(const CKSysfs &sysfs, const std::vector<sMountEntry> &mounts,
                                                const std::map<std::string, u8> &numberOfDisk,
                                                const std::function<u8(const std::string &)> &kindOfDisk,
                                                const std::function<u32(const std::string &)> &sectorSizeOfDisk) {
  std::vector<sDriveInformation> table;
  std::map<std::pair<u32, u32>, size_t> seen;  // device -> record
  std::vector<bool> fromRoot;                   // the record names the mount of the volume's root
  for (const sMountEntry &m : mounts) {
    if (m.major == 0) continue;  // virtual file systems
    auto key = std::make_pair(m.major, m.minor);
    auto it = seen.find(key);
    if (it != seen.end()) {
      // A bind mount of a sub-folder came first: the mount of the root names the volume.
      if (m.root == "/" && !fromRoot[it->second]) {
        table[it->second].path = m.mountPoint;
        fromRoot[it->second] = true;
      }
      continue;
    }
    std::string disk;
    u64 start = 0, sectors = 0;
    if (!sysfs.Locate(m.major, m.minor, disk, start, sectors)) continue;
    auto number = numberOfDisk.find(disk);
    if (number == numberOfDisk.end()) continue;
    sDriveInformation v;
    v.kind = kindOfDisk(disk);
    v.path = m.mountPoint;
    v.source = m.source;
    v.fileSystemType = m.fileSystemType;
    v.deviceNumber = number->second;
    v.bytesPerSector = sectorSizeOfDisk(disk);
    // Also covers a reported size of 0, which would otherwise divide by zero below.
    if (v.bytesPerSector < 512) v.bytesPerSector = 512;
    // sysfs counts in 512-byte units whatever the disk's sector size.
    v.start = start * 512 / v.bytesPerSector;
    // With 4096-byte sectors, 2048 units become 2048 * 512 / 4096 = 256 sectors.
    v.sectors = sectors * 512 / v.bytesPerSector;
    seen[key] = table.size();
    table.push_back(std::move(v));
    fromRoot.push_back(m.root == "/");
  }
  return table;
}

sBusyReport FindBusyLoopBacking(const CKSysfs &sysfs, const std::string &file, const std::vector<sMountEntry> &mounts,
                                const std::vector<std::string> &swaps) {
  sBusyReport report;
  std::error_code ec;
  // Both sides are resolved the same way, so links and relative names still compare equal.
  fs::path target = fs::weakly_canonical(fs::absolute(file, ec), ec);
  for (const std::string &name : sysfs.BlockNames()) {
    if (name.rfind("loop", 0) != 0) continue;
    std::string backing = sysfs.Attribute(name, "loop/backing_file");
    if (backing.empty()) continue;
    std::error_code ec2;
    fs::path other = fs::weakly_canonical(backing, ec2);
    if (ec || ec2 || other != target) continue;
    sBusyReport busy = FindBusyParts(sysfs, name, "/dev", mounts, swaps);
    // Gives for example "disk.img backs /dev/loop0 is mounted on /mnt". Several loop devices may
    // share the file, so the search goes on.
    for (const std::string &r : busy.reasons) report.reasons.push_back(file + " backs " + r);
    report.parts.insert(busy.parts.begin(), busy.parts.end());
  }
  return report;
}
