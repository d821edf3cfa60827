// Scan-results files from anywhere, QuickScan and SuperScan blocks alike: parsing,
// taking over the state and saving it again must never read outside the bytes or crash,
// whatever the counts and keys say.
#include <cstring>
#include <vector>

#include "kernel/scan/ScanResultsFile.h"

namespace {

class BlankSource : public ScanSource {
public:
  BlankSource(u64 sectors, u32 spt, u32 bps) : sectors_(sectors), spt_(spt), bps_(bps) {}
  u64 TotalSectors() const override { return sectors_; }
  u32 BytesPerSector() const override { return bps_; }
  u32 SectorsPerTrack() const override { return spt_; }
  u32 Heads() const override { return 255; }
  u8 MediaClass() const override { return 2; }
  CKString Name() const override { return CKString(u"Fuzz"); }
  CKString Model() const override { return CKString(); }
  bool StreamsWholeTracks() const override { return false; }
  u16 Read(u64, u32 count, u8 *buffer) override {
    std::memset(buffer, 0, size_t(count) * bps_);
    return 0;
  }
  std::vector<sScanArea> UnallocatedAreas() override { return {}; }

private:
  u64 sectors_;
  u32 spt_, bps_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sScanState state;
  if (!ParseScannerFile(ByteView(data, size), state)) return 0;
  BlankSource source(state.header.totalSectors, state.header.sectorsPerTrack, state.header.bytesPerSector);
  CScanDevice scan(source);
  if (!scan.Adopt(std::move(state))) return 0;
  for (u32 i = 0; i < scan.PartitionCount(); ++i) {
    u8 quality;
    scan.PartitionInfo(i, quality);
    scan.PartitionResult(i);
    u64 start = 0, count = 0;
    u8 fs = 0;
    CKString label;
    scan.PartitionPlace(i, start, count, fs, label);
  }
  std::vector<u8> again;
  BuildScannerFile(scan.SnapshotForSaving(), again);
  return 0;
}
