// The disk-file backend: raw image files given on the command line are the machine's
// hard disks for the run, and no block device is touched.
#include <sys/stat.h>


#include "kernel/devices/platform/LoopVolumes.h"
#include "kernel/devices/platform/NodeAccess.h"
#include "kernel/devices/platform/PlatformBase.h"
#include "kernel/devices/platform/WriteGuard.h"

namespace {

constexpr u32 kMaxDiskFiles = 64;  // hard-disk numbers 128 to 191

bool ValidSectorSize(u32 n) { return n >= 512 && n <= 65536 && (n & (n - 1)) == 0; }

class CKDiskFilePlatform final : public CKPlatformBase {
public:
  CKDiskFilePlatform(const sDiskFileOptions &options, const sPlatformRoots &roots)
      : CKPlatformBase(roots.osRelease), options_(options), roots_(roots) {}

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
    out.bytesPerSector = options_.bytesPerSector;
    out.totalSectors = Remeasure(number) / options_.bytesPerSector;
    out.heads = options_.heads;
    out.sectorsPerTrack = options_.sectorsPerTrack;
    u64 cylinders = out.totalSectors / out.heads / out.sectorsPerTrack;
    out.cylinders = cylinders > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(cylinders);
    out.systemName = options_.files[number - 128];
    return kErrSuccess;
  }

  // A file's volumes are mounted only through loop devices backed by it.
  u16 RefreshVolumes() override {
    volumes_ = BuildLoopVolumeTable(CKSysfs(roots_.sys), ReadUsageTables(roots_.proc).mounts,
                                    options_.files, options_.bytesPerSector);
    return kErrSuccess;
  }

  u16 CheckWriteAllowed(u8 number, std::string &reason) override {
    reason.clear();
    std::string path;
    bool noBlock = false;
    if (!PathOf(number, path, noBlock)) return kErrFileNotFound;
    sUsageTables usage = ReadUsageTables(roots_.proc);
    sBusyReport busy = FindBusyLoopBacking(CKSysfs(roots_.sys), path, usage.mounts, usage.swaps);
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
  sDiskFileOptions options_;
  sPlatformRoots roots_;
  std::vector<std::string> reasons_;
};

}  // namespace

std::unique_ptr<CKPlatform> CreateDiskFilePlatform(const sDiskFileOptions &options, std::string &error,
                                                   const sPlatformRoots &roots) {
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
  for (const std::string &file : options.files) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
      error = file + ": no such file";
      return nullptr;
    }
    // A device node would bypass the checks that guard writes to block devices.
    if (!S_ISREG(st.st_mode)) {
      error = file + ": not a regular file (block devices are used without --disk)";
      return nullptr;
    }
  }
  return std::make_unique<CKDiskFilePlatform>(options, roots);
}
