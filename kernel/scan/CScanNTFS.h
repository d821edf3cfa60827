// The SuperScan detector of NTFS volumes. It learns of volumes from NTFS boot sectors
// (the primary at a volume's first sector, the copy at its last) and from MFT records:
// the system records at the start of an MFT and of its mirror tell, by their places and
// the clusters their data names, where a volume begins and how large its clusters are,
// even when both boot sectors are gone. Each candidate volume is a virtual partition
// whose evidence rises as its structures are met; every record met is kept (compactly)
// for the drive that rebuilds the volume's tree.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "kernel/scan/NtfsScanRecords.h"
#include "kernel/scan/ScanSource.h"
#include "kernel/scan/SuperScanDetector.h"

class CScanDevice;
class CKRecordStream;

class CScanNTFS : public SuperScanDetector {
public:
  static constexpr u32 kBlockTag = 0x00004E10;
  static constexpr u16 kBlockVersion = 0x0402;
  static constexpr size_t kAssemblyBytes = 4096;

  explicit CScanNTFS(CScanDevice &scan);
  ~CScanNTFS() override;

  void Reset() override;
  u8 ScanSector(const u8 *sector, u64 number) override;
  // While no record is being assembled, only boot sectors (0xAA55 at 510) and record
  // starts ("FILE", "BAAD") change anything.
  u32 QuietSectors(const u8 *sectors, u32 count, u32 bytesPerSector) const override;
  void PassedQuiet(u64 first, u64 last) override;

  u32 PartitionCount() const { return u32(parts_.size()); }
  const sVirtualPartition &Partition(u32 i) const { return parts_.at(i); }
  // The count reported for partition i: its total when known, else up to the end of
  // the scanned range (or of the device).
  u64 ReportedCount(u32 i) const;
  u32 Evidence(u32 i, u8 &quality) const;
  // Records met inside partition i, split into files and folders.
  void Counts(u32 i, u32 &files, u32 &folders) const;
  // Absolute sectors of the records met inside [first, first + count).
  std::vector<u64> RecordSectorsIn(u64 first, u64 count) const;
  size_t RecordCount() const { return records_.size(); }
  FoundVolume *Volume(u32 i, u32 scanIndex);
  void SetEvidence(u32 i, u16 bits);
  // A partition added by hand; its index.
  u32 AddPartition(u64 start, const sBootInfo &boot, u16 evidence);

  bool Save(CKRecordStream &out, const std::vector<u32> &scanIndexes);
  // Reads a block into this (fresh) detector; false on any inconsistency.
  bool Load(CKRecordStream &in, u64 deviceSectors, const std::vector<u32> &scanIndexes);

private:
  struct Parsed;
  class DriveRecords;

  void DropAssembly();
  u8 RecordComplete();
  void BootSectorFound(const sBootInfo &b, u64 p);
  void UseAsEvidence(const Parsed &r, u64 q, u32 recordSectors);
  void MftFound(const Parsed &r, u64 implied, u32 recordSectors);
  u32 Create(u64 first, const sBootInfo &boot, u16 evidence);
  void Reindex(u32 i);
  void Report(u32 i);
  void LearnMirror(u32 i, u64 mirrorCluster);
  u64 MftStart(const sVirtualPartition &p) const;
  u64 MirrorStart(const sVirtualPartition &p) const;
  // The kept records that begin inside [first, first + count), ascending.
  template <typename Visit>
  void ForRecordsIn(u64 first, u64 count, Visit visit) const;

  CScanDevice &scan_;
  // Record assembly.
  u32 smallest_ = 0;     // smallest record size seen, bytes; 0 none yet
  u32 recordBytes_ = 0;  // size of the record being assembled
  u32 collected_ = 0;    // bytes assembled; 0 nothing being assembled
  u64 recordStart_ = kNotSet;
  u64 lastSector_ = kNotSet;
  std::vector<u8> assembly_;
  u32 files_ = 0, folders_ = 0;

  std::vector<sVirtualPartition> parts_;
  std::vector<sVirtualMFTRec> records_;  // ascending by sector
  std::vector<std::unique_ptr<FoundVolume>> volumes_;
  std::vector<std::unique_ptr<DriveRecords>> driveRecords_;
  // Partitions by first sector and by the sectors where their MFT and mirror begin.
  std::multimap<u64, u32> byFirst_, byMftStart_, byMirrorStart_;
  std::vector<u64> mftKey_, mirrorKey_;  // the keys each partition stands under
};
