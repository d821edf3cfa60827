// A volume that the system has mounted but the kernel does not read itself (ext4,
// XFS, btrfs, exFAT ...): geometry and label from the system, folders listed and files
// read through the system's file calls under the mount point.
#pragma once
#include <string>

#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/system/CKEntryXXX.h"

struct sDriveInformation;

class CKDriveXXX : public CKDrive {
public:
  // mountPoint is where the system shows the volume, source the node it mounted,
  // fileSystemType the system's name for its file system ("ext4"). partition may be
  // null (the drive then stands alone).
  CKDriveXXX(CKPartition *partition, std::string mountPoint, std::string source, std::string fileSystemType);
  ~CKDriveXXX() override;

  bool SetLabel(const CKString &) override { return false; }
  u64 GetFreeBytes() override;
  bool IsClusterFree(u64) override { return false; }
  u64 ClusterToSector(u64 cluster) override { return cluster; }
  u64 SectorToCluster(u64 sector) override { return sector; }
  bool Mount(u8) override { return true; }
  u16 Open(u8) override { return kErrSuccess; }
  bool ReadFolder(i64 index) override;
  bool Exists(const CKString &, bool) override { return false; }
  bool BuildBootSector(u8 *, u64 &copySector) override {
    copySector = 0;
    return false;
  }

  const std::string &MountPath() const { return mountPoint_; }
  const std::string &FileSystemType() const { return fileSystemType_; }

protected:
  CKEntry *NewEntry(CKEntry *parent) override { return new CKEntryXXX(this, parent); }
  void ResetToRoot() override { MakeRoot(); }

private:
  void MakeRoot();
  std::string mountPoint_;
  std::string source_;
  std::string fileSystemType_;
};

// The label the system gives the volume mounted at mountPoint from source: the file
// system's own (asked through the mounted folder), else the name udev lists for the
// node under devRoot/disk/by-label; empty when there is none.
std::string SystemVolumeLabel(const std::string &mountPoint, const std::string &source,
                              const std::string &devRoot = "/dev");
