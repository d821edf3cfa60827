/*
 * Puts a disk image behind the installed platform and builds a CKDevice whose sector transfers go
 * through it. Reads pass straight on, while a write is first checked against a set of sector
 * numbers. That set belongs to EditDisk and is shared by reference, so a test can add failures
 * after the device exists.
 */
#include "tests/editing/EditDisk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kernel/devices/platform/LinuxPlatform.h"
#include "tests/support/TestSupport.h"

namespace tw::test {

namespace {

class PlatformSource : public CKSectorSource {
public:
  explicit PlatformSource(std::set<u64> &failing) : failing_(failing) {}
  u16 Transfer(bool write, u64 first, u32 count, u8 *buffer, u32 bytesPerSector) override {
    if (write) {
      // One listed sector fails the whole transfer before the platform is asked, so no part of the
      // range is written.
      for (u64 s = first; s < first + count; ++s)
        if (failing_.count(s)) return kErrCrc;
      return CKPlatform::Get().WriteSectors(128, first, count, buffer, bytesPerSector);
    }
    return CKPlatform::Get().ReadSectors(128, first, count, buffer, bytesPerSector);
  }

private:
  std::set<u64> &failing_;
};

}  // namespace

EditDisk::EditDisk(const std::string &image, u32 heads, u32 sectorsPerTrack) {
  sDiskFileOptions options;
  options.files = {image};
  options.heads = heads;
  options.sectorsPerTrack = sectorsPerTrack;
  std::string error;
  auto platform = CreateDiskFilePlatform(options, error);
  EXPECT_TRUE(platform) << error;
  CKPlatform::Install(std::move(platform));
  sDeviceInformation info;
  info.number = 128;
  info.type = dtHardDisk;
  info.heads = heads;
  info.sectorsPerTrack = sectorsPerTrack;
  info.bytesPerSector = 512;
  info.totalSectors = std::filesystem::file_size(image) / 512;
  info.cylinders = u32(info.totalSectors / heads / sectorsPerTrack);
  info.name = u"Hard Disk 0";
  info.model = u"TEST DISK";
  info.serial = u"SN1";
  device_ = std::make_unique<CKDevice>(info, std::make_unique<PlatformSource>(failingWrites_));
}

EditDisk::~EditDisk() {
  // The device goes first, while the platform that its source calls is still installed.
  device_.reset();
  CKPlatform::Install(nullptr);
}

std::string Sha(const std::string &path) { return Run("sha256sum " + Quote(path) + " | cut -c1-64").out; }

}  // namespace tw::test
