/*
 * Runs a scan over a source and keeps that source informed of the sector areas the found
 * partitions cover. Scanning, loading results and adding a partition each end by publishing the
 * areas again, and the destructor publishes an empty list. Options and run state are copied
 * between the interface's separate arguments and the scan's structures. Peeking at a results file
 * works on the file's header alone and leaves the current scan as it was.
 */
#include "kernel/interfaces/CIScanner.h"

#include "kernel/core/CKFile.h"
#include "kernel/scan/ScanResultsFile.h"

// scan_ is built from source_ and not from the parameter, which is empty after the move.
CIScanner::CIScanner(std::unique_ptr<ScanSource> source) : source_(std::move(source)), scan_(*source_) {}

// Withdraws this scanner's areas. The body runs before the members are destroyed, so source_ is
// still there to be called.
CIScanner::~CIScanner() { source_->PublishFoundAreas(this, {}); }

void CIScanner::PublishFoundAreas() {
  std::vector<sSectorSpan> areas;
  for (u32 i = 0; i < scan_.PartitionCount(); ++i) {
    u64 start = 0, count = 0;
    u8 fs = 0;
    CKString label;
    // Partitions without a known place or with no sectors are left out. The file system and label
    // are fetched only because PartitionPlace delivers them together with the place.
    if (scan_.PartitionPlace(i, start, count, fs, label) && count > 0) areas.push_back({start, count});
  }
  source_->PublishFoundAreas(this, std::move(areas));
}

u8 CIScanner::Scan() {
  const u8 flags = scan_.Scan();
  // Published whatever the flags say, so the finds of a stopped scan count too.
  PublishFoundAreas();
  return flags;
}

// A null source is refused first because the constructor dereferences it. CanScan needs a built
// scanner; if it refuses, the smart pointer destroys scanner and source together. On success
// release leaves the caller as owner.
CIScanner *CIScanner::Create(std::unique_ptr<ScanSource> source) {
  if (!source) return nullptr;
  auto scanner = std::make_unique<CIScanner>(std::move(source));
  if (!scanner->scan_.CanScan()) return nullptr;
  return scanner.release();
}

Device *CIScanner::GetDevice() { return source_->NewDeviceWrapper(); }

int CIScanner::PeekResults(const CKString &fileName, CKString &deviceName, u8 &kind, u32 &unallocatedOnly,
                           sDateTime &started, sDateTime &ended, u8 &fileSystems, u32 &fileTypesLow,
                           u32 &fileTypesHigh, u64 &startSector, u64 &sectorCount, u64 &sectorsPassed) {
  // Outputs are cleared before the file is touched, so each return of 0 leaves blank values and
  // not those of an earlier call.
  deviceName = CKString();
  kind = 0;
  unallocatedOnly = 0;
  started = sDateTime();
  ended = sDateTime();
  // Set by hand, so that year 0 does not depend on what a default sDateTime holds.
  started.year = ended.year = 0;
  fileSystems = 0;
  fileTypesLow = fileTypesHigh = 0;
  startSector = sectorCount = sectorsPassed = 0;

  CKFile file;
  if (file.Open(fileName, true) != kErrSuccess) return 0;
  u8 bytes[kScanHeaderBytes];
  if (file.Read(bytes, sizeof bytes) != kErrSuccess) return 0;
  sScanHeader h;
  u8 fileKind = 0;
  bool unallocated = false;
  if (!PeekScannerFile(ByteView(bytes, sizeof bytes), h, fileKind, unallocated)) return 0;
  deviceName = h.DeviceName();
  kind = fileKind;
  unallocatedOnly = unallocated ? 1 : 0;
  started = h.started;
  ended = h.ended;
  fileSystems = h.fileSystems;
  fileTypesLow = h.fileTypesLow;
  fileTypesHigh = h.fileTypesHigh;
  startSector = h.startSector;
  sectorCount = h.sectorCount;
  // The values are unsigned, so a current sector before the start must not be subtracted. Start
  // 100 and current 500 give 400; start 100 and current 0 give 0 instead of a huge number.
  sectorsPassed = h.currentSector >= h.startSector ? h.currentSector - h.startSector : 0;
  return 1;
}

int CIScanner::LoadResults(const CKString &fileName) {
  const bool loaded = LoadScanResults(scan_, fileName);
  // Done after a failed load as well, so the source matches whatever scan_ holds by then.
  PublishFoundAreas();
  return loaded ? 1 : 0;
}

int CIScanner::SaveResults(const CKString &fileName) { return SaveScanResults(scan_, fileName) ? 1 : 0; }

// Replaces the options as one set; there is no way here to change a single one except by passing
// back the others from GetOptions.
void CIScanner::SetOptions(u8 kind, u32 unallocatedOnly, u64 startSector, u64 sectorCount, u8 fileSystems,
                           u32 fileTypesLow, u32 fileTypesHigh, u8 ignoreBadSectors) {
  sScanOptions o;
  o.kind = kind;
  o.unallocatedOnly = unallocatedOnly;
  o.startSector = startSector;
  o.sectorCount = sectorCount;
  o.fileSystems = fileSystems;
  o.fileTypesLow = fileTypesLow;
  o.fileTypesHigh = fileTypesHigh;
  o.ignoreBadSectors = ignoreBadSectors;
  scan_.SetOptions(o);
}

void CIScanner::GetOptions(u8 &kind, u32 &unallocatedOnly, u64 &startSector, u64 &sectorCount, u8 &fileSystems,
                           u32 &fileTypesLow, u32 &fileTypesHigh, u32 &ignoreBadSectors) {
  sScanOptions o = scan_.GetOptions();
  kind = o.kind;
  unallocatedOnly = o.unallocatedOnly;
  startSector = o.startSector;
  sectorCount = o.sectorCount;
  fileSystems = o.fileSystems;
  fileTypesLow = o.fileTypesLow;
  fileTypesHigh = o.fileTypesHigh;
  ignoreBadSectors = o.ignoreBadSectors;
}

int CIScanner::AddPartition(u8 fileSystem, u64 startSector, u64 sectorCount) {
  const int index = scan_.AddPartition(fileSystem, startSector, sectorCount);
  PublishFoundAreas();
  return index;
}

Drive *CIScanner::GetDrive(u32 index) {
  FoundVolume *volume = scan_.PartitionVolume(index);
  // Each call makes a new wrapper, while the volume itself is not released here. An index without
  // a volume gives null.
  return volume ? volume->NewWrapper() : nullptr;
}

int CIScanner::GetPartitionPlace(u32 index, u64 &startSector, u64 &sectorCount, u8 &fileSystem, CKString &label) {
  return scan_.PartitionPlace(index, startSector, sectorCount, fileSystem, label) ? 1 : 0;
}

int CIScanner::GetPartitionSource(u32 index, u8 &detector, u32 &files, u32 &folders) {
  // The starting value is not reported: detector is written only after the scan has supplied the
  // real one.
  eFoundBy by = fbQuickScan;
  if (!scan_.PartitionSource(index, by, files, folders)) return 0;
  detector = by;
  return 1;
}

void CIScanner::GetRunState(sDateTime &started, sDateTime &ended, int &stopped) {
  started = scan_.Header().started;
  ended = scan_.Header().ended;
  // Reduces one bit of runFlags to 0 or 1; other bits have no effect on the result.
  stopped = (scan_.Header().runFlags & kScanStopped) ? 1 : 0;
}
