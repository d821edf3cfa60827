// The block-device backend: the machine's whole disks and CD-ROM drives from sysfs.
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "kernel/devices/platform/AtaCommands.h"
#include "kernel/devices/platform/AtaIdentity.h"
#include "kernel/devices/platform/BusyRepartition.h"
#include "kernel/devices/platform/MountInfo.h"
#include "kernel/devices/platform/NodeAccess.h"
#include "kernel/devices/platform/PlatformBase.h"
#include "kernel/devices/platform/Sysfs.h"
#include "kernel/devices/platform/WriteGuard.h"

namespace {

std::string OpenFailureText(const std::string &path, u16 error) {
  switch (error) {
    case kErrAccessDenied:
      // Root may still be refused, by a device cgroup or a security module.
      return geteuid() == 0 ? path + ": permission denied (the system refuses raw access to it)"
                            : path + ": permission denied (reading disks needs root or the disk group)";
    case kErrFileNotFound: return path + ": no device node";
    default: return path + ": cannot be opened (error " + std::to_string(error) + ")";
  }
}

// Serves the disks by number. Enumerate ties numbers to sysfs names, and the methods that take a
// number reach the disk through Find, which enumerates only if that has not happened yet. Only
// ListDevices forces a new look, so between two listings a number keeps meaning the same name.
// Usage tables are not kept: each check reads them afresh, because mounts and swaps can change at
// any moment.
class CKBlockDevicePlatform final : public CKPlatformBase {
public:
  explicit CKBlockDevicePlatform(const sPlatformRoots &roots)
      : CKPlatformBase(roots.osRelease), roots_(roots), sysfs_(roots.sys) {}

  bool UsesDiskFiles() override { return false; }

  std::vector<sPlatformDevice> ListDevices() override {
    // Disks come and go between refreshes: look again each time.
    Enumerate(true);
    std::vector<sPlatformDevice> list;
    reasons_.clear();
    if (!sysfsReadable_) reasons_.push_back(roots_.sys + "/block cannot be read: no block devices are visible");
    for (const auto &[number, dev] : byNumber_) {
      (void)number;
      // Opening is the test of whether the disk can be shown at all. One that fails is left out of
      // the list and its reason kept for MissingDeviceReasons.
      u16 error = OpenDevice(dev.number, false);
      // A drive without medium still exists; it shows as such.
      if (error && error != kErrNotReady) {
        reasons_.push_back(OpenFailureText(NodePath(dev.name), error));
        continue;
      }
      list.push_back({dev.number, dev.type, NodePath(dev.name)});
    }
    // Hard disks first, in number order; then CD-ROM drives from 127 down.
    std::stable_sort(list.begin(), list.end(), [](const sPlatformDevice &a, const sPlatformDevice &b) {
      // Numbers 126, 129, 127 and 128 come out as 128, 129, 127, 126.
      bool da = a.number >= 128, db = b.number >= 128;
      if (da != db) return da;
      return da ? a.number < b.number : a.number > b.number;
    });
    return list;
  }

  std::vector<std::string> MissingDeviceReasons() override { return reasons_; }

  u16 GetDeviceInfo(u8 number, sPlatformDeviceInfo &out) override {
    out = sPlatformDeviceInfo{};
    const Known *dev = Find(number);
    if (!dev) return kErrFileNotFound;
    out.type = dev->type;
    out.systemName = NodePath(dev->name);
    u64 rotational = 0;
    if (sysfs_.NumberAttribute(dev->name, "queue/rotational", rotational)) out.rotational = rotational ? 1 : 0;
    sSysIdentity sysId = sysfs_.Identity(dev->name);

    // A failed open does not end the query: the steps that need a descriptor are skipped, and
    // sysfs supplies what it can.
    u16 error = OpenDevice(number, false);
    int fd = error ? -1 : Descriptor(number);
    u64 logical = 0;
    int sectorSize = 0;
    // The open device is asked first, then sysfs; a CD-ROM drive that gives neither gets 2048.
    // Sizes outside 512 to 65536 are ignored, which also keeps the division below from meeting a
    // zero from these sources.
    if (fd >= 0 && ioctl(fd, BLKSSZGET, &sectorSize) == 0 && sectorSize >= 512 && sectorSize <= 65536) out.bytesPerSector = u32(sectorSize);
    else if (sysfs_.NumberAttribute(dev->name, "queue/logical_block_size", logical) && logical >= 512 && logical <= 65536)
      out.bytesPerSector = u32(logical);
    else if (dev->type == dtCDRom) out.bytesPerSector = 2048;

    u64 bytes = fd >= 0 ? Remeasure(number) : 0;
    u64 sysSectors = 0;
    // The sysfs size is in 512-byte units whatever the sector size: 8000 units on a disk with
    // 4096-byte sectors are 4,096,000 bytes, so 1000 sectors.
    if (bytes == 0 && sysfs_.NumberAttribute(dev->name, "size", sysSectors)) bytes = sysSectors * 512;
    out.totalSectors = bytes / out.bytesPerSector;

    struct hd_geometry geo {};
    // Heads and sectors per track are divisors below, so a geometry with a zero in either is not
    // taken. The ioctl's own cylinder count is ignored because its field is too narrow for large
    // disks: 1,953,525,168 sectors with 255 heads and 63 sectors per track make 121,601 cylinders,
    // more than 16 bits hold.
    if (fd >= 0 && ioctl(fd, HDIO_GETGEO, &geo) == 0 && geo.heads >= 1 && geo.sectors >= 1) {
      out.heads = geo.heads;
      out.sectorsPerTrack = geo.sectors;
    }
    if (dev->type == dtCDRom && out.totalSectors > 0) out.heads = out.sectorsPerTrack = 1;
    u64 cylinders = out.totalSectors / out.heads / out.sectorsPerTrack;
    out.cylinders = cylinders > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(cylinders);

    // libata answers an ATA command itself; other transports (USB bridges, SCSI, NVMe)
    // are not sent one they may not understand.
    u8 block[512] = {};
    bool haveBlock = false;
    if (fd >= 0 && dev->type != dtCDRom && sysfs_.Attribute(dev->name, "device/vendor") == "ATA")
      haveBlock = ReadIdentifyThroughSgIo(fd, block) || ReadIdentifyThroughHdio(fd, block);
    else if (fd >= 0 && dev->name.rfind("hd", 0) == 0)
      haveBlock = ReadIdentifyThroughHdio(fd, block);
    if (haveBlock) {
      std::memcpy(out.identity, block, sizeof(block));
      out.identityLength = sizeof(block);
      // Both readers return the block in the drive's own order, hence false here.
      sAtaStrings ata = DecodeAtaIdentity(ByteView(block, sizeof(block)), false);
      out.model = ata.model;
      out.revision = ata.revision;
      out.serial = ata.serial;
    }
    // Each text falls back to sysfs by itself, so a block with an empty serial number still
    // supplies the model.
    if (out.model.empty()) out.model = sysId.model;
    if (out.revision.empty()) out.revision = sysId.revision;
    if (out.serial.empty()) out.serial = sysId.serial;
    // A drive without medium has been described as far as possible and counts as success. Any
    // other open error is returned, with out still holding what was found.
    return error == kErrNotReady ? u16(kErrSuccess) : error;
  }

  u16 RefreshVolumes() override {
    // Without a forced look this keeps the present numbers; the volume table is built from
    // numberOfName_, so that map must be filled first.
    Enumerate();
    volumes_ = BuildVolumeTable(sysfs_, ReadUsageTables(roots_.proc).mounts, numberOfName_,
                                [&](const std::string &disk) { return DiskKind(disk); },
                                [&](const std::string &disk) { return LogicalSectorSize(disk); });
    return kErrSuccess;
  }

  // A refusal with kErrAccessDenied comes with its reason, but an unknown number returns
  // kErrFileNotFound and leaves the reason empty. The test suite check comes before the others, so
  // no disk gets past it during a test run.
  u16 CheckWriteAllowed(u8 number, std::string &reason) override {
    reason.clear();
    const Known *dev = Find(number);
    if (!dev) return kErrFileNotFound;
    if (UnderTestSuite()) {
      reason = NodePath(dev->name) + ": no device is written while the test suite runs";
      return kErrAccessDenied;
    }
    if (dev->type == dtCDRom) {
      reason = NodePath(dev->name) + ": CD-ROM drives are not written";
      return kErrAccessDenied;
    }
    sUsageTables usage = ReadUsageTables(roots_.proc);
    sBusyReport busy = FindBusyParts(sysfs_, dev->name, roots_.dev, usage.mounts, usage.swaps);
    if (busy.reasons.empty()) return kErrSuccess;
    reason = busy.Joined();
    return kErrAccessDenied;
  }

  // Returns 0 when nothing in the range is in use or the number is unknown, 1 when the busy range
  // holds the root, and 2 for other use.
  u8 PartitionUsage(u8 number, u64 start, u64 sectors, u32 bytesPerSector, std::string &reason) override {
    reason.clear();
    const Known *dev = Find(number);
    if (!dev) return 0;
    sUsageTables usage = ReadUsageTables(roots_.proc);
    const u32 unit = bytesPerSector < 512 ? 1 : bytesPerSector / 512;  // sysfs counts 512-byte units
    // With 4096-byte sectors the unit is 8, so sector 256 becomes 2048. kNotSet is passed on
    // unscaled, as multiplying it would turn the marker into an ordinary position.
    const u64 first = start == kNotSet ? kNotSet : start * unit;
    bool holdsRoot = false;
    sBusyReport busy = FindBusyRange(sysfs_, dev->name, roots_.dev, usage.mounts, usage.swaps, first,
                                     sectors * unit, holdsRoot);
    if (busy.reasons.empty()) return 0;
    reason = busy.Joined();
    return holdsRoot ? 1 : 2;
  }

  u16 RereadPartitionTable(u8 number, const std::vector<sPartitionSpan> &layout) override {
    const Known *dev = Find(number);
    // Numbers below 128 are CD-ROM drives, which have no table to read again here.
    if (!dev || number < 128) return kErrUnknown;
    if (UnderTestSuite()) return kErrAccessDenied;
    // Closing the descriptor that wrote lets udev see the new table as well.
    CloseDevice(number);
    if (u16 error = OpenDevice(number, false)) return error;
    int fd = Descriptor(number);
    u16 result = kErrSuccess;
    // udev probing the new partitions holds them open for a moment: a few short retries.
    int err = 0;
    // Only EBUSY is worth another try; other errors end the loop at once. Five attempts with 200
    // ms after each wait about one second at most.
    for (int attempt = 0; attempt < 5; ++attempt) {
      err = ioctl(fd, BLKRRPART) == 0 ? 0 : errno;
      if (err != EBUSY) break;
      usleep(200000);
    }
    // Still busy after the retries means a partition is really in use, so the changes are made one
    // partition at a time.
    if (err) result = err == EBUSY ? UpdateBusyDisk(*dev, fd, layout) : Win32FromErrno(err);
    // Done after a failure too, because a partial update may already have changed the partitions.
    RefreshVolumes();
    return result;
  }

protected:
  bool PathOf(u8 number, std::string &path, bool &noBlock) override {
    const Known *dev = Find(number);
    if (!dev) return false;
    path = NodePath(dev->name);
    noBlock = dev->type == dtCDRom;
    return true;
  }

private:
  struct Known {
    u8 number = 0;
    eDeviceType type = dtHardDisk;
    std::string name;
  };

  std::string NodePath(const std::string &name) const { return roots_.dev + "/" + name; }

  // The pointer leads into byNumber_ and is good only until the next forced Enumerate, which
  // rebuilds that map.
  const Known *Find(u8 number) {
    Enumerate();
    auto it = byNumber_.find(number);
    return it == byNumber_.end() ? nullptr : &it->second;
  }

  // Numbers follow name order over every disk sysfs shows, like the system's own disk
  // numbers: a disk that cannot be opened leaves its number unused. When a look again
  // moves a number to another disk, the descriptors opened by number are closed.
  void Enumerate(bool again = false) {
    if (enumerated_ && !again) return;
    enumerated_ = true;
    // The old map is kept until the end to see which numbers have changed hands.
    std::map<u8, Known> before = std::move(byNumber_);
    byNumber_.clear();
    numberOfName_.clear();
    std::error_code ec;
    sysfsReadable_ = std::filesystem::is_directory(roots_.sys + "/block", ec);
    std::vector<std::string> disks, cds;
    for (const std::string &name : sysfs_.BlockNames()) {
      eBlockKind kind = ClassifyBlockName(name);
      if (kind == eBlockKind::Skipped || sysfs_.Attribute(name, "hidden") == "1") continue;
      (kind == eBlockKind::CdRom ? cds : disks).push_back(name);
    }
    std::sort(disks.begin(), disks.end(), BlockNameLess);
    std::sort(cds.begin(), cds.end(), BlockNameLess);
    // With at most 64 of each kind, disks take 128 to 191 and CD-ROM drives 127 down to 64, so the
    // two ranges cannot meet.
    for (size_t i = 0; i < disks.size() && i < 64; ++i) {
      u8 number = u8(128 + i);
      eDeviceType type = sysfs_.Attribute(disks[i], "removable") == "1" ? dtRemovableDisk : dtHardDisk;
      byNumber_[number] = {number, type, disks[i]};
      numberOfName_[disks[i]] = number;
    }
    for (size_t i = 0; i < cds.size() && i < 64; ++i) {
      u8 number = u8(127 - i);
      byNumber_[number] = {number, dtCDRom, cds[i]};
      numberOfName_[cds[i]] = number;
    }
    // If sda at 128 disappears and sdb moves there from 129, both numbers are closed: 128 now has
    // another name, and 129 has none. A descriptor left open would send requests for the new disk
    // to the old one.
    for (const auto &[number, old] : before) {
      auto now = byNumber_.find(number);
      if (now == byNumber_.end() || now->second.name != old.name) CloseDevice(number);
    }
  }

  // A name without a number gets the same 2 as a fixed disk.
  u8 DiskKind(const std::string &disk) {
    auto it = numberOfName_.find(disk);
    if (it == numberOfName_.end()) return 2;
    const Known &k = byNumber_[it->second];
    return k.type == dtCDRom ? 4 : k.type == dtRemovableDisk ? 3 : 2;
  }

  u32 LogicalSectorSize(const std::string &disk) {
    u64 size = 0;
    if (sysfs_.NumberAttribute(disk, "queue/logical_block_size", size) && size >= 512 && size <= 65536) return u32(size);
    return ClassifyBlockName(disk) == eBlockKind::CdRom ? 2048 : 512;
  }

  // BLKRRPART refuses a disk with partitions in use. Update the partitions that are not in
  // use one by one; a changed partition that is in use cannot be updated.
  u16 UpdateBusyDisk(const Known &dev, int fd, const std::vector<sPartitionSpan> &layout) {
    // An empty layout would make the plan delete every partition not in use, so it stops here.
    if (layout.empty()) return kErrBusy;
    sUsageTables usage = ReadUsageTables(roots_.proc);
    sBusyReport busy = FindBusyParts(sysfs_, dev.name, roots_.dev, usage.mounts, usage.swaps);
    sRepartitionPlan plan = PlanBusyRepartition(sysfs_.Partitions(dev.name), busy.parts, layout, LogicalSectorSize(dev.name));
    // Blocked partitions make the result kErrBusy, but the steps for the others are still carried
    // out.
    u16 result = plan.blocked.empty() ? u16(kErrSuccess) : u16(kErrBusy);
    // The plan puts deletions before additions, and that order must stay: a new partition may need
    // the number or space of a deleted one. A failed step does not stop the later ones, and the
    // last failure decides the result.
    for (const sRepartitionStep &step : plan.steps) {
      if (!Blkpg(fd, step.add ? BLKPG_ADD_PARTITION : BLKPG_DEL_PARTITION, step.number, step.startBytes, step.lengthBytes))
        result = Win32FromErrno(errno);
    }
    return result;
  }

  // BLKPG takes bytes, not sectors. Deletions arrive with zero start and length, since the number
  // alone names the partition.
  static bool Blkpg(int fd, int op, u32 number, u64 startBytes, u64 lengthBytes) {
    struct blkpg_partition part {};
    part.pno = int(number);
    part.start = (long long)startBytes;
    part.length = (long long)lengthBytes;
    struct blkpg_ioctl_arg arg {};
    arg.op = op;
    arg.datalen = sizeof(part);
    arg.data = &part;
    return ioctl(fd, BLKPG, &arg) == 0;
  }

  sPlatformRoots roots_;
  CKSysfs sysfs_;
  bool enumerated_ = false;
  bool sysfsReadable_ = true;
  std::map<u8, Known> byNumber_;
  std::map<std::string, u8> numberOfName_;
  // Rewritten by each ListDevices, so these describe the latest listing only.
  std::vector<std::string> reasons_;
};

}  // namespace

std::unique_ptr<CKPlatform> CreateBlockDevicePlatform(const sPlatformRoots &roots) {
  return std::make_unique<CKBlockDevicePlatform>(roots);
}
