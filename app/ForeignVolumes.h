// Volumes of file systems this program does not read (ext4, XFS, btrfs, swap, LVM,
// LUKS, HFS+, exFAT), recognised by their signatures only so that "No partitions found."
// can say what does stand on the disk.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "kernel/core/KTypes.h"

class Device;

// Reads one 512-byte sector relative to the volume's start; false when unreadable.
using SectorReader = std::function<bool(u64 sector, u8 *out)>;

// "an ext4 superblock", "an LVM physical volume label", ...; empty when none is seen.
std::string ForeignSignatureAt(const SectorReader &read);

// One line per partition record of the device (or the bare disk) that starts with such a
// signature: "an ext4 superblock at 2048".
std::vector<std::string> DescribeForeignVolumes(Device &device);
