// The records a SuperScan keeps of NTFS volumes: the candidate volumes (virtual
// partitions) and the MFT records met. Each has one fixed little-endian layout for the
// results file (Store/Load); in memory an MFT record is kept in a compact form, since a
// disk holds millions of them.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/devices/sBootInfo.h"

// Evidence flags of a virtual partition.
enum : u16 {
  kNtfsEvPrimary = 0x0001,
  kNtfsEvCopy = 0x0002,
  kNtfsEvMft = 0x0004,
  kNtfsEvMftMirr = 0x0008,
  kNtfsEvVolume = 0x0010,
  kNtfsEvRoot = 0x0020,
  kNtfsEvBitmap = 0x0040,
  kNtfsEvBoot = 0x0080,
  kNtfsEvMirrorMft = 0x0100,
  kNtfsEvMirrorMftMirr = 0x0200,
  kNtfsEvMirrorLogFile = 0x0400,
  kNtfsEvMirrorVolume = 0x0800,
  kNtfsEvQuickFormat = 0x8000,
  kNtfsEvMftGroup = 0x00FC,
  kNtfsEvMirrorGroup = 0x0F00,
};

// eQuality of a virtual partition from its evidence flags.
u8 NtfsQualityFromEvidence(u16 flags);

struct sVirtualPartition {
  static constexpr size_t kSize = 184;
  u64 base = 0;
  u64 relativeStart = 0;
  u64 bootSector = kNotSet;    // where the primary boot sector was met
  u64 mftSector = kNotSet;     // where the $MFT record was met
  u64 mirrorSector = kNotSet;  // where the first record of the mirror was met
  u8 clusterShift = 0;
  u16 evidence = 0;
  u8 quality = 0;  // last reported; 0 before the first report
  sBootInfo boot;  // totalSectors, MFT clusters and the index-block size kNotSet while unknown

  u64 First() const { return base + relativeStart; }
  u64 SectorsPerCluster() const { return u64(1) << clusterShift; }
  bool TotalKnown() const { return boot.totalSectors != kNotSet; }
  bool MirrorKnown() const { return boot.mftMirrorCluster != kNotSet; }
  void Store(u8 (&out)[kSize]) const;
  bool Load(ByteView in);  // false when fewer than kSize bytes or a field is out of range
};

// One MFT record met by the scan, as kept in memory.
struct sVirtualMFTRec {
  static constexpr size_t kFileSize = 72;
  u64 sector = 0;
  u64 parentReference = 0;
  u32 number = 0xFFFFFFFF;  // from the header; all bits set when the header has none
  u32 partition = 0;        // index + 1 of the virtual partition it was tied to; 0 none
  u16 sequence = 0;
  u16 flags = 0;            // kVrec* bits
  u8 sizeShift = 0;         // log2 of its size in sectors

  void Store(u8 (&out)[kFileSize]) const;
  bool Load(ByteView in);
};

enum : u16 {
  kVrecFolder = 0x01,
  kVrecDeleted = 0x02,
  kVrecBaad = 0x04,
  kVrecAccepted = 0x08,
};
