// "SuperScan Options": the window over a CSuperScanOptionsDialog. Choosing an entry of
// "Scan what:" writes its range into the two edits; "&Start" hands everything back.
#pragma once
#include <QDialog>

#include "app/SuperScanOptions.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class CSuperScanDialog : public QDialog {
  Q_OBJECT
public:
  CSuperScanDialog(CSuperScanOptionsDialog &model, QWidget *parent);

  QComboBox *ScanWhat() const { return what_; }
  QLineEdit *FromSector() const { return from_; }
  QLineEdit *SectorCount() const { return count_; }
  QCheckBox *FileSystemBox(int control) const;  // 279 NTFS ... 282 FAT12
  QPushButton *StartButton() const { return start_; }

private:
  void Start();

  CSuperScanOptionsDialog &model_;
  QComboBox *what_ = nullptr;
  QLineEdit *from_ = nullptr;
  QLineEdit *count_ = nullptr;
  QCheckBox *boxes_[4] = {};
  QPushButton *start_ = nullptr;
};
