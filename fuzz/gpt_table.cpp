// The GUID partition table reader over an in-memory disk: the input is a header sector
// followed by its entry array. The disk gets a protective master boot record, the input
// as its primary table (header in sector 1, array from sector 2) and, from the input's
// first byte on, a copy that agrees or is damaged, so the comparison, both arrays, the
// question and the entry judging all run. Reading must never write.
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
#include "kernel/devices/gpt/GptRead.h"
#include "kernel/devices/gpt/GptTableFormat.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  ByteView in(data, size);
  // The parsers alone, on the bytes as given.
  const sGptHeader header = sGptHeader::Load(in.Sub(0, 512).empty() ? in : in.Sub(0, 512));
  const ByteView array = size > 512 ? in.From(512) : ByteView();
  (void)CheckGptArray(header, array);
  std::vector<sGptEntry> entries;
  for (size_t off = 0; off + 128 <= array.size() && entries.size() < 256; off += 128)
    entries.push_back(sGptEntry::Load(array.Sub(off, 128)));
  u64 sum = 0;
  for (const sGptLayoutItem &item : JudgeGptEntries(entries, header.firstUsable, header.lastUsable))
    sum += item.index + u8(item.check) + GptTypeIndex(item.entry) + item.entry.NameText().Length();

  // The same bytes as a disk's table.
  const u64 total = 70 + (header.myLba % 4096);
  std::vector<uint8_t> disk(total * 512, 0);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  disk[446 + 4] = 0xEE;
  disk[446 + 8] = 1;
  std::memcpy(disk.data() + 512, data, size < (total - 1) * 512 ? size : (total - 1) * 512);
  const size_t tail = size < 33 * 512 ? size : 33 * 512;
  if (data[0] & 1) std::memcpy(disk.data() + (total - 33) * 512, data + (size - tail), tail);
  if (data[0] & 2) std::memcpy(disk.data() + (total - 1) * 512, data, size < 512 ? size : 512);

  sDeviceInformation info;
  info.number = 128;
  info.type = dtHardDisk;
  info.heads = 255;
  info.sectorsPerTrack = 63;
  info.bytesPerSector = 512;
  info.totalSectors = total;
  info.name = u"80h";
  CKDevice device(info, std::make_unique<MemorySource>(std::move(disk)));
  for (u32 i = 0; i < device.RecordCount(); ++i) {
    const CKPartition *r = device.Record(i);
    if (r->EndSector() < r->StartSector() || r->EndSector() > total) __builtin_trap();  // never wrapped
    sum += r->StartSector() + r->TableLabel().name.Length();
  }
  return sum == 0x7FFFFFFF;
}
