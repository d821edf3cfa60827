// A file or folder of a FAT volume; its identity is the place of its first directory
// slot on the volume.
#pragma once
#include "kernel/filesystems/CKEntry.h"

class CKDriveFAT;

class CKEntryFAT : public CKEntry {
public:
  // The lost-and-found folder's place.
  static constexpr u32 kNoSector = 0xFFFFFFFF;

  CKEntryFAT(CKDrive *drive, CKEntry *parent, u32 sector, u8 slot) : CKEntry(drive, parent), sector_(sector), slot_(slot) {}

  u64 GetId() const override;
  bool GetExtents(u32 stream, tVECTOR<u64> &starts, tVECTOR<u64> &lengths) override;
  CKHandle *Open(u32 stream) override;
  bool Load(CKRecordStream &in) override;
  bool Save(CKRecordStream &out) const override;
  // Folders that start at the same cluster list the same slots.
  u64 FolderKey() const override { return startCluster_; }

  u32 Sector() const { return sector_; }
  u8 Slot() const { return slot_; }

private:
  u32 sector_;
  u8 slot_;
};
