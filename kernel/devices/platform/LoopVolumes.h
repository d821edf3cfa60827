// The volumes that the system has mounted from loop devices backed by disk files: to
// the disk-file backend they are the mounted volumes of its disks, placed where the
// loop device's offset (and its own partition, when it was set up with partitions)
// puts them inside the file.
#pragma once
#include <string>
#include <vector>

#include "kernel/devices/platform/MountInfo.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/devices/platform/Sysfs.h"

// files[i] is disk number 128 + i, read in sectors of bytesPerSector bytes.
std::vector<sDriveInformation> BuildLoopVolumeTable(const CKSysfs &sysfs, const std::vector<sMountEntry> &mounts,
                                                    const std::vector<std::string> &files, u32 bytesPerSector);
