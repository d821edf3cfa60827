// An image's description file and its first chunk come from anywhere: opening them,
// reading sectors, checking the image and building its device must survive any bytes.
// The input is split at the first 0xFF byte: the description text before it, the first
// chunk (a packed header and index, or plain data) after it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/devices/image/CKDeviceImage.h"
#include "kernel/devices/image/CKImage.h"

namespace {

const std::string &WorkFolder() {
  // Never destroyed: the exit handler that removes the folder runs after the statics'
  // destructors, and must still read the name.
  static const std::string *folder = [] {
    char name[] = "/tmp/tarnwell-fuzz-image-XXXXXX";
    const char *made = mkdtemp(name);
    auto *path = new std::string(std::string(made ? made : "/tmp") + "/");
    if (made) std::atexit([] { std::filesystem::remove_all(WorkFolder()); });
    return path;
  }();
  return *folder;
}

void Write(const std::string &path, const uint8_t *data, size_t size) {
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t split = 0;
  while (split < size && data[split] != 0xFF) ++split;
  const std::string description = WorkFolder() + "image.txt", chunk = WorkFolder() + "image.txt.001";
  Write(description, data, split);
  Write(chunk, data + (split < size ? split + 1 : size), split < size ? size - split - 1 : 0);
  CKImage image;
  if (image.Open(CKString::FromUtf8(description)) != 0) return 0;
  std::vector<uint8_t> buffer(255 * 32768);
  const u64 total = image.TotalSectors();
  for (u64 s : {u64(0), u64(1), total / 2, total ? total - 1 : 0, total})
    image.ReadSectors(s, s < total && total - s >= 4 ? 4 : 1, buffer.data());
  image.Check();
  if (CKDeviceImage *device = image.Device(true)) device->ReadSectors(0, 1, buffer.data());
  return 0;
}
