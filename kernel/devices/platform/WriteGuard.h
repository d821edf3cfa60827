// Who uses a disk: mounted, swapped-on and held partitions, and the volume table built
// from the mount table. Pure over sysfs and the parsed tables, so tests feed fakes.
#pragma once
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/devices/platform/MountInfo.h"
#include "kernel/devices/platform/Platform.h"
#include "kernel/devices/platform/Sysfs.h"

struct sBusyReport {
  std::vector<std::string> reasons;  // "/dev/sda1 is mounted on /boot"
  std::set<std::string> parts;       // names of the busy disk or partitions
  std::string Joined() const;        // the reasons separated by "; "
};

// The disk itself and each of its partitions that is mounted, used as swap or held by
// another block device (device mapper, md, LVM).
sBusyReport FindBusyParts(const CKSysfs &sysfs, const std::string &disk, const std::string &devRoot,
                          const std::vector<sMountEntry> &mounts, const std::vector<std::string> &swaps);

// What uses the part of a disk from start for count (512-byte units, as sysfs counts;
// start kNotSet: the whole disk): the disk itself and every partition that overlaps
// that range, when mounted, used as swap or held. holdsRoot tells that one of them
// carries the root file system.
sBusyReport FindBusyRange(const CKSysfs &sysfs, const std::string &disk, const std::string &devRoot,
                          const std::vector<sMountEntry> &mounts, const std::vector<std::string> &swaps, u64 start,
                          u64 count, bool &holdsRoot);

// A disk file that backs a loop device which is mounted, swapped on or held: writing the
// file would change a file system under the system's feet. The reasons name the loop
// device and what uses it; empty when the file is free.
sBusyReport FindBusyLoopBacking(const CKSysfs &sysfs, const std::string &file, const std::vector<sMountEntry> &mounts,
                                const std::vector<std::string> &swaps);

// One record per mounted block device that sysfs places on a known disk (the first
// mount of each device, preferring one of its root folder), with start and size in the
// disk's own sectors.
std::vector<sDriveInformation> BuildVolumeTable(const CKSysfs &sysfs, const std::vector<sMountEntry> &mounts,
                                                const std::map<std::string, u8> &numberOfDisk,
                                                const std::function<u8(const std::string &)> &kindOfDisk,
                                                const std::function<u32(const std::string &)> &sectorSizeOfDisk);
