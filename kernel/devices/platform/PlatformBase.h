// What both Linux backends share: the cache of open file descriptors by device number, sector
// transfers, the table-write flock, the volume table lookups and the letter answers.
#pragma once
#include <array>

#include "kernel/devices/platform/LinuxPlatform.h"

class CKPlatformBase : public CKPlatform {
public:
  ~CKPlatformBase() override;

  u8 Status() override { return 0; }
  std::string SystemName() override;

  u16 OpenDevice(u8 number, bool write) override;
  void CloseDevice(u8 number) override;
  void CloseAll() override;

  u16 ReadSectors(u8 number, u64 first, u32 count, void *buffer, u32 bytesPerSector) override;
  u16 WriteSectors(u8 number, u64 first, u32 count, const void *buffer, u32 bytesPerSector) override;
  std::string LastWriteFailure(u8 number) override { return writeFailures_[number]; }
  u16 DeferSync(u8 number, bool defer) override;
  void ReadAhead(u8 number, u64 first, u64 count, u32 bytesPerSector) override;
  int ResidentPercent(u8 number, u64 first, u64 count, u32 bytesPerSector) override;

  const std::vector<sDriveInformation> &Volumes() override { return volumes_; }
  sVolumeMatch FindVolume(u8 deviceNumber, u64 start, u32 bytesPerSector) override;

  u16 BeginTableWrite(u8 number) override;
  void EndTableWrite(u8 number) override;

  bool LockVolume(u32 volumeIndex) override;
  bool UnlockVolume(u32 volumeIndex) override;
  bool DismountVolume(u32 volumeIndex) override;

  u16 AssignLetter(u8 number, u64 byteOffset, u8 letter) override;
  u16 ReleaseLetter(u8 letter) override;

protected:
  explicit CKPlatformBase(std::string osReleasePath) : osReleasePath_(std::move(osReleasePath)) {}

  // The path that device number opens, and whether it needs a non-blocking open (CD-ROM
  // drives without a disc); false when the number names no device.
  virtual bool PathOf(u8 number, std::string &path, bool &noBlock) = 0;

  // The cached descriptor of an open device, or -1.
  int Descriptor(u8 number) const { return handles_[number].fd; }
  // Size in bytes of an open device as last measured; Remeasure asks again (a disc may
  // have been put into a drive since it was opened).
  u64 DeviceBytes(u8 number) const { return handles_[number].bytes; }
  u64 Remeasure(u8 number);

  std::vector<sDriveInformation> volumes_;

private:
  struct Handle {
    int fd = -1;
    bool writable = false;
    bool tableLocked = false;
    u64 bytes = 0;
    u32 deferDepth = 0;       // open write batches
    bool syncPending = false;  // a batch wrote what is not flushed yet
    bool batchChecked = false; // the pre-write guard passed for the open batch
  };
  std::string osReleasePath_;
  std::string systemName_;
  // Keeps the system's reason of a failed write (errno as the system words it, or a
  // refusal's reason) and passes the error number on.
  u16 WriteFailed(u8 number, u16 error, int systemError, const std::string &reason = {});

  std::array<Handle, 256> handles_{};
  std::array<std::string, 256> writeFailures_;
  std::vector<int> volumeLocks_;  // descriptors held by LockVolume, by volume index
};
