// The device scan behind a Scanner: walks a range of sectors in ascending order, track
// by track, hands sectors to its detectors, keeps the found-partition list and can stop
// at any sector and phase and go on later, in this run or after saving and loading.
#pragma once
#include <algorithm>
#include <memory>
#include <vector>

#include "kernel/scan/CScanFAT.h"
#include "kernel/scan/CScanFast.h"
#include "kernel/scan/CScanNTFS.h"
#include "kernel/scan/ScanHeader.h"
#include "kernel/scan/ScanReader.h"
#include "kernel/scan/Scanner.h"
#include "kernel/scan/SuperScanDetector.h"

// What a results file holds of a QuickScan, parsed and checked before it replaces the
// scan's state.
struct sScanState {
  sScanHeader header;
  u8 kind = 0;
  bool unallocatedOnly = false;
  std::vector<u8> track;  // the current-track buffer
  std::vector<u32> keys;  // the found-partition list
  std::vector<CScanFast::_result> fast;
  // A SuperScan's detector blocks, as the file holds them (read once the device is known).
  std::vector<u8> detectorBlocks;
  bool blocksBuilt = false;  // saving: false when a detector's block could not be built
};

// Which detector found a partition.
enum eFoundBy : u8 {
  fbQuickScan = 0,
  fbFat = 1,
  fbNtfs = 2,
};

inline constexpr u32 kNtfsKeyBit = 0x80000000;
inline constexpr u32 kKeyIndexMask = 0x0FFFFFFF;

class CScanFile;

class CScanDevice {
public:
  explicit CScanDevice(ScanSource &source);
  CScanDevice(const CScanDevice &) = delete;
  CScanDevice &operator=(const CScanDevice &) = delete;

  ScanSource &Source() { return source_; }
  const sScanHeader &Header() const { return header_; }
  u8 Kind() const { return kind_; }
  bool UnallocatedOnly() const { return unallocatedOnly_ != 0; }
  u32 BytesPerSector() const { return header_.bytesPerSector; }
  u32 SectorsPerTrack() const { return header_.sectorsPerTrack; }
  u64 TotalSectors() const { return header_.totalSectors; }
  // False for a device without sectors per track, bytes per sector or sectors.
  bool CanScan() const;

  void SetOptions(const sScanOptions &options);
  sScanOptions GetOptions() const;
  u8 Scan();
  u64 GetProcessed() const {
    return std::min(header_.currentSector - header_.startSector, header_.sectorCount);
  }
  // How the places are read: asked for (kAuto: measured at the start of each run), and
  // what the last run did.
  void SetReadMode(eScanReadMode wanted) { reader_.SetReadMode(wanted); }
  eScanReadMode ReadMode() const { return reader_.ReadMode(); }

  // The scan's read, used by the loop and by every detector.
  u8 ReadSectors(u64 first, u32 count, u8 *buffer) { return reader_.Read(first, count, buffer); }
  void RegisterFoundPartition(u32 resultIndex, u8 event, u64 first, u64 count, u8 fs, const CKString &name,
                              u8 quality);
  int AddPartition(u8 fs, u64 start, u64 count);

  // Plugs in a SuperScan detector (the scan owns it).
  void SetSuperScanDetector(eSuperScanSlot slot, std::unique_ptr<SuperScanDetector> detector);
  u32 FoundFileCount() const { return super_[ssFile] ? super_[ssFile]->FoundFileCount() : 0; }

  // Kind 2: the loop goes on with the sector after `last` (never backwards).
  void SkipThrough(u64 last);
  u64 CurrentSector() const { return header_.currentSector; }

  u32 PartitionCount() const { return u32(keys_.size()); }
  u32 PartitionKey(u32 index) const { return index < keys_.size() ? keys_[index] : 0; }
  const CScanFast::_result *PartitionResult(u32 index) const;
  // Where found partition index stands, whichever detector found it; false when none.
  bool PartitionPlace(u32 index, u64 &start, u64 &count, u8 &fs, CKString &label) const;
  // The detector behind found partition index and, for NTFS, the records met inside it.
  bool PartitionSource(u32 index, eFoundBy &by, u32 &files, u32 &folders) const;
  u32 PartitionInfo(u32 index, u8 &quality) const;
  FoundVolume *PartitionVolume(u32 index);
  // The kernel drive of found partition index (built on first request); null when none.
  CKDrive *PartitionDrive(u32 index) {
    FoundVolume *v = PartitionVolume(index);
    return v ? v->KernelDrive() : nullptr;
  }
  Drive *ExistingDrive(u32 index);

  // Results files.
  sScanState SnapshotForSaving();
  // Takes over a loaded state; false (and nothing changed) when its geometry is not
  // this device's.
  bool Adopt(sScanState &&state);
  bool GeometryMatches(const sScanHeader &h) const;

  // The SuperScan detectors (null when a test plugged in stand-ins).
  CScanFile *Files() const;
  CScanFAT *Fat() const { return dynamic_cast<CScanFAT *>(super_[ssFat].get()); }
  CScanNTFS *Ntfs() const { return dynamic_cast<CScanNTFS *>(super_[ssNtfs].get()); }
  // For each result of a detector, its position in the found-partition list.
  std::vector<u32> ScanIndexes(bool ntfs) const;

private:
  bool SuperScanKeys() const { return kind_ == skSuperScan; }
  void ResetDetectors();
  void Dispatch(u64 sector, u32 r, u8 &flags);
  void DispatchSuperScan(u64 sector, u32 r, u8 &flags);
  SuperScanDetector *WantedDetector(eSuperScanSlot slot) const;
  // The sector after the run from c on (within its track, below limit) that no wanted
  // detector needs to see; c when there is none.
  u64 PassQuietSectors(u64 c, u64 limit);
  u64 NextSectorOfInterest(u64 after, u64 rangeEnd, u64 regionEnd) const;
  CKString ProgressText(const CKString &templ, u64 processed);

  ScanSource &source_;
  sScanHeader header_;
  u8 kind_ = 0;
  u32 unallocatedOnly_ = 0;
  ScanReader reader_;
  std::vector<u32> keys_;
  CScanFast fast_;
  std::unique_ptr<SuperScanDetector> super_[3];
  std::vector<sScanArea> areas_;  // unallocated areas of the current run
  // Progress text cache: rebuilt only when the shown numbers can change.
  i64 lastTextSecond_ = -1;
  CKString lastText_;
};
