// The volume parameter block: what a boot sector says about its volume. Drives keep
// one as their geometry and the scan-results file stores it byte for byte, so its
// 136-byte layout is fixed; Store/Load are the only way it travels as bytes.
#pragma once
#include <cstddef>

#include "kernel/core/ByteReader.h"
#include "kernel/core/CKString.h"

struct sBootInfo {
  static constexpr size_t kSize = 136;
  static constexpr size_t kLabelChars = 33;  // 32 characters and the terminator

  u8 fileSystem = 255;          // eFileSystem; 1 for a partition-table sector; 255 unknown
  u32 serial = 0;               // volume serial (partition table: the disk signature)
  char16_t label[kLabelChars]{};  // UTF-16, zero-terminated
  u8 mediaClass = 255;          // 3 for media byte 0xF0, 2 for 0xF8, else 255
  u16 sectorsPerTrack = 0;
  u16 heads = 0;
  u32 hiddenSectors = 0;
  u32 reserved = 0;
  u64 totalSectors = 0;         // sectors of the file system
  u16 bytesPerSector = 0;
  u16 reservedSectors = 0;
  u8 fatCount = 0;
  u32 sectorsPerFat = 0;
  u16 rootEntries = 0;
  u8 sectorsPerCluster = 0;
  u64 rootCluster = 0;          // FAT32: root folder cluster; NTFS: cluster of $MFT
  u64 mftMirrorCluster = 0;     // NTFS: cluster of $MFTMirr
  u32 mftRecordSectors = 0;     // NTFS: one MFT record; FAT drives: free cluster count
  u32 indexBlockSectors = 0;    // NTFS: one index block; FAT drives: next-free search hint

  // Names for the fields that FAT and NTFS use differently.
  u64 MftCluster() const { return rootCluster; }
  u32 FreeClusters() const { return mftRecordSectors; }
  void SetFreeClusters(u32 n) { mftRecordSectors = n; }
  u32 NextFreeHint() const { return indexBlockSectors; }
  void SetNextFreeHint(u32 n) { indexBlockSectors = n; }

  // Back to the unrecognised state: code 255, media class 255, everything else zero.
  void Clear();
  bool IsRecognised() const { return fileSystem != 255; }

  CKString Label() const;
  void SetLabel(const CKString &text);  // cut to 32 characters

  // Every field except the label and the reserved word (the boot-sector consistency
  // check compares a primary boot sector with its copy this way).
  bool SameParameters(const sBootInfo &other) const;

  // The fixed little-endian 136-byte form.
  void Store(u8 (&out)[kSize]) const;
  bool Store(ByteWriter out) const;  // false when out holds fewer than 136 bytes
  bool Load(ByteView in);            // false (and cleared) when in holds fewer than 136 bytes
};
