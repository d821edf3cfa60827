// The SuperScan detector of FAT volumes: recognises FAT12/16/32 boot sectors and FAT32
// boot-sector copies anywhere, verifies each reading against the FATs and the root
// folder it points to, and keeps every plausible volume with the drive built on it.
#pragma once
#include <memory>
#include <vector>

#include "kernel/scan/CScanFast.h"
#include "kernel/scan/SuperScanDetector.h"

class CScanDevice;
class CKRecordStream;

class CScanFAT : public SuperScanDetector {
public:
  using _result = CScanFast::_result;

  explicit CScanFAT(CScanDevice &scan) : scan_(scan) {}

  void Reset() override;
  u8 ScanSector(const u8 *sector, u64 number) override;
  // Every boot sector it takes carries the 0xAA55 signature at 510.
  u32 QuietSectors(const u8 *sectors, u32 count, u32 bytesPerSector) const override;

  u32 ResultCount() const { return u32(results_.size()); }
  const _result &Result(u32 i) const { return results_.at(i); }
  u32 Evidence(u32 i, u8 &quality) const;
  // The drive of result i, built on first request; null when none can be built.
  FoundVolume *Volume(u32 i, u32 scanIndex);
  // A result added by hand (already verified); its index.
  u32 AddResult(const _result &r);

  // The block of a results file: the count, then each result with its drive's record.
  bool Save(CKRecordStream &out, const std::vector<u32> &scanIndexes);
  // Reads a block into this (fresh) detector; every result is checked against the
  // device and its drive built and loaded. False on any mismatch.
  bool Load(CKRecordStream &in, u64 deviceSectors, const std::vector<u32> &scanIndexes);

private:
  // True when r stands where an earlier result stands; r's evidence then joins that one's.
  bool MergeIntoKnown(const _result &r);
  // Evidence from the structures a boot sector points to, not from the sector itself.
  static bool Verified(u32 evidence);

  CScanDevice &scan_;
  std::vector<_result> results_;
  std::vector<std::unique_ptr<FoundVolume>> volumes_;  // parallel to results_
};
