// Mounts a UDF volume from arbitrary bytes, lists every folder, reads every file, runs
// the full scan and round-trips the drive record. Nothing may crash, hang or read
// outside the image.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/udf/CKDriveUDF.h"
#include "kernel/filesystems/udf/UdfRecognition.h"
#include "fuzz/DriveWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > (2u << 20)) return 0;
  // The first byte picks the sector size. A whole image (a seed made from a real disc)
  // is taken as it stands; a short input is laid down from the first anchor's place
  // (sector 256) on, so that the fuzzer writes the anchor and what it points to without
  // having to fill the 128 KiB before it.
  const u32 bps = (data[0] & 1) ? 2048 : 512;
  const size_t lead = size_t(256) * bps;
  std::vector<uint8_t> image;
  if (size - 1 > lead + bps) {
    image.assign(data + 1, data + size);
  } else {
    image.assign(lead + std::max<size_t>(size - 1, 16 * bps), 0);
    std::copy(data + 1, data + size, image.begin() + long(lead));
  }
  image.resize((image.size() + bps - 1) / bps * bps, 0);
  CKMemorySectors sectors(image.data(), image.size(), bps);
  HasUdfRecognitionSequence(sectors);

  CKDriveUDF drive(&sectors, nullptr);
  if (drive.FileSystem() == fsUnknown) return 0;
  for (u8 mode : {cmLive, cmScanned}) {
    drive.Open(mode);
    WalkEveryEntry(drive, false);
  }
  CKMemoryRecordStream record;
  drive.Save(record);
  CKDriveUDF again(&sectors, nullptr);
  CKMemoryRecordStream in(record.Bytes());
  again.Load(in);
  return 0;
}
