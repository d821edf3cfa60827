// Shared by the SuperScan detector targets: the input is a disk (padded to whole
// sectors, 7 sectors per track so tracks end at odd places) scanned sector by sector
// with the detectors of the given file systems; every result is then asked for, and the
// state saved and taken over again.
#pragma once
#include <cstring>
#include <vector>

#include "kernel/scan/CScanDevice.h"
#include "kernel/scan/ScanResultsFile.h"

namespace fuzz {

class BytesSource : public ScanSource {
public:
  BytesSource(const uint8_t *data, size_t size) : bytes_(data, data + size) {
    bytes_.resize((bytes_.size() + 511) / 512 * 512 + 512, 0);
  }
  u64 TotalSectors() const override { return bytes_.size() / 512; }
  u32 BytesPerSector() const override { return 512; }
  u32 SectorsPerTrack() const override { return 7; }
  u32 Heads() const override { return 2; }
  u8 MediaClass() const override { return 2; }
  CKString Name() const override { return CKString(u"Fuzz"); }
  CKString Model() const override { return CKString(); }
  bool StreamsWholeTracks() const override { return true; }
  u16 Read(u64 first, u32 count, u8 *buffer) override {
    std::memcpy(buffer, bytes_.data() + first * 512, size_t(count) * 512);
    return 0;
  }
  std::vector<sScanArea> UnallocatedAreas() override { return {}; }

private:
  std::vector<u8> bytes_;
};

inline int ScanBytes(const uint8_t *data, size_t size, u8 fileSystems) {
  if (size > (4u << 20)) return 0;
  BytesSource source(data, size);
  CScanDevice scan(source);
  sScanOptions options;
  options.kind = 0;
  options.fileSystems = fileSystems;
  options.fileTypesLow = options.fileTypesHigh = 0;
  options.ignoreBadSectors = 1;
  scan.SetOptions(options);
  scan.Scan();
  for (u32 i = 0; i < scan.PartitionCount(); ++i) {
    u8 quality = 0;
    u64 start = 0, count = 0;
    u8 fs = 0;
    CKString label;
    eFoundBy by;
    u32 files = 0, folders = 0;
    scan.PartitionInfo(i, quality);
    scan.PartitionPlace(i, start, count, fs, label);
    scan.PartitionSource(i, by, files, folders);
  }
  std::vector<u8> file;
  if (!BuildScannerFile(scan.SnapshotForSaving(), file)) return 0;
  sScanState state;
  if (ParseScannerFile(ByteView(file.data(), file.size()), state)) {
    CScanDevice again(source);
    again.Adopt(std::move(state));
  }
  return 0;
}

}  // namespace fuzz
