// The QuickScan detector: recognises FAT12/16/32 and NTFS boot sectors where a primary
// boot sector or its copy can stand, checks the structures they point to, rates each
// candidate and keeps the results with the drives built on them.
#pragma once
#include <memory>
#include <vector>

#include "kernel/devices/sBootInfo.h"
#include "kernel/scan/ScanSource.h"

class CScanDevice;

class CScanFast {
public:
  // One found partition; 165 bytes, stored unchanged in results files.
  struct _result {
    static constexpr size_t kSize = 165;
    u64 baseSector = 0;     // what the hidden-sectors value counts from
    u64 relativeStart = 0;  // the hidden-sectors value
    u64 sectorCount = 0;
    u8 fileSystem = 0;
    sBootInfo boot;
    u32 evidence = 0;

    u64 FirstSector() const { return baseSector + relativeStart; }
    // The same place and file system (a second boot sector of a volume already found).
    bool SamePlace(const _result &o) const {
      return baseSector == o.baseSector && relativeStart == o.relativeStart && sectorCount == o.sectorCount &&
             fileSystem == o.fileSystem;
    }
    void Store(u8 (&out)[kSize]) const;
    bool Load(ByteView in);  // false when fewer than 165 bytes
  };

  explicit CScanFast(CScanDevice &scan) : scan_(scan) {}

  // Examines sector `at` of the scan (the bytes of one sector); primary tells whether
  // a primary boot sector or a copy stands at this place; mask the file systems sought.
  // Returns the scan's read result bits.
  u8 Check(u64 at, const u8 *sector, bool primary, u8 mask);

  // Appends a result at absolute start (base 0) verified by the device's own reads;
  // returns its index.
  u32 AddResult(u64 start, const sBootInfo &boot, u32 evidence);
  // A result at absolute start (base 0) verified by the device's own reads: its FATs
  // and its root-folder label (for NTFS the same places, which then hold the boot area).
  static _result VerifiedResult(ScanSource &source, u64 start, const sBootInfo &boot, u32 evidence);
  // Evidence flags and grade of results[i]; 0 and Poor past the end.
  static u32 EvidenceOf(const std::vector<_result> &results, u32 i, u8 &quality);
  // Appends a result read from a results file.
  void AdoptResult(const _result &r);
  void Reset();

  u32 ResultCount() const { return u32(results_.size()); }
  const _result &Result(u32 i) const { return results_.at(i); }
  u32 Evidence(u32 i, u8 &quality) const;
  // The drive built for result i, built on first request; null when none can be built.
  FoundVolume *Volume(u32 i, u32 scanIndex);

private:
  bool Known(u64 base, u64 relative, u64 count, u8 fs) const;

  CScanDevice &scan_;
  std::vector<_result> results_;
  std::vector<std::unique_ptr<FoundVolume>> volumes_;  // parallel to results_
};
