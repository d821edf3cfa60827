// The boot-sector fields the repair dialog shows, their validity test, and the
// decision of which sector (primary, copy or template) a recovery writes.
#pragma once
#include <array>
#include <functional>
#include <string>

#include "kernel/core/tVECTOR.h"

// One parsed boot sector; fileSystem is fsNTFS, fsFAT32, fsFAT16, fsFAT12 or 0xFF.
struct sBootSectorFields {
  u8 fileSystem = 0xFF;
  std::string oemName;       // 8 bytes at 3
  u16 bytesPerSector = 0;
  u8 sectorsPerCluster = 0;
  u64 totalSectors = 0;
  u32 hiddenSectors = 0;
  u64 mftOrReserved = 0;     // NTFS $MFT cluster; FAT reserved sectors
  u64 mirrorOrFatCount = 0;  // NTFS $MFTMirr cluster; FAT number of FATs
  i64 recordOrFatSize = 0;   // NTFS MFT record size in bytes; FAT sectors per FAT
  i64 indexSize = 0;         // NTFS index block size in bytes
  std::string fsText;        // FAT file-system text
  u16 signature = 0;
  bool operator==(const sBootSectorFields &) const = default;
};

// Whether two sectors describe the same volume: the fields that place and size it
// (sector and cluster sizes, total sectors, the FAT or MFT layout). Names, labels and
// hidden sectors differ between formatters and say nothing about where the data is.
bool SameVolumeGeometry(const sBootSectorFields &a, const sBootSectorFields &b);

// The file system a sector claims to be from its own fields; 0xFF for none.
u8 BootSectorFileSystem(const u8 *sector, size_t length);
sBootSectorFields ParseBootSector(const tBYTES &sector);
// The validity test against a reference size (the template's total sectors).
bool IsValidBootSector(const tBYTES &sector, u64 referenceSectors);

enum eBootAction : int { baUsePrimary = 0, baUseCopy = 1, baUseTemplate = 2, baDoNotFix = 3, baNone = -1 };

// What the boot-sector dialog works on; the dialog may edit the three sectors and
// sets the action.
struct sBootSectorDialog {
  tBYTES primary, copy, proposed;
  sBootSectorFields primaryFields, copyFields, templateFields;
  bool primaryValid = false, copyValid = false, templateValid = false;
  // Matches: the same volume geometry as the template. primaryAgreesWithCopy: the same
  // bytes, or both valid with the same geometry.
  bool primaryMatches = false, copyMatches = false, primaryEqualsCopy = false, primaryAgreesWithCopy = false;
  bool hasCopy = false;  // NTFS and FAT32 keep a copy; FAT12/16 use the primary itself
  eBootAction preset = baNone;
  eBootAction action = baNone;
};

// Fills the dialog state from the three sectors: validity, matches and the preset action.
// A valid primary that agrees with its copy presets "do not fix"; the template is never
// preset while either sector is valid.
sBootSectorDialog AnalyseBootSectors(const tBYTES &primary, const tBYTES &copy, const tBYTES &proposed);

// What a recovery in automatic mode does without asking: baDoNotFix (nothing written),
// baUsePrimary (the primary over the copy), baUseCopy, baUseTemplate; baNone where the
// user must decide.
eBootAction AutomaticBootAction(const sBootSectorDialog &state);

class Prompter;

// The decision the Automatic boot-sector choice makes on its own: whether it decided,
// and the words for it (empty when nothing is written).
struct sBootDecision {
  bool decided = false;
  std::string words;
};
// Decides (result: what is to be written, empty for nothing) where the state is clear
// cut; leaves result and the decision open otherwise.
sBootDecision DecideBootSectorsAutomatically(const sBootSectorDialog &state, tBYTES &result);

// The kernel's boot-sector question of a recovery (ChooseBootSector, kind 0): decided
// automatically where it can be, else through the prompter's boot-sector dialog. 1 with
// result set (empty: write nothing), 0 when cancelled. warn receives what the user must
// know (a template that fails the validity test is not written).
int ChooseBootSectors(Prompter &prompter, bool automatic, const tBYTES &primary, const tBYTES &copy, tBYTES &result,
                      const std::function<void(const std::string &)> &warn);
