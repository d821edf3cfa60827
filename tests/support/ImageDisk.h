// A kernel device over an image file, read-only, with the geometry of a disk file
// (255 heads, 63 sectors per track, 512-byte sectors): for tests that drive the kernel
// in process on the images outside tools made.
#pragma once
#include <memory>
#include <string>

#include "kernel/devices/CKDevice.h"

namespace tw::test {
std::unique_ptr<CKDevice> OpenImageDisk(const std::string &path);
}
