// UDF volumes (optical media, their images, and UDF on hard disks) read by the kernel
// itself: mounted from an anchor and its volume descriptor sequence, folders listed
// from their identifiers, deleted identifiers kept, and a full scan that finds file
// entries no folder points to any more.
#pragma once
#include <memory>
#include <unordered_map>

#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/udf/CKEntryUDF.h"
#include "kernel/filesystems/udf/CKHandleUDF.h"
#include "kernel/filesystems/udf/UdfVolume.h"

class CKDriveUDF : public CKDrive {
public:
  CKDriveUDF(CKSectorIO *io, CKPartition *partition);
  CKDriveUDF(std::unique_ptr<CKSectorIO> io, CKPartition *partition);
  ~CKDriveUDF() override;

  bool SetLabel(const CKString &) override { return false; }
  bool Mount(u8 copy) override;
  u16 Open(u8 mode) override;
  bool ReadFolder(i64 index) override;

  UdfVolume &Volume() { return *volume_; }
  // A partition block as a cluster of the volume (clusters are blocks); kNotSet for
  // one that no map places.
  u64 BlockToCluster(u16 partition, u32 block) const;

  // Bookkeeping of which folder entry lists which directory: a directory is listed by
  // one entry at a time, so a loop or a directory linked twice cannot make the tree
  // grow without end.
  void ForgetReader(const CKEntryUDF *entry);

protected:
  CKEntry *NewEntry(CKEntry *parent) override { return new CKEntryUDF(this, parent); }
  bool LoadDriverPart(CKRecordStream &in) override;
  void ResetToRoot() override { MakeRoot(); }

private:
  void Construct();
  void MakeRoot();
  u16 Scan();  // UdfScan.cpp

  std::unique_ptr<UdfVolume> volume_;
  std::unordered_map<u64, const CKEntryUDF *> readers_;  // by CKEntryUDF::FolderKey
};
