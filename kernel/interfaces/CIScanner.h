// The Scanner the application holds: owns the device scan and what it reads through.
#pragma once
#include <memory>

#include "kernel/scan/CScanDevice.h"
#include "kernel/scan/Scanner.h"

// Owns a scan source and the scan that reads through it. Plain queries forward inline, while the
// calls that can change the found partitions are defined elsewhere because they must also publish
// the areas.
class CIScanner : public Scanner {
public:
  // Takes over the source, which must not be null, and does not check that it can be scanned.
  // Create does both checks and is the better way in.
  explicit CIScanner(std::unique_ptr<ScanSource> source);
  ~CIScanner() override;
  // Null when the source cannot be scanned (no sectors per track, no sectors, or an
  // unusable sector size).
  static CIScanner *Create(std::unique_ptr<ScanSource> source);

  // Partitions changed directly through this reference are not published until the next Scan,
  // LoadResults or AddPartition. The reference lasts as long as the scanner.
  CScanDevice &Scan_() { return scan_; }

  Device *GetDevice() override;
  int PeekResults(const CKString &fileName, CKString &deviceName, u8 &kind, u32 &unallocatedOnly, sDateTime &started,
                  sDateTime &ended, u8 &fileSystems, u32 &fileTypesLow, u32 &fileTypesHigh, u64 &startSector,
                  u64 &sectorCount, u64 &sectorsPassed) override;
  int LoadResults(const CKString &fileName) override;
  void SetOptions(u8 kind, u32 unallocatedOnly, u64 startSector, u64 sectorCount, u8 fileSystems, u32 fileTypesLow,
                  u32 fileTypesHigh, u8 ignoreBadSectors) override;
  void GetOptions(u8 &kind, u32 &unallocatedOnly, u64 &startSector, u64 &sectorCount, u8 &fileSystems,
                  u32 &fileTypesLow, u32 &fileTypesHigh, u32 &ignoreBadSectors) override;
  // Accepts its arguments and does nothing.
  void Reserved(u32, u32) override {}
  u8 Scan() override;
  // The read mode is set on its own, as SetOptions has no argument for it.
  void SetReadMode(eScanReadMode mode) override { scan_.SetReadMode(mode); }
  eScanReadMode GetReadMode() override { return scan_.ReadMode(); }
  u64 GetProcessed() override { return scan_.GetProcessed(); }
  int AddPartition(u8 fileSystem, u64 startSector, u64 sectorCount) override;
  u32 GetFileCount() override { return scan_.FoundFileCount(); }
  File *GetFile(u32) override { return nullptr; }
  Folder *GetFolder(u64) override { return nullptr; }
  // Partition indices run from 0 to this count less one, and the same index serves the place,
  // source, info and drive queries.
  u32 GetPartitionCount() override { return scan_.PartitionCount(); }
  u32 GetPartitionInfo(u32 index, u8 &quality) override { return scan_.PartitionInfo(index, quality); }
  Drive *GetDrive(u32 index) override;
  Drive *GetExistingDrive(u32 index) override { return scan_.ExistingDrive(index); }
  int SaveResults(const CKString &fileName) override;
  int GetPartitionPlace(u32 index, u64 &startSector, u64 &sectorCount, u8 &fileSystem, CKString &label) override;
  void GetRunState(sDateTime &started, sDateTime &ended, int &stopped) override;
  int GetPartitionSource(u32 index, u8 &detector, u32 &files, u32 &folders) override;

private:
  // Hands the device the places of what the scan now holds found.
  void PublishFoundAreas();

  // Must stay declared before scan_. Members are built in this order and destroyed in reverse, so
  // the source exists when scan_ takes its reference and is still alive while scan_ is destroyed.
  std::unique_ptr<ScanSource> source_;
  CScanDevice scan_;
};
