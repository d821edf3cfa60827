#include "kernel/scan/SparseFileMap.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

SparseFileMap::~SparseFileMap() {
  if (fd_ >= 0) close(fd_);
}

bool SparseFileMap::Open(const std::string &path, u32 bytesPerSector, u64 totalSectors) {
  if (fd_ >= 0 || bytesPerSector == 0) return false;
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bps_ = bytesPerSector;
  total_ = totalSectors;
  return fd_ >= 0;
}

u64 SparseFileMap::NextDataSector(u64 sector) {
  if (fd_ < 0 || sector >= total_) return sector;
  if (sector >= first_ && sector < end_) return data_ ? sector : end_;
  off_t data = lseek(fd_, off_t(sector * bps_), SEEK_DATA);
  if (data < 0) {
    // No data after this place (or the file system cannot tell): a hole to the end
    // only when the system says so.
    if (errno != ENXIO) return sector;
    first_ = sector;
    end_ = total_;
    data_ = false;
    return end_;
  }
  u64 dataSector = u64(data) / bps_;
  if (dataSector > sector) {
    first_ = sector;
    end_ = dataSector;
    data_ = false;
    return end_;
  }
  off_t hole = lseek(fd_, data, SEEK_HOLE);
  first_ = sector;
  end_ = hole < 0 ? sector + 1 : (u64(hole) + bps_ - 1) / bps_;
  data_ = true;
  return sector;
}
