// The boot programs the kernel writes to disks, assembled from resources/boot/*.asm
// at build time. Each view is constant and lives for the whole run.
#pragma once
#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

enum class eBootTemplate : u8 {
  MbrProgram,        // 440 bytes: the code area of a master boot record
  FatNonSystem,      // 512: shows that the disk holds no system, then reboots
  Fat12,             // 512: loads KERNEL.SYS from the root folder
  Fat16,             // 512: loads its second stage from the volume's sector 1
  Fat16SecondStage,  // 512: starts KERNEL.SYS, NTLDR or BOOTMGR from the root folder
  Fat32,             // 512: loads its second stage from the volume's sector 12
  Fat32SecondStage,  // 512: as the FAT16 one, over FAT32 cluster chains
  NtfsBootArea,      // 8192 (16 sectors): loads NTLDR from the root folder
};

inline constexpr size_t kMbrProgramSize = 440;
inline constexpr size_t kBootSectorSize = 512;
inline constexpr size_t kNtfsBootAreaSize = 8192;
// Where the second stages of the FAT16 and FAT32 loaders stand, in sectors from the
// start of the volume (both lie in the reserved area).
inline constexpr u32 kFat16SecondStageSector = 1;
inline constexpr u32 kFat32SecondStageSector = 12;

// The bytes of a template. Boot sectors end with 0xAA55 (the NTFS area: its first
// sector); the MBR program is the code area only, without table or mark.
ByteView BootTemplate(eBootTemplate which);
