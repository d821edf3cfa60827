/*
 * Gives an entry of a FAT volume its id, its extents and a handle on its data. Open and GetExtents
 * both build a CKHandleFAT, whose constructor follows the cluster chain, and both serve stream 0
 * only. Save and Load must keep the same field order.
 */
#include "kernel/filesystems/fat/CKEntryFAT.h"

#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/fat/CKDriveFAT.h"

u64 CKEntryFAT::GetId() const {
  if (sector_ == kNoSector) return kNotSet;
  return u64(sector_) * 16 + slot_;
}

CKHandle *CKEntryFAT::Open(u32 stream) {
  if (stream != 0 || !drive_) return nullptr;
  auto *fat = static_cast<CKDriveFAT *>(drive_);
  return new CKHandleFAT(*fat, size_, IsFolder(), Index() == 0, IsDeleted(), startCluster_, this);
}

bool CKEntryFAT::GetExtents(u32 stream, tVECTOR<u64> &starts, tVECTOR<u64> &lengths) {
  if (stream != 0 || !drive_) return false;
  auto *fat = static_cast<CKDriveFAT *>(drive_);
  CKHandleFAT handle(*fat, size_, IsFolder(), Index() == 0, IsDeleted(), startCluster_, this);
  const u64 c = fat->Geometry().cluster ? fat->Geometry().cluster : 1;
  for (const CKHandleFAT::Run &run : handle.Runs()) {
    starts.PushBack(fat->SectorToCluster(run.sector));
    // Rounded up to whole clusters: a run of 9 sectors at 8 per cluster counts as 2.
    lengths.PushBack(run.count ? (run.count - 1) / c + 1 : 0);
  }
  return true;
}

bool CKEntryFAT::Save(CKRecordStream &out) const {
  return CKEntry::Save(out) && out.PutU32(sector_) && out.PutU8(slot_);
}

bool CKEntryFAT::Load(CKRecordStream &in) {
  return CKEntry::Load(in) && in.GetU32(sector_) && in.GetU8(slot_) && (slot_ < 16 || slot_ == 255);
}
