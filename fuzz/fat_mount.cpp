// Mounts a FAT volume from arbitrary bytes, lists every folder (deleted entries too),
// reads every file and round-trips the drive record. Nothing may crash, hang or read
// outside the image.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/fat/CKDriveFAT.h"
#include "fuzz/DriveWalk.h"

namespace {

// When the first sector is no boot sector, its bytes still give a geometry, so that
// the fuzzer reaches folders and chains without first having to find a signature.
sBootInfo GeometryFrom(const uint8_t *data, size_t size) {
  sBootInfo boot;
  ByteView v(data, size);
  ParseBootSector(v.Sub(0, 512), boot);
  if (boot.IsRecognised() && boot.fileSystem != fsNTFS && boot.fileSystem != 1) return boot;
  boot = sBootInfo();
  const u8 kinds[3] = {fsFAT12, fsFAT16, fsFAT32};
  boot.fileSystem = kinds[v.U8Or(0) % 3];
  boot.bytesPerSector = 512;
  boot.sectorsPerCluster = u8(1u << (v.U8Or(13) % 8));
  boot.reservedSectors = u16(1 + v.U8Or(14) % 8);
  boot.fatCount = u8(1 + v.U8Or(16) % 2);
  boot.sectorsPerFat = 1 + v.U8Or(22) % 16;
  boot.rootEntries = boot.fileSystem == fsFAT32 ? 0 : u16(16 * (1 + v.U8Or(17) % 8));
  boot.totalSectors = size / 512 + v.U8Or(19) % 4;
  boot.rootCluster = 2 + v.U8Or(44) % 8;
  return boot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 64 || size > (4u << 20)) return 0;
  // Short inputs stand for the start of a volume whose rest reads as zeros.
  std::vector<uint8_t> image(data, data + size);
  image.resize(std::max<size_t>(64 * 512, (size + 511) / 512 * 512), 0);
  CKMemorySectors sectors(image.data(), image.size());
  sBootInfo boot = GeometryFrom(image.data(), image.size());
  CKDriveFAT drive(&sectors, nullptr, &boot, boot.fileSystem);
  if (drive.FileSystem() == fsUnknown) return 0;
  drive.Open(cmDeleted);
  WalkEveryEntry(drive, true);
  CKMemoryRecordStream record;
  drive.Save(record);
  CKDriveFAT again(&sectors, nullptr, &boot, boot.fileSystem);
  CKMemoryRecordStream in(record.Bytes());
  again.Load(in);
  return 0;
}
