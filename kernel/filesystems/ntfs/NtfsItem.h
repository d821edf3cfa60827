// What one MFT record or one index key tells about a file or folder, before it becomes
// a drive entry: names, times, size, flags, parent reference and data streams.
#pragma once
#include <string>
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/core/sDateTime.h"
#include "kernel/filesystems/ntfs/NtfsVolume.h"

// NTFS meanings of entry flag bits beyond the plain attributes.
enum : u32 {
  kNtfsFolder = 0x10,
  kNtfsCompressed = 0x800,
  kNtfsEncrypted = 0x4000,
  kNtfsParentIsRecord = 0x10000,
  kNtfsNamedStreams = 0x20000,
  kNtfsFound = 0x100000,
  kNtfsMetadata = 0x200000,
  kNtfsResident = 0x400000,
  kNtfsDeleted = 0x800000,
  kNtfsPlaceholder = 0x900010,  // folder, deleted and found
};

// Validity bits on NTFS.
enum : u8 {
  kNtfsNoName = 0x01,
  kNtfsUnparsable = 0x02,
  kNtfsBadTime = 0x04,
  kNtfsNoData = 0x08,
};

struct sNtfsStreamInfo {
  u64 size = 0;
  u64 allocated = 0;
  u64 firstCluster = 0;
  u32 flags = 0;
  std::u16string name;
};

struct sNtfsItem {
  i64 record = 0;  // negative: a placeholder for the missing record -record
  std::u16string longName, shortName;
  bool hasLong = false, hasShort = false;
  sDateTime created, modified, accessed;
  bool hasTimes = false;
  u64 size = 0;
  u64 startCluster = kNotSet;
  u64 compressedSize = 0;  // from the unnamed $DATA header of a compressed file
  u32 flags = 0;  // attributes, kernel bits and the validity byte
  u32 parentRecord = 0;
  u16 parentSequence = 0;
  u16 sequence = 0;
  bool streamsLoaded = false;
  std::vector<sNtfsStreamInfo> streams;

  u8 Validity() const { return u8(flags >> 24); }
  void AddValidity(u8 v) { flags |= u32(v) << 24; }
  bool IsFolder() const { return flags & kNtfsFolder; }
  bool IsDeleted() const { return flags & kNtfsDeleted; }
};

// Applies a $FILE_NAME value (an index key or a record's attribute) to the item.
void ApplyFileName(ByteView value, u32 record, sNtfsItem &item);
// The NTFS rule for a name that can stand as a short (8.3) name.
bool IsNtfsShortName(std::u16string_view name);
// Builds the item of a parsed record (MakeEntry); false when the record has no name.
bool ItemFromRecord(const sNtfsRecord &r, sNtfsItem &item);
// A placeholder for missing folder record n (n = 1 gives the lost-and-found folder).
sNtfsItem PlaceholderItem(u32 n, bool lostAndFound);
// True when the time fields are impossible.
bool ImpossibleTime(const sDateTime &t);
