// A disk image as the kernel's device for the editing tests: the disk-file platform
// holds the image as hard disk 128, and a CKDevice reads it through that platform.
#pragma once
#include <memory>
#include <set>
#include <string>

#include "kernel/devices/CKDevice.h"

namespace tw::test {

class EditDisk {
public:
  explicit EditDisk(const std::string &image, u32 heads = 255, u32 sectorsPerTrack = 63);
  ~EditDisk();
  CKDevice &Device() { return *device_; }
  // Writes to these sectors fail from now on (the platform is not asked).
  std::set<u64> &FailingWrites() { return failingWrites_; }

private:
  std::set<u64> failingWrites_;
  std::unique_ptr<CKDevice> device_;
};

std::string Sha(const std::string &path);

}  // namespace tw::test
