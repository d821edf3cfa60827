// A file or folder of a UDF volume: its file entry's place (ICB), allocation
// descriptors and unique id, with the names of the identifier that led to it.
#pragma once
#include <vector>

#include "kernel/filesystems/CKEntry.h"
#include "kernel/filesystems/udf/UdfVolume.h"

class CKDriveUDF;

class CKEntryUDF : public CKEntry {
public:
  // The ICB of a folder that stands on no file entry (the lost-and-found folder).
  static constexpr u32 kNoIcb = 0xFFFFFFFF;

  CKEntryUDF(CKDrive *drive, CKEntry *parent) : CKEntry(drive, parent) {}
  ~CKEntryUDF() override;

  // Flags, size, times and descriptors from a file entry.
  void Fill(const sUdfFileEntry &fe);
  // Names and the hidden, folder and deleted flags from the identifier.
  void TakeIdentifier(const sUdfIdentifier &id);

  u64 GetId() const override { return uniqueId_; }
  bool GetExtents(u32 stream, tVECTOR<u64> &starts, tVECTOR<u64> &lengths) override;
  CKHandle *Open(u32 stream) override;
  bool Load(CKRecordStream &in) override;
  bool Save(CKRecordStream &out) const override;
  // Folders with the same file entry list the same identifiers.
  u64 FolderKey() const override { return u64(icbPartition_) << 32 | icb_; }

  u32 Icb() const { return icb_; }
  u16 IcbPartition() const { return icbPartition_; }
  u8 AllocationType() const { return allocationType_; }
  u64 DirectorySize() const { return directorySize_; }
  void SetUniqueId(u64 id) { uniqueId_ = id; }
  // Turns the entry into a folder without file entry, read and empty.
  void MakeVirtualFolder(u32 flags, std::u16string_view name, std::u16string_view shortName);
  // The stream that holds the entry's data (a folder's: its identifiers).
  sUdfStream Stream() const;

private:
  CKDriveUDF *Udf() const;

  u32 icb_ = 0;
  u16 icbPartition_ = 0;
  std::vector<u8> descriptors_;
  u8 allocationType_ = 0;
  u64 directorySize_ = 0;
  u64 uniqueId_ = 0;
};
