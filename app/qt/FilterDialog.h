// "Filter Found Partitions": the window over a CFilterDialog. "Limit from" and the two
// radio buttons take effect at once (the logic stores them); "&Filter" hands the rest back.
#pragma once
#include <QDialog>
#include <array>

#include "app/FilterDialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CFoundFilterDialog : public QDialog {
  Q_OBJECT
public:
  CFoundFilterDialog(CFilterDialog &model, QWidget *parent);

  // The check boxes and edits by their control numbers (279-282, 288-317, 242, 243).
  QCheckBox *Box(int control) const;
  QLineEdit *SizeFrom() const { return from_; }
  QLineEdit *SizeTo() const { return to_; }
  QRadioButton *BasicButton() const { return basic_; }
  QRadioButton *AdvancedButton() const { return advanced_; }
  QPushButton *FilterButton() const { return filter_; }

private:
  void ApplyEnabling();
  void Filter();

  CFilterDialog &model_;
  std::array<QCheckBox *, 4> fileSystems_{};   // 279 NTFS, 280 FAT32, 281 FAT16, 282 FAT12
  QCheckBox *limit_ = nullptr;                 // 314
  QLineEdit *from_ = nullptr, *to_ = nullptr;  // 242, 243
  std::array<QCheckBox *, 8> quality_{};       // 288 (grade 8) .. 295 (grade 1)
  QRadioButton *basic_ = nullptr, *advanced_ = nullptr;
  std::array<QCheckBox *, 17> evidence_{};
  QPushButton *filter_ = nullptr;
};
