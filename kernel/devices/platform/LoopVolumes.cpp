#include "kernel/devices/platform/LoopVolumes.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The mount of that device, preferring one of its root folder (a bind mount of a
// sub-folder shows only part of the volume).
const sMountEntry *MountOf(const std::vector<sMountEntry> &mounts, u32 major, u32 minor) {
  const sMountEntry *best = nullptr;
  for (const sMountEntry &m : mounts) {
    if (m.major != major || m.minor != minor) continue;
    if (m.root == "/") return &m;
    if (!best) best = &m;
  }
  return best;
}

}  // namespace

std::vector<sDriveInformation> BuildLoopVolumeTable(const CKSysfs &sysfs, const std::vector<sMountEntry> &mounts,
                                                    const std::vector<std::string> &files, u32 bytesPerSector) {
  std::vector<sDriveInformation> out;
  if (bytesPerSector == 0) return out;
  std::vector<fs::path> targets;
  for (const std::string &f : files) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(f, ec), ec);
    targets.push_back(ec ? fs::path() : p);
  }
  for (const std::string &name : sysfs.BlockNames()) {
    if (name.rfind("loop", 0) != 0) continue;
    const std::string backing = sysfs.Attribute(name, "loop/backing_file");
    if (backing.empty()) continue;
    std::error_code ec;
    const fs::path other = fs::weakly_canonical(backing, ec);
    if (ec) continue;
    for (size_t i = 0; i < targets.size() && i < 64; ++i) {
      if (targets[i].empty() || other != targets[i]) continue;
      u64 offset = 0, size = 0;
      sysfs.NumberAttribute(name, "loop/offset", offset);
      sysfs.NumberAttribute(name, "size", size);
      struct Piece {
        u32 major, minor;
        u64 start, sectors;  // 512-byte units inside the loop device
        std::string node;
      };
      std::vector<Piece> pieces;
      u32 major = 0, minor = 0;
      if (sysfs.DeviceNumbers(name, major, minor)) pieces.push_back({major, minor, 0, size, "/dev/" + name});
      for (const sSysPartition &p : sysfs.Partitions(name))
        pieces.push_back({p.major, p.minor, p.start, p.sectors, "/dev/" + p.name});
      for (const Piece &piece : pieces) {
        const sMountEntry *m = MountOf(mounts, piece.major, piece.minor);
        if (!m) continue;
        sDriveInformation v;
        v.path = m->mountPoint;
        v.source = piece.node;
        v.fileSystemType = m->fileSystemType;
        v.deviceNumber = u8(128 + i);
        v.start = (offset + piece.start * 512) / bytesPerSector;
        v.sectors = piece.sectors * 512 / bytesPerSector;
        v.bytesPerSector = bytesPerSector;
        out.push_back(v);
      }
    }
  }
  return out;
}
