// MFT records and folder indexes come straight off damaged disks. The input is a small
// volume: its first 1024 bytes are taken as an MFT record (checked, parsed with its
// attribute list, turned into an entry, its index walked), the whole input serves as
// the volume the record's runs point into, and the bytes also feed the run-list and
// LZNT1 decoders.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/filesystems/ntfs/Lznt1.h"
#include "kernel/filesystems/ntfs/NtfsFolderIndex.h"
#include "kernel/filesystems/ntfs/NtfsItem.h"

namespace {

class Bytes : public NtfsSectorSource {
public:
  Bytes(const uint8_t *d, size_t n) : data_(d), size_(n) {}
  u16 ReadVolumeSectors(u64 sector, u32 count, u8 *out) override {
    size_t want = size_t(count) * 512;
    std::memset(out, 0, want);
    if (sector >= size_ / 512 + 1) return kErrSectorNotFound;
    size_t from = size_t(sector) * 512;
    if (from < size_) std::memcpy(out, data_ + from, want < size_ - from ? want : size_ - from);
    return 0;
  }

private:
  const uint8_t *data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  Bytes source(data, size);
  // 512-byte sectors, 1 KiB clusters, 1 KiB records and 4 KiB index blocks; the MFT
  // starts at cluster 0, so record n is read from the input's n-th kilobyte.
  NtfsGeometry g = NtfsGeometry::From(512, 2, 2, 8, 0, 0, size / 512 + 64);
  NtfsVolume volume(source, g);
  std::vector<u8> record(1024, 0);
  std::memcpy(record.data(), data, size < 1024 ? size : 1024);
  sRecordCheck check = CheckRecord(record.data(), 1024);
  sNtfsRecord parsed;
  if (volume.OpenCheckedRecord(5, record.data(), check, 0, parsed) == 0) {
    sNtfsItem item;
    ItemFromRecord(parsed, item);
    for (const sFAttribute &a : parsed.attributes) {
      if (a.type != kAttrData) continue;
      sNtfsStream s = sNtfsStream::From(a, 5);
      std::vector<u8> out(4096);
      u64 n = s.dataSize < out.size() ? s.dataSize : out.size();
      volume.ReadStream(s, 0, n, out.data());
      if (s.dataSize > 70000) volume.ReadStream(s, s.dataSize - 5000, 4000, out.data());
    }
    WalkFolderIndex(volume, parsed, [](const sIndexEntry &e) {
      sNtfsItem child;
      ApplyFileName(e.key, u32(e.reference), child);
      return true;
    });
  }
  NtfsRunList runs;
  runs.Append(ByteView(data, size), 1u << 20);
  std::vector<u8> out(16 * 4096);
  size_t produced = 0;
  Lznt1Decompress(ByteView(data, size), out.data(), out.size(), produced);
  return 0;
}
