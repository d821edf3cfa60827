// Shared pieces of the FAT tests: volumes built by mkfs.fat and mtools, opened from
// memory, and the listings The Sleuth Kit gives for them.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/fat/CKDriveFAT.h"
#include "tests/support/TestSupport.h"

namespace tw::test {

// A volume image built by tests/fixtures/fat-volume.sh; empty path when that failed.
std::string MakeFatVolume(const TempDir &dir, const std::string &kind);

// A whole file, read in one go (images are tens of megabytes).
std::vector<uint8_t> ReadBytes(const std::string &path);

// A FAT drive over an in-memory copy of an image.
struct MemoryFat {
  std::unique_ptr<CKMemorySectors> sectors;
  std::unique_ptr<CKDriveFAT> drive;
  static MemoryFat FromBytes(const std::vector<uint8_t> &bytes);
  static MemoryFat FromFile(const std::string &path) { return FromBytes(ReadBytes(path)); }
};

struct ListedEntry {
  bool folder = false;
  bool deleted = false;
  uint64_t size = 0;
  std::string inode;  // fls only
  CKEntry *entry = nullptr;
};

// "dir/sub/name" -> entry, of everything below the root (recursive enumeration).
std::map<std::string, ListedEntry> ListDrive(CKDrive &drive);
// The same from `fls -r -p` (with -d: deleted only); The Sleuth Kit's own virtual files
// ($MBR, $FAT1, ...) are left out.
std::map<std::string, ListedEntry> ListWithFls(const std::string &image);
// The bytes of one inode by `icat` (with -r for deleted files it recovers).
std::vector<uint8_t> IcatBytes(const std::string &image, const std::string &inode);
// The whole stream of an entry through its handle.
std::vector<uint8_t> ReadEntry(CKEntry &entry, uint16_t *error = nullptr);

// Little-endian patching of image bytes.
void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v);
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v);
uint32_t Get32(const std::vector<uint8_t> &b, size_t at);
uint16_t Get16(const std::vector<uint8_t> &b, size_t at);

}  // namespace tw::test
