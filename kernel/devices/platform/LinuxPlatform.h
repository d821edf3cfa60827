// The Linux backends of the platform layer: where they look in the system's trees, and
// how to make them. Only the backends, their helpers and their tests include this; the
// rest of the kernel knows the neutral interface of Platform.h alone.
#pragma once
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

std::unique_ptr<CKPlatform> CreateBlockDevicePlatform(const sPlatformRoots &roots = {});
// Checks the options; null (with the reason in error) when they cannot be used.
std::unique_ptr<CKPlatform> CreateDiskFilePlatform(const sDiskFileOptions &options, std::string &error,
                                                   const sPlatformRoots &roots = {});
