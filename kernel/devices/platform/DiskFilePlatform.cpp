// The disk-file backend: raw image files given on the command line are the machine's
// hard disks for the run, and no other block device is touched. A block device given
// the same way (a loop device over an image, a USB disk) is one of them: read at its own
// sector size, and written only past the checks the machine's disks pass.
#include <map>

#include "kernel/devices/platform/LoopVolumes.h"
#include "kernel/devices/platform/NodeAccess.h"
#include "kernel/devices/platform/PlatformBase.h"
#include "kernel/devices/platform/WriteGuard.h"

namespace {

constexpr u32 kMaxDiskFiles = 64;  // hard-disk numbers 128 to 191

bool ValidSectorSize(u32 n) { return n >= 512 && n <= 65536 && (n & (n - 1)) == 0; }

class CKDiskFilePlatform final : public CKPlatformBase {
public:
  CKDiskFilePlatform(const sDiskFileOptions &options, const sPlatformRoots &roots, std::vector<sDiskNode> nodes)
      : CKPlatformBase(roots.osRelease), options_(options), roots_(roots), nodes_(std::move(nodes)) {}

  bool UsesDiskFiles() override { return true; }

  std::vector<sPlatformDevice> ListDevices() override {
    std::vector<sPlatformDevice> list;
    reasons_.clear();
    for (u32 i = 0; i < options_.files.size(); ++i) {
      const std::string &file = options_.files[i];
      u8 number = u8(128 + i);
      u16 error = OpenDevice(number, false);
      if (error) {
        reasons_.push_back(file + ": cannot be opened (error " + std::to_string(error) + ")");
        continue;
      }
      list.push_back({number, dtHardDisk, file});
    }
    return list;
  }

  std::vector<std::string> MissingDeviceReasons() override { return reasons_; }

  u16 GetDeviceInfo(u8 number, sPlatformDeviceInfo &out) override {
    out = sPlatformDeviceInfo{};
    if (u16 error = OpenDevice(number, false)) return error;
    out.type = dtHardDisk;
    out.bytesPerSector = SectorSize(number);
    out.totalSectors = Remeasure(number) / out.bytesPerSector;
    out.heads = options_.heads;
    out.sectorsPerTrack = options_.sectorsPerTrack;
    u64 cylinders = out.totalSectors / out.heads / out.sectorsPerTrack;
    out.cylinders = cylinders > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(cylinders);
    out.systemName = options_.files[number - 128];
    return kErrSuccess;
  }

  // A file's volumes are mounted only through loop devices backed by it; a whole block
  // device's are its mounted partitions.
  u16 RefreshVolumes() override {
    const CKSysfs sysfs(roots_.sys);
    const std::vector<sMountEntry> mounts = ReadUsageTables(roots_.proc).mounts;
    std::vector<std::string> files = options_.files;
    std::map<std::string, u8> numberOfDisk;
    for (u32 i = 0; i < files.size(); ++i) {
      if (nodes_[i].kind != sDiskNode::eKind::block) continue;
      files[i].clear();
      std::string disk;
      if (WholeDiskName(sysfs, nodes_[i], disk)) numberOfDisk[disk] = u8(128 + i);
    }
    volumes_ = BuildLoopVolumeTable(sysfs, mounts, files, options_.bytesPerSector);
    std::vector<sDriveInformation> onDevices = BuildVolumeTable(
        sysfs, mounts, numberOfDisk, [](const std::string &) { return u8(2); },
        [&](const std::string &disk) { return SectorSize(numberOfDisk[disk]); });
    volumes_.insert(volumes_.end(), onDevices.begin(), onDevices.end());
    return kErrSuccess;
  }

  u16 CheckWriteAllowed(u8 number, std::string &reason) override {
    reason.clear();
    std::string path;
    bool noBlock = false;
    if (!PathOf(number, path, noBlock)) return kErrFileNotFound;
    const CKSysfs sysfs(roots_.sys);
    sUsageTables usage = ReadUsageTables(roots_.proc);
    const sDiskNode &node = nodes_[number - 128];
    if (node.kind == sDiskNode::eKind::block) return CheckBlockDeviceWrite(sysfs, usage, path, node, reason);
    sBusyReport busy = FindBusyLoopBacking(sysfs, path, usage.mounts, usage.swaps);
    if (busy.reasons.empty()) return kErrSuccess;
    reason = busy.Joined();
    return kErrAccessDenied;
  }

  u16 RereadPartitionTable(u8 number, const std::vector<sPartitionSpan> &) override {
    std::string path;
    bool noBlock = false;
    return PathOf(number, path, noBlock) ? kErrSuccess : kErrUnknown;
  }

protected:
  bool PathOf(u8 number, std::string &path, bool &noBlock) override {
    noBlock = false;
    if (number < 128 || u32(number - 128) >= options_.files.size()) return false;
    path = options_.files[number - 128];
    return true;
  }

private:
  u32 SectorSize(u8 number) const {
    const sDiskNode &node = nodes_[number - 128];
    return node.kind == sDiskNode::eKind::block ? node.sectorSize : options_.bytesPerSector;
  }

  // The sysfs name of a block device that is a whole disk; false for a partition, or a
  // device sysfs does not show.
  static bool WholeDiskName(const CKSysfs &sysfs, const sDiskNode &node, std::string &disk) {
    u64 start = 0, sectors = 0;
    u32 major = 0, minor = 0;
    return sysfs.Locate(node.major, node.minor, disk, start, sectors) && sysfs.DeviceNumbers(disk, major, minor) &&
           major == node.major && minor == node.minor;
  }

  // A block device is written only when neither it nor any part of it is in use, and
  // never while the test suite runs.
  u16 CheckBlockDeviceWrite(const CKSysfs &sysfs, const sUsageTables &usage, const std::string &path,
                            const sDiskNode &node, std::string &reason) const {
    std::string disk;
    u64 start = 0, sectors = 0;
    if (!sysfs.Locate(node.major, node.minor, disk, start, sectors)) {
      reason = path + ": the system shows no such block device, so whether it is in use cannot be told";
      return kErrAccessDenied;
    }
    sBusyReport busy;
    if (WholeDiskName(sysfs, node, disk)) {
      busy = FindBusyParts(sysfs, disk, roots_.dev, usage.mounts, usage.swaps);
    } else {
      bool holdsRoot = false;
      busy = FindBusyRange(sysfs, disk, roots_.dev, usage.mounts, usage.swaps, start, sectors, holdsRoot);
    }
    if (!busy.reasons.empty()) {
      reason = busy.Joined();
      return kErrAccessDenied;
    }
    if (UnderTestSuite()) {
      reason = path + ": no device is written while the test suite runs";
      return kErrAccessDenied;
    }
    return kErrSuccess;
  }

  sDiskFileOptions options_;
  sPlatformRoots roots_;
  std::vector<sDiskNode> nodes_;  // what each of options_.files is
  std::vector<std::string> reasons_;
};

}  // namespace

std::unique_ptr<CKPlatform> CreateDiskFilePlatform(const sDiskFileOptions &options, std::string &error,
                                                   const sPlatformRoots &roots, const DiskNodeProbe &probe) {
  error.clear();
  if (options.files.empty() && !options.diskFilesOnly) {
    error = "no disk file given";
    return nullptr;
  }
  if (options.files.size() > kMaxDiskFiles) {
    error = "at most " + std::to_string(kMaxDiskFiles) + " disk files can be given";
    return nullptr;
  }
  if (options.heads < 1 || options.heads > 255 || options.sectorsPerTrack < 1 || options.sectorsPerTrack > 63) {
    error = "geometry must have 1 to 255 heads and 1 to 63 sectors per track";
    return nullptr;
  }
  if (!ValidSectorSize(options.bytesPerSector)) {
    error = "sector size must be a power of two from 512 to 65536";
    return nullptr;
  }
  std::vector<sDiskNode> nodes;
  for (const std::string &file : options.files) {
    sDiskNode node = probe(file);
    switch (node.kind) {
      case sDiskNode::eKind::missing: error = file + ": no such file"; return nullptr;
      case sDiskNode::eKind::other: error = file + ": not a regular file or a block device"; return nullptr;
      case sDiskNode::eKind::block:
        if (node.openError == kErrAccessDenied) {
          error = file + ": permission denied (reading disks needs root or the disk group)";
          return nullptr;
        }
        if (node.openError) {
          error = file + ": cannot be opened (error " + std::to_string(node.openError) + ")";
          return nullptr;
        }
        if (!ValidSectorSize(node.sectorSize)) {
          error = file + ": the block device gives no usable sector size";
          return nullptr;
        }
        break;
      case sDiskNode::eKind::file: break;
    }
    nodes.push_back(node);
  }
  return std::make_unique<CKDiskFilePlatform>(options, roots, std::move(nodes));
}
