// A disk file read with pread, as a scan source for the benchmarks that time the kernel
// scan in process: 512-byte sectors, 63 per track.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel/scan/ScanSource.h"

namespace bench {

class PreadSource : public ScanSource {
public:
  // wholeTracks: read every track whole (as a rotational disk is read).
  PreadSource(const std::string &path, bool wholeTracks)
      : fd_(open(path.c_str(), O_RDONLY)), wholeTracks_(wholeTracks) {
    sectors_ = fd_ >= 0 ? u64(lseek(fd_, 0, SEEK_END)) / 512 : 0;
  }
  ~PreadSource() override {
    if (fd_ >= 0) close(fd_);
  }
  u64 TotalSectors() const override { return sectors_; }
  u32 BytesPerSector() const override { return 512; }
  u32 SectorsPerTrack() const override { return 63; }
  u32 Heads() const override { return 255; }
  u8 MediaClass() const override { return dtHardDisk; }
  CKString Name() const override { return CKString(u"Hard Disk 0"); }
  CKString Model() const override { return CKString(); }
  bool StreamsWholeTracks() const override { return wholeTracks_; }
  u16 Read(u64 first, u32 count, u8 *buffer) override {
    ssize_t want = ssize_t(count) * 512;
    return pread(fd_, buffer, size_t(want), off_t(first * 512)) == want ? 0 : kErrCrc;
  }
  std::vector<sScanArea> UnallocatedAreas() override { return {}; }

private:
  int fd_;
  bool wholeTracks_;
  u64 sectors_ = 0;
};

}  // namespace bench
