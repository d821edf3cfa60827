/*
 * Builds FAT boot sectors from fixed templates. ParametersFit refuses values that their fields or
 * the chosen loader cannot take. BuildFatBootSector then copies the template and overwrites the
 * parameter block and the extended fields, leaving the rest of the template as it was.
 * FatSecondStage and FatSecondStageSector give the bytes and the place of the loader's second
 * part; BuildFatBootSector does not write it, so the caller has to.
 */
#include "kernel/devices/boot/FatBootSector.h"

#include <algorithm>
#include <cstring>

#include "kernel/core/BootSectorLayout.h"
#include "kernel/devices/boot/BootTemplates.h"

// Blanks go in first so that a short text leaves no remains of the former label; there is no
// terminator.
void sFatBootParameters::SetLabel(std::string_view text) {
  label.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), label.size()), label.begin());
}

namespace {

bool IsPowerOfTwo(u32 v) { return v != 0 && (v & (v - 1)) == 0; }

// The reserved sectors a FAT32 volume uses besides the boot sector: FSInfo, and the
// backup boot sector with its FSInfo copy and third sector.
bool Fat32StageIsClear(const sFatBootParameters &p, u32 stage) {
  // The reserved sectors are numbered from 0, so a count equal to the stage number is already too
  // small.
  if (p.reservedSectors <= stage || p.fsInfoSector == stage) return false;
  // A backup sector of 0 means there is no backup. With the default 6, sectors 6 to 8 are taken
  // and stage 12 is clear; a backup at 10 would take 10 to 12 and collide.
  return !(p.backupBootSector != 0 && stage >= p.backupBootSector && stage <= p.backupBootSector + 2u);
}

// Runs before anything is written, so the narrowing casts in BuildFatBootSector lose no bits.
bool ParametersFit(const sFatBootParameters &p, eFatBootProgram program) {
  const bool fat32 = p.fileSystem == fsFAT32;
  if (p.fileSystem != fsFAT12 && p.fileSystem != fsFAT16 && !fat32) return false;
  if (p.bytesPerSector != 512 && p.bytesPerSector != 1024 && p.bytesPerSector != 2048 &&
      p.bytesPerSector != 4096)
    return false;
  // Zero is no power of two here, so a default sectorsPerCluster is refused; within a u8 the
  // largest value that passes is 128.
  if (!IsPowerOfTwo(p.sectorsPerCluster) || p.fatCount == 0) return false;
  if (p.totalSectors > 0xFFFFFFFFull || p.hiddenSectors > 0xFFFFFFFFull) return false;
  if (!fat32 && p.sectorsPerFat > 0xFFFF) return false;
  if (program == eFatBootProgram::Loader) {
    if (p.bytesPerSector != 512 || p.reservedSectors == 0) return false;
    // The FAT12 loader addresses its sectors by the block's own geometry.
    if (p.fileSystem == fsFAT12 && (p.sectorsPerTrack == 0 || p.sectorsPerTrack > 63 || p.heads == 0 || p.heads > 256))
      return false;
    // At least two reserved sectors are needed: the boot sector and the second stage in sector 1.
    if (p.fileSystem == fsFAT16 && p.reservedSectors <= kFat16SecondStageSector) return false;
    if (fat32 && !Fat32StageIsClear(p, kFat32SecondStageSector)) return false;
  }
  return true;
}

}  // namespace

bool BuildFatBootSector(const sFatBootParameters &p, eFatBootProgram program, std::span<u8> out) {
  if (out.size() != kBootSectorSize || !ParametersFit(p, program)) return false;
  const bool fat32 = p.fileSystem == fsFAT32;
  eBootTemplate which = eBootTemplate::FatNonSystem;
  if (program == eFatBootProgram::Loader)
    which = fat32 ? eBootTemplate::Fat32 : p.fileSystem == fsFAT16 ? eBootTemplate::Fat16 : eBootTemplate::Fat12;
  const ByteView tmpl = BootTemplate(which);
  if (!tmpl.Copy(0, out.data(), kBootSectorSize)) return false;

  ByteWriter w(out.data(), out.size());
  // The non-system program is laid out for FAT32 (code from offset 90); on FAT12/16
  // the extended fields end at 62, so the jump lands there and jumps on to 90.
  if (which == eBootTemplate::FatNonSystem && !fat32) {
    constexpr size_t kCodeAt = fatext::kAtFat16 + fatext::kBytes;
    // The operand is 60: the two-byte jump ends at offset 2, and 2 + 60 = 62.
    w.U8(bpb::kJump + 1, u8(kCodeAt - 2));  // the short jump counts from its own end
    // A short jump of 0x1A (26) from its end at 64 reaches 90; the third byte is a NOP.
    const u8 onward[3] = {0xEB, 0x1A, 0x90};
    w.Copy(kCodeAt, onward, sizeof onward);
  }
  w.U16(bpb::kBytesPerSector, p.bytesPerSector);
  w.U8(bpb::kSectorsPerCluster, p.sectorsPerCluster);
  w.U16(bpb::kReservedSectors, p.reservedSectors);
  w.U8(bpb::kFatCount, p.fatCount);
  w.U16(bpb::kRootEntries, fat32 ? 0 : p.rootEntries);
  // Just one of the two total fields is filled and the other is zeroed: 65535 sectors go to the
  // 16-bit field, 65536 to the 32-bit one. FAT32 uses the 32-bit field at any size.
  const bool small = !fat32 && p.totalSectors < 0x10000;
  w.U16(bpb::kTotalSectors16, small ? u16(p.totalSectors) : 0);
  w.U8(bpb::kMedia, p.media);
  w.U16(bpb::kSectorsPerFat16, fat32 ? 0 : u16(p.sectorsPerFat));
  w.U16(bpb::kSectorsPerTrack, p.sectorsPerTrack);
  w.U16(bpb::kHeads, p.heads);
  w.U32(bpb::kHiddenSectors, u32(p.hiddenSectors));
  w.U32(bpb::kTotalSectors32, small ? 0 : u32(p.totalSectors));

  // The fields from the drive number to the type text have one layout at two places; FAT32 puts
  // its own fields in front and moves the base.
  size_t ext = fatext::kAtFat16;
  if (fat32) {
    w.U32(fat32bs::kSectorsPerFat, p.sectorsPerFat);
    w.U16(fat32bs::kExtFlags, p.extFlags);
    w.U16(fat32bs::kVersion, p.version);
    w.U32(fat32bs::kRootCluster, p.rootCluster);
    w.U16(fat32bs::kFsInfoSector, p.fsInfoSector);
    w.U16(fat32bs::kBackupBootSector, p.backupBootSector);
    std::memset(out.data() + fat32bs::kReserved, 0, fatext::kAtFat32 - fat32bs::kReserved);
    ext = fatext::kAtFat32;
  }
  w.U8(ext + fatext::kDriveNumber, p.driveNumber);
  w.U8(ext + fatext::kReserved, 0);
  w.U8(ext + fatext::kSignature, fatext::kSignatureValue);
  w.U32(ext + fatext::kSerial, p.serial);
  w.Copy(ext + fatext::kLabel, p.label.data(), p.label.size());
  const char *type = fat32 ? "FAT32   " : p.fileSystem == fsFAT16 ? "FAT16   " : "FAT12   ";
  w.Copy(ext + fatext::kTypeText, type, fatext::kTypeTextBytes);
  return true;
}

ByteView FatSecondStage(u8 fileSystem) {
  if (fileSystem == fsFAT16) return BootTemplate(eBootTemplate::Fat16SecondStage);
  if (fileSystem == fsFAT32) return BootTemplate(eBootTemplate::Fat32SecondStage);
  return ByteView();
}

u32 FatSecondStageSector(u8 fileSystem) {
  if (fileSystem == fsFAT16) return kFat16SecondStageSector;
  if (fileSystem == fsFAT32) return kFat32SecondStageSector;
  return 0;
}
