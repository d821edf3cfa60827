// The scan's options and state as the 256-byte header that opens every results file,
// with the option normalisation and the results-file tag.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/core/sDateTime.h"

inline constexpr size_t kScanHeadBytes = 164;     // shared with device results files
inline constexpr size_t kScanHeaderBytes = 256;
inline constexpr u32 kScanTagBase = 0x080A07AF;  // low 28 bits of every results-file tag
inline constexpr u32 kMaxScanSectorsPerTrack = 63;
inline constexpr u8 kScanFileSystemMask = 0x1E;  // FAT12, FAT16, FAT32, NTFS
inline constexpr u32 kScanFileTypesHighMask = 0x01FFFFFF;

// Phase of the current sector: how far its processing went before a stop.
enum : u8 {
  kPhaseNone = 0,
  kPhaseFileDone = 1,
  kPhaseFatDone = 2,
  kPhaseReported = 3,
};

struct sScanHeader {
  u32 tag = 0;
  char deviceName[128] = {};  // ANSI, zero-terminated
  sDateTime started;          // both zero (cleared) until a run
  sDateTime ended;
  u32 bytesPerSector = 512;
  u32 sectorsPerTrack = 63;
  u64 totalSectors = 0;
  u64 startSector = 0;
  u64 sectorCount = 0;
  u64 currentSector = 0;
  u8 phase = kPhaseNone;
  u8 runFlags = 0;
  u32 elapsedSeconds = 0;
  u32 fileTypesLow = 0;
  u32 fileTypesHigh = 0;
  u8 fileSystems = 0;
  u8 ignoreBadSectors = 0;

  void SetDeviceName(const CKString &name);
  CKString DeviceName() const;
  void Store(u8 (&out)[kScanHeaderBytes]) const;
  // Fills every field from the first 256 bytes; false when fewer are given.
  bool Parse(ByteView bytes);
};


// Tag of a scanner results file: the top four bits are kind + 1, plus 8 for unallocated only.
u32 ScannerFileTag(u8 kind, bool unallocatedOnly);
// True when tag is one a scanner file may carry (QuickScan kinds 1 and 2, SuperScan,
// with or without unallocated only); kind and flag are then decoded from it.
bool DecodeScannerFileTag(u32 tag, u8 &kind, bool &unallocatedOnly);

// The options a caller gives, normalised against the device.
struct sScanOptions {
  u8 kind = 0;
  u32 unallocatedOnly = 0;
  u64 startSector = 0;
  u64 sectorCount = 0;
  u8 fileSystems = kScanFileSystemMask;
  u32 fileTypesLow = 0xFFFFFFFF;
  u32 fileTypesHigh = kScanFileTypesHighMask;
  u8 ignoreBadSectors = 0;
};
sScanOptions NormaliseScanOptions(const sScanOptions &given, u64 deviceSectors);
