/*
 * Adds to an NTFS drive the MFT records that a device scan met outside the present MFT. During the
 * full scan CollectItemsOutsideMft turns them into items and notes number and sector in outside_;
 * OpenEntryRecord later uses that map to read such an entry from its sector instead of the MFT.
 * FullScanBuilt compares the number of items with the size of the MFT to tell a quick format.
 */
#include "kernel/filesystems/ntfs/CScanDriveNTFS.h"

namespace {
// A quick format leaves an MFT of a few dozen records in one run.
constexpr u64 kQuickFormatRecords = 128;
}  // namespace

CScanDriveNTFS::CScanDriveNTFS(std::unique_ptr<CKSectorIO> io, CKPartition *partition, const sBootInfo *boot,
                               NtfsFoundRecords *records, u64 firstSector)
    : CKDriveNTFS(std::move(io), partition, boot, fsNTFS), records_(records), first_(firstSector) {}

bool CScanDriveNTFS::InsidePresentMft(u64 rel) const {
  NtfsVolume &v = const_cast<CScanDriveNTFS *>(this)->Volume();
  const sNtfsStream *mft = v.MftStream();
  if (!mft) return false;
  const NtfsGeometry &g = v.Geometry();
  u64 vcn = 0;
  for (const sNtfsRun &run : mft->runs.Runs()) {
    if (run.kind == kRunAllocated) {
      u64 start = run.lcn * g.sectorsPerCluster;
      u64 sectors = run.length * g.sectorsPerCluster;
      if (rel >= start && rel - start < sectors) {
        // Position in the MFT: with 8 sectors of 512 bytes per cluster and 1024-byte records,
        // sector 6 of a run that begins at VCN 4 is byte 4 * 4096 + 6 * 512 = 19456, so record 19.
        // Allocated space past the record count is outside.
        u64 byte = vcn * g.bytesPerCluster + (rel - start) * g.bytesPerSector;
        return byte / g.recordSize < v.RecordCount();
      }
    }
    vcn += run.length;
  }
  return false;
}

bool CScanDriveNTFS::ReadOutsideRecord(u64 rel, std::vector<u8> &raw, sRecordCheck &check) {
  const NtfsGeometry &g = Volume().Geometry();
  raw.assign(g.recordSize, 0);
  if (ReadSectors(rel, g.sectorsPerRecord, raw.data()) != kErrSuccess) return false;
  check = CheckRecord(raw.data(), g.recordSize);
  return check.readable && check.typeBits;
}

void CScanDriveNTFS::CollectItemsOutsideMft(std::vector<sNtfsItem> &out) {
  outside_.clear();
  if (!records_) return;
  NtfsVolume &v = Volume();
  const u64 inMft = v.RecordCount();
  u32 synthetic = kSyntheticRecordBase;
  std::vector<u8> raw;
  for (u64 s : records_->RecordSectors()) {
    // Sectors before the volume are not its own, and the subtraction would wrap.
    if (s < first_) continue;
    u64 rel = s - first_;
    sRecordCheck check;
    if (InsidePresentMft(rel) || !ReadOutsideRecord(rel, raw, check)) continue;
    ByteView header(raw.data(), raw.size());
    i64 own = -1;
    // The header holds its own record number at 44 only when the update sequence starts behind it,
    // at 48 or later; otherwise own stays -1.
    if (header.U16Or(ntfsrec::kSequenceOffset) >= 48 && header.U32Or(44) <= 0x7FFFFFFE) own = header.U32Or(44);
    // The system records and the root of the present volume stand already.
    if (own >= 0 && own <= 5) continue;
    // A number the present MFT (or an earlier record met here) uses is not taken twice.
    u32 number = (own < 0 || u64(own) < inMft || outside_.count(u32(own))) ? synthetic++ : u32(own);
    sNtfsRecord r;
    if (v.OpenCheckedRecord(number, raw.data(), check, 0, r) || r.attributes.empty()) continue;
    sNtfsItem item;
    if (!ItemFromRecord(r, item)) continue;
    item.record = number;
    item.flags |= kNtfsFound | kNtfsDeleted;
    // Entered once the item is sure, for OpenEntryRecord and for the duplicate test above.
    outside_[number] = rel;
    out.push_back(std::move(item));
  }
}

void CScanDriveNTFS::FullScanBuilt(const sNtfsTree &tree) {
  NtfsVolume &v = Volume();
  const sNtfsStream *mft = v.MftStream();
  if (!records_ || !mft || mft->runs.Runs().size() != 1 || v.RecordCount() >= kQuickFormatRecords) return;
  u64 kept = 0;
  for (const sNtfsItem &item : tree.items)
    if (item.record > 4 && item.record != 5) ++kept;
  // Far more files than the present MFT can hold: an older MFT was formatted over.
  if (kept > v.RecordCount()) records_->QuickFormatSuspected();
}

u16 CScanDriveNTFS::OpenEntryRecord(i32 record, u32 mode, sNtfsRecord &out) {
  auto it = record >= 0 ? outside_.find(u32(record)) : outside_.end();
  if (it == outside_.end()) return CKDriveNTFS::OpenEntryRecord(record, mode, out);
  std::vector<u8> raw;
  sRecordCheck check;
  // The sector is read and checked anew at each open, as only its place was kept.
  if (!ReadOutsideRecord(it->second, raw, check)) return kErrSectorNotFound;
  return Volume().OpenCheckedRecord(it->first, raw.data(), check, mode, out);
}
