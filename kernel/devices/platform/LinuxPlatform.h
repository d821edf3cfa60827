// The Linux backends of the platform layer: where they look in the system's trees, and
// how to make them. Only the backends, their helpers and their tests include this; the
// rest of the kernel knows the neutral interface of Platform.h alone.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "kernel/core/KernelFiles.h"  // Win32FromErrno
#include "kernel/devices/platform/Platform.h"

// Where the backends look; tests point these at a fake tree. The disk-file backend
// reads sys and proc only, to find loop devices backed by its files.
struct sPlatformRoots {
  std::string sys = "/sys";
  std::string proc = "/proc";
  std::string dev = "/dev";
  std::string osRelease = "/etc/os-release";
};

// What a path given as a disk is: a regular file, or a block device with its device
// number and logical sector size.
struct sDiskNode {
  enum class eKind { missing, file, block, other };
  eKind kind = eKind::missing;
  u32 major = 0, minor = 0;  // of a block device
  u32 sectorSize = 0;        // BLKSSZGET of a block device; 0 when it did not answer
  u16 openError = 0;         // why a block device could not be opened for reading
};
// Looks at the path (a block device is opened for reading to ask its sector size).
// Tests hand the disk-file backend their own, so a file can stand for a block device.
using DiskNodeProbe = std::function<sDiskNode(const std::string &path)>;
sDiskNode ProbeDiskNode(const std::string &path);

std::unique_ptr<CKPlatform> CreateBlockDevicePlatform(const sPlatformRoots &roots = {});
// Checks the options; null (with the reason in error) when they cannot be used.
std::unique_ptr<CKPlatform> CreateDiskFilePlatform(const sDiskFileOptions &options, std::string &error,
                                                   const sPlatformRoots &roots = {},
                                                   const DiskNodeProbe &probe = ProbeDiskNode);
