/*
 * Presents an image file as a read-only disk device: the geometry is fixed, the sector count comes
 * from the file's size, and each read becomes one pread at first * bps.
 */
#include "tests/support/ImageDisk.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace tw::test {
namespace {

class FileSectors : public CKSectorSource {
public:
  explicit FileSectors(const std::string &path) : fd_(open(path.c_str(), O_RDONLY)) {}
  ~FileSectors() override { close(fd_); }
  u16 Transfer(bool write, u64 first, u32 count, u8 *buffer, u32 bps) override {
    if (write) return kErrAccessDenied;
    ssize_t want = ssize_t(count) * bps;
    // A short read counts as a failure, so a range that runs past the end of the file never passes
    // as complete.
    return pread(fd_, buffer, size_t(want), off_t(first * bps)) == want ? 0 : kErrSectorNotFound;
  }

private:
  int fd_;
};

}  // namespace

std::unique_ptr<CKDevice> OpenImageDisk(const std::string &path) {
  sDeviceInformation info;
  info.number = 255;  // not a platform device
  info.type = dtHardDisk;
  info.heads = 255;
  info.sectorsPerTrack = 63;
  info.bytesPerSector = 512;
  info.totalSectors = u64(std::filesystem::file_size(path)) / 512;
  info.cylinders = u32(info.totalSectors / (255 * 63));
  info.name = u"80h";
  return std::make_unique<CKDevice>(info, std::make_unique<FileSectors>(path));
}

}  // namespace tw::test
