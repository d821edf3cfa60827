// The partition-table walk over an in-memory disk built from the fuzzer's bytes: the
// first bytes choose the geometry, the rest are scattered over the sectors where tables
// live (sector 0 and a chain of extended boot records), so links, entries and
// signatures all get exercised.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "fuzz/MemorySource.h"
#include "kernel/devices/SectorSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  ByteView in(data, size);
  u32 spt = in.U8Or(0) % 64;         // 0 tests the unknown-geometry guards
  u32 heads = in.U8Or(1);
  u64 total = 64 + in.U16Or(2) % 4096;  // sectors
  u8 type = in.U8Or(4) % 12;
  std::vector<uint8_t> disk(total * 512, 0);
  // Sectors 0, 1, ... get the input in 512-byte pieces; a second copy lands at a sector
  // chosen by the input so that links can point at it.
  size_t rest = size - 8;
  const uint8_t *payload = data + 8;
  size_t pieces = (rest + 511) / 512;
  for (size_t i = 0; i < pieces && i < total; ++i) {
    size_t n = rest - i * 512 < 512 ? rest - i * 512 : 512;
    std::memcpy(disk.data() + i * 512, payload + i * 512, n);
  }
  u64 second = in.U16Or(6) % total;
  if (rest) std::memcpy(disk.data() + second * 512, payload, rest < 512 ? rest : 512);

  sDeviceInformation info;
  info.number = 128;
  info.type = type;
  info.heads = heads;
  info.sectorsPerTrack = spt;
  info.bytesPerSector = 512;
  info.totalSectors = total;
  info.name = u"80h";
  CKDevice device(info, std::make_unique<MemorySource>(std::move(disk)));
  device.Refresh();
  u64 sum = 0;
  for (u32 i = 0; i < device.PartitionCount(0); ++i) {
    CKPartition *r = device.Partition(i, 0);
    sum += r->StartSector() + r->SectorCount();
    CKString text = r->Description();
    sum += text.Length();
  }
  u8 head;
  u16 word;
  device.ChsAddress(sum, head, word);
  return 0;
}
