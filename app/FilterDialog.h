// The "Filter Found Partitions" dialog (dialog 321) without the window. "Limit from" and
// the two filtering radio buttons take effect at once, so they stay changed even when
// the dialog is then cancelled; everything else changes only through "&Filter". The
// window layer binds its widgets to a CFilterDialog; tests drive one directly.
#pragma once
#include <array>

#include "app/AppText.h"
#include "app/FoundFilter.h"

class CFilterDialog {
public:
  // The evidence check boxes: control, caption, whether it sets the NTFS mask, and bit.
  struct sEvidenceBox {
    int control;
    const char16_t *caption;
    bool ntfs;
    u32 bit;
  };
  static const std::array<sEvidenceBox, 17> kEvidenceBoxes;
  // The quality boxes from grade 8 down to 1 (controls 288 to 295).
  static const std::array<const char16_t *, 8> kQualityCaptions;

  explicit CFilterDialog(sFoundFilter &settings) : settings_(settings) {}

  // Sets every control from the settings.
  void Open();

  // The controls.
  bool fat12 = true, fat16 = true, fat32 = true, ntfs = true;  // 282 281 280 279
  bool sizeLimit = false;                                      // 314
  Text sizeFrom, sizeTo;                                       // 242 243
  bool quality[8] = {};                                        // grade 1 .. 8
  bool basic = true;                                           // 296 (297 is its opposite)
  std::array<bool, 17> evidence{};                             // as kEvidenceBoxes

  bool SizeEditsEnabled() const { return sizeLimit; }
  bool QualityBoxesEnabled() const { return basic; }
  bool EvidenceBoxesEnabled() const { return !basic; }

  // Clicks that store their setting at once.
  void ClickSizeLimit(bool on);
  void ClickBasic(bool on);
  // "&Filter": every control into the settings (the masks rebuilt from empty).
  void PressFilter();

private:
  sFoundFilter &settings_;
};
