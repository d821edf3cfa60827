/*
 * Supplies volume-relative sectors from two sources. The partition variant forwards to its record
 * and that record's device, so it keeps no sector state and needs the record to outlive it. The
 * memory variant works on its own copy of the bytes and checks range first, then marked bad
 * sectors, before it copies anything.
 */
#include "kernel/filesystems/CKSectorIO.h"

#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"

#include <algorithm>
#include <cstring>

CKMemorySectors::CKMemorySectors(const u8 *data, size_t size, u32 bytesPerSector)
    : bytes_(data, data + (data ? size : 0)), bytesPerSector_(bytesPerSector ? bytesPerSector : 512) {}

bool CKMemorySectors::IsBad(u64 first, u32 count) const {
  // Subtracting avoids overflow in first + count. With first 10 and count 4, sector 13 matches (3
  // < 4) and 14 does not.
  return std::any_of(bad_.begin(), bad_.end(), [&](u64 s) { return s >= first && s - first < count; });
}

u16 CKMemorySectors::ReadSectors(u64 sector, u32 count, void *buffer) {
  const u64 total = SectorCount();
  // Testing sector first keeps total - sector from wrapping. A trailing partial sector is out of
  // reach: 1300 bytes at 512 give a total of 2.
  if (sector > total || count > total - sector) return kErrSectorNotFound;
  if (IsBad(sector, count)) return kErrCrc;
  std::memcpy(buffer, bytes_.data() + sector * bytesPerSector_, size_t(count) * bytesPerSector_);
  return kErrSuccess;
}

u16 CKMemorySectors::WriteSectors(u64 sector, u32 count, const void *buffer) {
  const u64 total = SectorCount();
  if (sector > total || count > total - sector) return kErrSectorNotFound;
  if (IsBad(sector, count)) return kErrCrc;
  std::memcpy(bytes_.data() + sector * bytesPerSector_, buffer, size_t(count) * bytesPerSector_);
  ++writes_;
  return kErrSuccess;
}

u16 CKPartitionSectors::ReadSectors(u64 sector, u32 count, void *buffer) {
  return record_.ReadSectors(sector, count, buffer);
}

void CKPartitionSectors::ReadAhead(u64 sector, u64 count) { record_.ReadAhead(sector, count); }

u16 CKPartitionSectors::WriteSectors(u64 sector, u32 count, const void *buffer) {
  return record_.WriteSectors(sector, count, buffer);
}

u16 CKPartitionSectors::DeferSync(bool defer) { return record_.Device().DeferSync(defer); }

u64 CKPartitionSectors::SectorCount() { return record_.Device().HasMedia() ? record_.SectorCount() : 0; }

u32 CKPartitionSectors::BytesPerSector() { return record_.Device().BytesPerSector(); }

// A volume the system has mounted is the system's to write.
bool CKPartitionSectors::InUseBySystem() { return !record_.MountPoint().IsEmpty(); }
