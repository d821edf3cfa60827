#include "app/LogicalEvidence.h"

#include <algorithm>

#include "kernel/core/ByteReader.h"
#include "kernel/interfaces/FrontEnd.h"

namespace {

// An extended boot record: four 16-byte entries from byte 446, the boot signature at
// 510; an entry's type byte at 4, its start (relative to the record) at 8, its count
// at 12.
constexpr size_t kRecordBytes = 512, kEntriesAt = 446, kEntryBytes = 16, kSignatureAt = 510;
constexpr size_t kTypeAt = 4, kStartAt = 8, kCountAt = 12;
constexpr u16 kSignature = 0xAA55;

// How far in front of a logical drive its extended boot record may stand: one 1 MiB
// alignment unit (a track on older disks is less).
constexpr u64 kRecordReach = 2048;

bool ExtendedType(u8 type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Whether the sector at record is an extended boot record whose data entry describes a
// volume at start of at least sectors (a partition may run a little past its volume).
bool DescribesVolume(Device &device, u64 record, u64 start, u64 sectors, u32 track) {
  tBYTES bytes;
  if (device.ReadSector(record, bytes) != kErrSuccess || bytes.Count() < kRecordBytes ||
      bytes.BlockSize() < kRecordBytes || !bytes.Data())
    return false;
  const ByteView v(bytes.Data(), kRecordBytes);
  if (v.U16Or(kSignatureAt) != kSignature) return false;
  const u8 type = v.U8Or(kEntriesAt + kTypeAt);
  const u64 relative = v.U32Or(kEntriesAt + kStartAt), count = v.U32Or(kEntriesAt + kCountAt);
  if (type == 0 || ExtendedType(type) || relative != start - record) return false;
  if (count < sectors || count - sectors > std::max<u64>(track, kRecordReach)) return false;
  // A record holds a data entry and a link only.
  for (size_t entry = 2; entry < 4; ++entry)
    if (v.U32Or(kEntriesAt + entry * kEntryBytes + kCountAt) != 0) return false;
  return true;
}

}  // namespace

u64 RecordInFront(Device &device, u64 start, u64 sectors, u64 hidden) {
  const u32 track = device.GetSectorsPerTrack();
  for (u64 distance : {hidden, kRecordReach, u64(track), u64(1)}) {
    if (distance == 0 || distance >= start) continue;  // sector 0 is the master boot record
    if (DescribesVolume(device, start - distance, start, sectors, track)) return distance;
  }
  return 0;
}

