// Boot sectors for FAT volumes: a template from BootTemplates with one volume's
// parameters written into the parameter block and the extended fields.
#pragma once
#include <array>
#include <span>
#include <string_view>

#include "kernel/core/ByteReader.h"
#include "kernel/core/KTypes.h"

struct sFatBootParameters {
  u8 fileSystem = fsFAT16;  // fsFAT12, fsFAT16 or fsFAT32: the field layout and type text
  u16 bytesPerSector = 512;
  u8 sectorsPerCluster = 0;
  u16 reservedSectors = 0;
  u8 fatCount = 0;
  u16 rootEntries = 0;      // 0 on FAT32
  u64 totalSectors = 0;     // FAT12/16: the 16-bit field when below 65536
  u8 media = 0xF8;
  u32 sectorsPerFat = 0;    // FAT12/16: at most 65535
  u16 sectorsPerTrack = 0;
  u16 heads = 0;
  u64 hiddenSectors = 0;    // must fit 32 bits
  u8 driveNumber = 0x80;
  u32 serial = 0;
  std::array<u8, 11> label{'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
  // FAT32 only.
  u32 rootCluster = 2;
  u16 fsInfoSector = 1;
  u16 backupBootSector = 6;
  u16 extFlags = 0;
  u16 version = 0;

  // The label field: the first 11 bytes of text, padded with blanks.
  void SetLabel(std::string_view text);
};

enum class eFatBootProgram : u8 {
  NonSystem,  // says the disk holds no system and reboots (any FAT type)
  Loader,     // loads the system files (what formatting writes): one template per FAT type
};

// Writes the boot sector of a FAT volume into out (512 bytes): the template of the
// program with the parameters filled in. False, with out untouched, when out is not 512
// bytes or a value cannot stand in its field: an unknown FAT type, sectors per cluster
// not a power of two up to 128, no FAT, sizes beyond their fields, or (for the loaders,
// which read 512-byte sectors and keep a second stage in the reserved area) a sector
// size other than 512, a reserved area that does not hold the second stage clear of
// the FSInfo sector and the backup boot sectors, or on FAT12 (whose loader falls back
// to the block's geometry) a geometry outside 1 to 63 sectors and 1 to 256 heads.
bool BuildFatBootSector(const sFatBootParameters &p, eFatBootProgram program, std::span<u8> out);

// The second stage that goes with the loader of a file system, written to the volume's
// sector FatSecondStageSector: empty and 0 for FAT12, whose loader is one sector.
ByteView FatSecondStage(u8 fileSystem);
u32 FatSecondStageSector(u8 fileSystem);
