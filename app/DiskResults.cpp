/*
 * Names a disk's results file by a CRC of its path, size and signature, so the same disk leads to
 * the same file each time; the path is only built here, no folder is created.
 */
#include "app/DiskResults.h"

#include <cstdio>
#include <filesystem>

#include "app/RecoverOptions.h"
#include "kernel/core/Crc32.h"
#include "kernel/core/Interfaces.h"

std::string LatestResultsPath(Device &device) {
  const std::string folder = UserStateFolder();
  if (folder.empty()) return {};
  CKString system;
  device.GetSystemName(system);
  std::string path = system.ToUtf8();
  std::error_code ec;
  // Relative and absolute spellings of a path must give one identity; on an error the name stays
  // as the device gave it.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (!ec) path = absolute.lexically_normal().string();
  const std::string identity =
      path + "|" + std::to_string(device.GetTotalSectors()) + "|" + std::to_string(device.GetSignature());
  char name[64];
  std::snprintf(name, sizeof name, "disk-%08x.results", Crc32(identity.data(), identity.size()));
  return (std::filesystem::path(folder) / "scans" / name).string();
}
