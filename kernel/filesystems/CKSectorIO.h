// Where a drive's sectors come from. A drive reads and writes sectors relative to the
// start of its volume; what stands behind that (a partition record of a device, or a
// byte buffer in a test or a fuzz target) is hidden behind this seam.
#pragma once
#include "kernel/core/KTypes.h"
#include <vector>

class CKSectorIO {
public:
  virtual ~CKSectorIO() = default;
  // Reads count sectors of bytesPerSector bytes from sector (relative to the volume).
  // 0 on success, else a Win32 error number; a failed read may leave the buffer partly
  // filled.
  virtual u16 ReadSectors(u64 sector, u32 count, void *buffer) = 0;
  virtual u16 WriteSectors(u64 sector, u32 count, const void *buffer) = 0;
  // A hint that count sectors at sector will be read soon; nothing is delivered.
  virtual void ReadAhead(u64 sector, u64 count) { (void)sector, (void)count; }
  // Sectors the volume's container holds; 0 when no medium is present.
  virtual u64 SectorCount() = 0;
  virtual u32 BytesPerSector() { return 512; }
  // Opens or closes a batch of writes that reach the disk together (see
  // CKPlatform::DeferSync); containers that write straight through ignore it.
  virtual u16 DeferSync(bool defer) {
    (void)defer;
    return 0;
  }
  // True when the operating system has the volume mounted (or otherwise in use): the
  // drive's own writes are refused then.
  virtual bool InUseBySystem() { return false; }
};

class CKPartition;

// The sectors of a partition record (relative to its start), on its device.
class CKPartitionSectors : public CKSectorIO {
public:
  explicit CKPartitionSectors(CKPartition &record) : record_(record) {}
  u16 ReadSectors(u64 sector, u32 count, void *buffer) override;
  u16 WriteSectors(u64 sector, u32 count, const void *buffer) override;
  void ReadAhead(u64 sector, u64 count) override;
  u64 SectorCount() override;
  u32 BytesPerSector() override;
  bool InUseBySystem() override;
  u16 DeferSync(bool defer) override;

private:
  CKPartition &record_;
};

// A volume held in memory: a byte copy of an image, for tests and fuzz targets. Reads
// past the end fail with 27 (sector not found); bad sectors can be marked.
class CKMemorySectors : public CKSectorIO {
public:
  CKMemorySectors(const u8 *data, size_t size, u32 bytesPerSector = 512);
  u16 ReadSectors(u64 sector, u32 count, void *buffer) override;
  u16 WriteSectors(u64 sector, u32 count, const void *buffer) override;
  u64 SectorCount() override { return bytes_.size() / bytesPerSector_; }
  u32 BytesPerSector() override { return bytesPerSector_; }
  bool InUseBySystem() override { return inUse_; }

  void MarkBad(u64 sector) { bad_.push_back(sector); }
  void SetInUse(bool inUse) { inUse_ = inUse; }
  const std::vector<u8> &Bytes() const { return bytes_; }
  u32 WriteCount() const { return writes_; }

private:
  bool IsBad(u64 first, u32 count) const;
  std::vector<u8> bytes_;
  std::vector<u64> bad_;
  u32 bytesPerSector_;
  bool inUse_ = false;
  u32 writes_ = 0;
};
