// Where the fields of a FAT or NTFS boot sector and of the FAT32 FSInfo sector lie,
// named once for every reader and writer of them. Offsets are from the sector's start.
#pragma once
#include <cstddef>

#include "kernel/core/KTypes.h"

// The parameter block FAT and NTFS share (NTFS leaves the FAT-only fields zero).
namespace bpb {
inline constexpr size_t kJump = 0;  // 3 bytes
inline constexpr size_t kOemName = 3;  // 8 bytes: "NTFS    " on NTFS
inline constexpr size_t kBytesPerSector = 11;    // u16
inline constexpr size_t kSectorsPerCluster = 13;  // u8
inline constexpr size_t kReservedSectors = 14;   // u16
inline constexpr size_t kFatCount = 16;          // u8
inline constexpr size_t kRootEntries = 17;       // u16, 0 on FAT32
inline constexpr size_t kTotalSectors16 = 19;    // u16, 0 when the 32-bit field holds the count
inline constexpr size_t kMedia = 21;             // u8
inline constexpr size_t kSectorsPerFat16 = 22;   // u16, 0 on FAT32
inline constexpr size_t kSectorsPerTrack = 24;   // u16
inline constexpr size_t kHeads = 26;             // u16
inline constexpr size_t kHiddenSectors = 28;     // u32
inline constexpr size_t kTotalSectors32 = 32;    // u32
inline constexpr size_t kBootSignature = 510;    // u16, 0xAA55
}  // namespace bpb

// The FAT32 fields between the shared block and the extended fields.
namespace fat32bs {
inline constexpr size_t kSectorsPerFat = 36;     // u32
inline constexpr size_t kExtFlags = 40;          // u16
inline constexpr size_t kVersion = 42;           // u16
inline constexpr size_t kRootCluster = 44;       // u32
inline constexpr size_t kFsInfoSector = 48;      // u16
inline constexpr size_t kBackupBootSector = 50;  // u16
inline constexpr size_t kReserved = 52;          // 12 bytes
}  // namespace fat32bs

// The extended fields: at 36 on FAT12/16, at 64 on FAT32; offsets from their start.
namespace fatext {
inline constexpr size_t kAtFat16 = 36, kAtFat32 = 64;
inline constexpr size_t kDriveNumber = 0;   // u8
inline constexpr size_t kReserved = 1;      // u8
inline constexpr size_t kSignature = 2;     // u8, 0x29 when serial, label and type follow
inline constexpr size_t kSerial = 3;        // u32
inline constexpr size_t kLabel = 7;         // 11 bytes
inline constexpr size_t kLabelBytes = 11;
inline constexpr size_t kTypeText = 18;     // 8 bytes: "FAT12   ", "FAT16   ", "FAT32   "
inline constexpr size_t kTypeTextBytes = 8;
inline constexpr size_t kBytes = 26;        // where the boot code may start
inline constexpr u8 kSignatureValue = 0x29;
}  // namespace fatext

// The NTFS fields after the shared block.
namespace ntfsbs {
inline constexpr size_t kUnused = 36;             // u32, 0x00800080 as formatting writes it
inline constexpr size_t kTotalSectors = 40;       // u64, the volume's sectors less the copy's
inline constexpr size_t kMftCluster = 48;         // u64
inline constexpr size_t kMftMirrorCluster = 56;   // u64
inline constexpr size_t kRecordSize = 64;         // i8: clusters, or 2^-n bytes when negative
inline constexpr size_t kIndexSize = 68;          // i8, as the record size
inline constexpr size_t kSerial = 72;             // u64
inline constexpr size_t kChecksum = 80;           // u32
}  // namespace ntfsbs

// The FAT32 FSInfo sector.
namespace fsinfo {
inline constexpr size_t kLeadSignature = 0;       // u32
inline constexpr size_t kStructSignature = 484;   // u32
inline constexpr size_t kFreeClusters = 488;      // u32, 0xFFFFFFFF when not known
inline constexpr size_t kNextFree = 492;          // u32, a hint
inline constexpr size_t kTrailSignature = 508;    // u32
inline constexpr u32 kLeadValue = 0x41615252, kStructValue = 0x61417272, kTrailValue = 0xAA550000;
}  // namespace fsinfo
