// An NTFS volume rebuilt by a device scan: it reads like any NTFS drive at the place the
// scan found, and its full scan also takes the MFT records the device scan met where
// the present MFT does not reach (the records an MFT left behind after a quick format
// made a smaller one), as found, deleted entries.
#pragma once
#include <map>
#include <vector>

#include "kernel/filesystems/ntfs/CKDriveNTFS.h"

// What the device scan kept of the volume.
class NtfsFoundRecords {
public:
  virtual ~NtfsFoundRecords() = default;
  // Absolute device sectors where the volume's records begin, ascending.
  virtual std::vector<u64> RecordSectors() const = 0;
  // The present MFT is one short run and the scan met more records than it holds.
  virtual void QuickFormatSuspected() = 0;
};

class CScanDriveNTFS : public CKDriveNTFS {
public:
  // firstSector: the volume's absolute first sector; records outlives the drive.
  CScanDriveNTFS(std::unique_ptr<CKSectorIO> io, CKPartition *partition, const sBootInfo *boot,
                 NtfsFoundRecords *records, u64 firstSector);

  u16 OpenEntryRecord(i32 record, u32 mode, sNtfsRecord &out) override;

protected:
  void CollectItemsOutsideMft(std::vector<sNtfsItem> &out) override;
  void FullScanBuilt(const sNtfsTree &tree) override;

private:
  // Reads and checks the record at this sector of the volume into raw.
  bool ReadOutsideRecord(u64 relativeSector, std::vector<u8> &raw, sRecordCheck &check);

  // True when the record at this sector of the volume is one the present MFT holds.
  bool InsidePresentMft(u64 relativeSector) const;

  NtfsFoundRecords *records_;
  u64 first_;
  std::map<u32, u64> outside_;  // record number of an entry made outside the MFT -> its sector
};
