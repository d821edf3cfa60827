// NTFS images made by mkntfs / ntfscp / ntfs-3g for the tests, built once per process
// and kept in a temporary folder, and a sector source reading a volume image file.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "kernel/filesystems/ntfs/NtfsVolume.h"
#include "tests/support/TestSupport.h"

namespace tw::test {

struct NtfsImage {
  bool ok = false;
  std::string skipReason;
  std::string volume;  // the bare volume
  std::string disk;    // the volume inside a partitioned disk (sector 2048)
};

// mode: "plain", "rich" or "big"; built once per (cluster, mode, count).
const NtfsImage &GetNtfsImage(unsigned cluster, const std::string &mode, unsigned count = 0);

class FileSectorSource : public NtfsSectorSource {
public:
  explicit FileSectorSource(const std::string &path, u64 firstByte = 0);
  ~FileSectorSource() override;
  u16 ReadVolumeSectors(u64 sector, u32 count, u8 *buffer) override;
  u64 Bytes() const { return bytes_; }

private:
  std::FILE *file_ = nullptr;
  u64 first_ = 0;
  u64 bytes_ = 0;
};

// Geometry from the volume's boot sector, as the boot recognition gives it.
NtfsGeometry GeometryOfImage(const std::string &path, u64 firstByte = 0);

// A volume image held in memory under a kernel drive, whose bytes the tests write back
// to a file for the tools.
struct NtfsMemoryDrive {
  std::unique_ptr<CKMemorySectors> sectors;
  std::unique_ptr<CKDriveNTFS> drive;
  // A drive on a copy of these bytes (the old one goes first).
  void Load(const std::vector<uint8_t> &bytes);
};

// The lines of a tool's output, empty ones kept.
std::vector<std::string> TextLines(const std::string &text);

// Bytes of `icat IMG ADDR`.
std::vector<uint8_t> Icat(const std::string &image, const std::string &address);

}  // namespace tw::test
