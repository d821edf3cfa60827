// The application's handle on one scan of one device (QuickScan or SuperScan). The slot
// order is fixed: callers reach the operations through the interface table. Unlike the
// other wrappers, the scanner owns the scan behind it: deleting it deletes every result
// and every drive built from them, so drives obtained from it must not outlive it.
#pragma once
#include "kernel/core/Interfaces.h"
#include "kernel/scan/ScanReadMode.h"

// Scan kinds (eScanKind).
enum eScanKind : u8 {
  skSuperScan = 0,
  skQuickScan = 1,
  skQuickScanSkipFound = 2,  // continues after the last sector of each partition found
};

// Bits of the byte Scan returns.
enum : u8 {
  kScanStopped = 1,       // the run stopped before the end of the range
  kScanErrorPassed = 2,   // a read error was passed over
};

// Evidence flags of a found partition.
enum : u32 {
  kEvidencePrimary = 0x001,      // the boot sector stood where a primary boot sector stands
  kEvidenceCopy = 0x002,         // ... where its copy stands (both: identical, or FAT12/16)
  kEvidenceFirstTable = 0x004,   // first FAT / first MFT record looks valid
  kEvidenceLabel = 0x020,        // a volume label was read from the root folder / $Volume
  kEvidenceSecondTable = 0x100,  // second FAT / MFT mirror looks valid (and equals the first)
};

class Scanner {
public:
  // Slot 0.
  virtual ~Scanner() = default;
  // Slot 1: a new wrapper for the scanned device.
  virtual Device *GetDevice() = 0;
  // Slot 2: the header of a results file; every output is cleared first. 0 on failure.
  virtual int PeekResults(const CKString &fileName, CKString &deviceName, u8 &kind, u32 &unallocatedOnly,
                          sDateTime &started, sDateTime &ended, u8 &fileSystems, u32 &fileTypesLow,
                          u32 &fileTypesHigh, u64 &startSector, u64 &sectorCount, u64 &sectorsPassed) = 0;
  // Slot 3: replaces the whole scan state by that of the file. 0 on failure.
  virtual int LoadResults(const CKString &fileName) = 0;
  // Slot 4: normalises and stores the options and returns the scan to its configured state.
  virtual void SetOptions(u8 kind, u32 unallocatedOnly, u64 startSector, u64 sectorCount, u8 fileSystems,
                          u32 fileTypesLow, u32 fileTypesHigh, u8 ignoreBadSectors) = 0;
  // Slot 5: the stored, normalised options.
  virtual void GetOptions(u8 &kind, u32 &unallocatedOnly, u64 &startSector, u64 &sectorCount, u8 &fileSystems,
                          u32 &fileTypesLow, u32 &fileTypesHigh, u32 &ignoreBadSectors) = 0;
  // Slot 6: reserved; does nothing.
  virtual void Reserved(u32 a, u32 b) = 0;
  // Slot 7: runs (or resumes) the scan; returns kScanStopped / kScanErrorPassed bits.
  virtual u8 Scan() = 0;
  // Slot 8: current sector minus start sector.
  virtual u64 GetProcessed() = 0;
  // Slot 9: adds a partition by hand; its index in the found list, or -1.
  virtual int AddPartition(u8 fileSystem, u64 startSector, u64 sectorCount) = 0;
  // Slots 10-12: files recognised by signature (SuperScan).
  virtual u32 GetFileCount() = 0;
  virtual File *GetFile(u32 index) = 0;
  virtual Folder *GetFolder(u64 typeKey) = 0;
  // Slot 13: length of the found-partition list.
  virtual u32 GetPartitionCount() = 0;
  // Slot 14: evidence flags of found partition index; its eQuality in quality.
  virtual u32 GetPartitionInfo(u32 index, u8 &quality) = 0;
  // Slot 15: a new wrapper for the drive built on found partition index (built once, kept).
  virtual Drive *GetDrive(u32 index) = 0;
  // Slot 16: the device's present drive with the same file system, start and length; none
  // when the partition is lost.
  virtual Drive *GetExistingDrive(u32 index) = 0;
  // Slot 17: writes the scan state and results to a results file. 0 on failure.
  virtual int SaveResults(const CKString &fileName) = 0;

  // Beyond the fixed slots: where the found partition stands, for callers that list or
  // recover it without opening its drive.
  virtual int GetPartitionPlace(u32 index, u64 &startSector, u64 &sectorCount, u8 &fileSystem,
                                CKString &label) = 0;
  // Times of the last run (zero before any) and whether it stopped before the end.
  virtual void GetRunState(sDateTime &started, sDateTime &ended, int &stopped) = 0;
  // Which detector found partition index (0 QuickScan, 1 FAT, 2 NTFS of a SuperScan)
  // and, for NTFS, the file and folder records met inside it. 0 for a bad index.
  virtual int GetPartitionSource(u32 index, u8 &detector, u32 &files, u32 &folders) = 0;
  // How the next runs read the places they look at (kAuto: measured at each run's start).
  virtual void SetReadMode(eScanReadMode mode) { (void)mode; }
  // The way the last run read.
  virtual eScanReadMode GetReadMode() { return eScanReadMode::kAuto; }
};
