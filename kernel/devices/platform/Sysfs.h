// Reading the kernel's view of block devices from sysfs, under an injectable root so
// that tests can hand in a fake tree.
#pragma once
#include <string>
#include <vector>

#include "kernel/core/KTypes.h"

// How enumeration treats a /sys/block name.
enum class eBlockKind { Disk, CdRom, Skipped };
eBlockKind ClassifyBlockName(const std::string &name);

// Name order of disks: families alphabetically, then sda < sdb < ... < sdz < sdaa and
// nvme0n1 < nvme1n1 < nvme10n1 (letters by length first, digits by value).
bool BlockNameLess(const std::string &a, const std::string &b);

struct sSysPartition {
  std::string name;  // "sda1", "nvme0n1p2"
  u32 number = 0;    // the "partition" attribute
  u64 start = 0;     // in 512-byte units, as sysfs counts
  u64 sectors = 0;
  u32 major = 0, minor = 0;
};

struct sSysIdentity {
  std::string model, revision, serial;
};

class CKSysfs {
public:
  explicit CKSysfs(std::string sysRoot) : root_(std::move(sysRoot)) {}

  // Entries of <sys>/block in no particular order.
  std::vector<std::string> BlockNames() const;
  // An attribute of a block device (relative to <sys>/block/<disk>), trimmed; empty when
  // it cannot be read.
  std::string Attribute(const std::string &disk, const std::string &relative) const;
  bool NumberAttribute(const std::string &disk, const std::string &relative, u64 &value) const;
  // "major:minor" of <sys>/block/<disk>/dev.
  bool DeviceNumbers(const std::string &disk, u32 &major, u32 &minor) const;

  std::vector<sSysPartition> Partitions(const std::string &disk) const;
  // Names in holders/ of the disk, or of disk/partition when partition is given.
  std::vector<std::string> Holders(const std::string &disk, const std::string &partition = {}) const;

  // Model (vendor and product joined by a blank), revision and serial number.
  sSysIdentity Identity(const std::string &disk) const;

  // The whole disk that device major:minor belongs to, with its start and size there
  // (512-byte units); false when sysfs does not know the device.
  bool Locate(u32 major, u32 minor, std::string &disk, u64 &start, u64 &sectors) const;

  const std::string &Root() const { return root_; }

private:
  std::string root_;
};

// The serial number in a SCSI unit-serial-number page (0x80) as sysfs hands it over.
std::string SerialFromVpdPage80(const std::string &page);
