/*
 * Moves the found-partition filter between the shared settings and plain members that stand for
 * the controls. Open must come first: PressFilter stores every member, and the quality and
 * evidence arrays start out all false, so without it every grade would be switched off. The
 * evidence array runs parallel to kEvidenceBoxes, and each row there picks the mask and the bit
 * its box controls.
 */
#include "app/FilterDialog.h"

// The NTFS and FAT rows reuse the same bit values (0x001 stands in both), so a bit means something
// only together with the ntfs flag.
const std::array<CFilterDialog::sEvidenceBox, 17> CFilterDialog::kEvidenceBoxes = {{
    {298, u"Primary Boot Sector Found", true, 0x001},
    {299, u"Copy of Boot Sector Found", true, 0x002},
    {300, u"Primary [$MFT] Found", true, 0x004},
    {301, u"Primary [$MFTMirr] Found", true, 0x008},
    {302, u"Primary [$Volume] Found", true, 0x010},
    {303, u"Root Folder [.] Found", true, 0x020},
    {304, u"Bitmap [$Bitmap] Found", true, 0x040},
    {305, u"Boot Record [$Boot] Found", true, 0x080},
    {306, u"Copy of [$MFT] Found", true, 0x100},
    {307, u"Copy of [$MFTMirr] Found", true, 0x200},
    {308, u"Copy of [$LogFile] Found ", true, 0x400},
    {309, u"Copy of [$Volume] Found", true, 0x800},
    {310, u"Primary Boot Sector Found", false, 0x001},
    {311, u"Copy of Boot Sector Found", false, 0x002},
    {312, u"Primary [FAT] Found", false, 0x004},
    {313, u"Copy of [FAT] Found", false, 0x100},
    {317, u"Root Folder Found", false, 0x020},
}};

// Runs opposite to the quality array: caption 0 is grade 8, which is quality[7].
const std::array<const char16_t *, 8> CFilterDialog::kQualityCaptions = {
    u"[ 8 ]  Excellent", u"[ 7 ]  Very Good", u"[ 6 ]  Good",  u"[ 5 ]  Acceptable",
    u"[ 4 ]  Not Bad",   u"[ 3 ]  Poor",      u"[ 2 ]  Bad   ", u"[ 1 ]  Very Bad"};

void CFilterDialog::Open() {
  const sFoundFilter &s = settings_;
  fat12 = s.showFat12;
  fat16 = s.showFat16;
  fat32 = s.showFat32;
  ntfs = s.showNtfs;
  sizeLimit = s.sizeLimit;
  sizeFrom = Dec(s.sizeFromMiB);
  sizeTo = Dec(s.sizeToMiB);
  for (int g = 0; g < 8; ++g) quality[g] = s.quality[g];
  basic = s.basic;
  for (size_t i = 0; i < kEvidenceBoxes.size(); ++i) {
    const sEvidenceBox &box = kEvidenceBoxes[i];
    // With ntfsMask 0x005, boxes 298 and 300 come up checked.
    evidence[i] = ((box.ntfs ? s.ntfsMask : s.fatMask) & box.bit) != 0;
  }
}

void CFilterDialog::ClickSizeLimit(bool on) {
  sizeLimit = on;
  settings_.sizeLimit = on;
}

void CFilterDialog::ClickBasic(bool on) {
  basic = on;
  settings_.basic = on;
}

void CFilterDialog::PressFilter() {
  sFoundFilter &s = settings_;
  s.showFat12 = fat12;
  s.showFat16 = fat16;
  s.showFat32 = fat32;
  s.showNtfs = ntfs;
  s.sizeLimit = sizeLimit;
  s.sizeFromMiB = ReadFilterNumber(ToUtf8(sizeFrom));
  s.sizeToMiB = ReadFilterNumber(ToUtf8(sizeTo));
  for (int g = 0; g < 8; ++g) s.quality[g] = quality[g];
  s.basic = basic;
  // The loop below only sets bits, so without this reset an unchecked box would keep its old bit.
  s.ntfsMask = 0;
  s.fatMask = 0;
  for (size_t i = 0; i < kEvidenceBoxes.size(); ++i) {
    if (!evidence[i]) continue;
    const sEvidenceBox &box = kEvidenceBoxes[i];
    (box.ntfs ? s.ntfsMask : s.fatMask) |= box.bit;
  }
}
