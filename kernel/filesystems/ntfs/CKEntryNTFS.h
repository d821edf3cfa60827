// A file or folder of an NTFS volume; its identity is its MFT record number (negative
// for a placeholder standing for a folder record that was not found).
#pragma once
#include <vector>

#include "kernel/filesystems/CKEntry.h"
#include "kernel/filesystems/ntfs/NtfsItem.h"

class CKDriveNTFS;

class CKEntryNTFS : public CKEntry {
public:
  static constexpr u16 kTag = 0x4E02;
  static constexpr u16 kTagAlternative = 0x4E32;

  CKEntryNTFS(CKDrive *drive, CKEntry *parent, i32 record = 0) : CKEntry(drive, parent), record_(record) {}
  // Takes names, times, sizes, flags and streams from an item.
  void Fill(const sNtfsItem &item);

  u64 GetId() const override { return u64(i64(record_)); }
  u64 GetAllocatedSize(u32 stream) const override;
  bool GetExtents(u32 stream, tVECTOR<u64> &starts, tVECTOR<u64> &lengths) override;
  CKHandle *Open(u32 stream) override;
  bool Load(CKRecordStream &in) override;
  bool Save(CKRecordStream &out) const override;
  void LoadStreams() override;
  u32 GetStreamCount() const override;
  CKString GetStreamName(u32 stream) const override;
  u64 GetStreamSize(u32 stream) const override;

  // The entry's record opened and parsed (mode as OpenRecord).
  u16 OpenOwnRecord(sNtfsRecord &record, u32 mode) const;
  u32 GetSaveSize() const;
  // The part of the record after the tag; stream descriptors from version 1026 on.
  bool LoadBody(CKRecordStream &in, u32 version);
  bool SaveBody(CKRecordStream &out) const;

  i32 Record() const { return record_; }
  const std::vector<sNtfsStreamInfo> &Streams() const { return streams_; }

private:
  CKDriveNTFS *Ntfs() const;
  // The stream-th $DATA of a parsed record: 0 the unnamed one, then the named ones.
  static const sFAttribute *DataAttribute(const sNtfsRecord &r, u32 stream);

  i32 record_;
  u64 compressedSize_ = 0;
  bool streamsLoaded_ = false;
  std::vector<sNtfsStreamInfo> streams_;
};
