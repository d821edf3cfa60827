// The system tables the platform layer parses (mount table, swap list, os-release) and
// the ATA identity and unit-serial-number blocks a drive hands over.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/devices/platform/AtaIdentity.h"
#include "kernel/devices/platform/MountInfo.h"
#include "kernel/devices/platform/Sysfs.h"
#include "kernel/devices/platform/SystemName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  for (const sMountEntry &m : ParseMountInfo(text)) {
    if (m.mountPoint.size() > size) __builtin_trap();  // unescaping never lengthens
  }
  ParseSwaps(text);
  PrettyNameFromOsRelease(text);
  SerialFromVpdPage80(std::string(text));
  ClassifyBlockName(std::string(text.substr(0, 32)));
  std::string left(text.substr(0, size / 2)), right(text.substr(size / 2));
  if (BlockNameLess(left, right) && BlockNameLess(right, left)) __builtin_trap();  // an ordering sort can use
  if (BlockNameLess(left, left)) __builtin_trap();
  ByteView block(data, size);
  sAtaStrings a = DecodeAtaIdentity(block, false);
  sAtaStrings b = DecodeAtaIdentity(block, true);
  if (a.model.size() > 40 || b.serial.size() > 20 || a.revision.size() > 8) __builtin_trap();
  AtaIdentityChecksumOk(block);
  return 0;
}
