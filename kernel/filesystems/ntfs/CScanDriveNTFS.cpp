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
        u64 byte = vcn * g.bytesPerCluster + (rel - start) * g.bytesPerSector;
        return byte / g.recordSize < v.RecordCount();
      }
    }
    vcn += run.length;
  }
  return false;
}

void CScanDriveNTFS::CollectItemsOutsideMft(std::vector<sNtfsItem> &out) {
  if (!records_) return;
  NtfsVolume &v = Volume();
  const NtfsGeometry &g = v.Geometry();
  std::vector<u64> sectors = records_->RecordSectors();
  const sNtfsStream *mft = v.MftStream();
  if (mft && mft->runs.Runs().size() == 1 && v.RecordCount() < kQuickFormatRecords && v.RecordCount() < sectors.size())
    records_->QuickFormatSuspected();
  std::vector<u8> raw(g.recordSize);
  for (u64 s : sectors) {
    if (s < first_) continue;
    u64 rel = s - first_;
    if (InsidePresentMft(rel)) continue;
    if (ReadSectors(rel, g.sectorsPerRecord, raw.data()) != kErrSuccess) continue;
    sRecordCheck check = CheckRecord(raw.data(), g.recordSize);
    if (!check.readable || !check.typeBits) continue;
    ByteView header(raw.data(), raw.size());
    i64 own = -1;
    if (header.U16Or(ntfsrec::kSequenceOffset) >= 48 && header.U32Or(44) <= 0x7FFFFFFE) own = header.U32Or(44);
    // The system records and the root of the present volume stand already.
    if (own >= 0 && own <= 5) continue;
    sNtfsRecord r;
    if (v.OpenCheckedRecord(own >= 0 ? u32(own) : kSyntheticRecordBase, raw.data(), check, 0, r) ||
        r.attributes.empty())
      continue;
    sNtfsItem item;
    if (!ItemFromRecord(r, item)) continue;
    item.record = own;
    item.flags |= kNtfsFound | kNtfsDeleted;
    out.push_back(std::move(item));
  }
}
