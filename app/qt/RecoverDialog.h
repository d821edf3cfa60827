// "Specify recovery options for the partition to be recovered:": the window over a
// CRecoverDialog. The widgets follow the logic's enabling; "&Recover" hands the values
// back and closes only when the logic agrees (it may ask about an existing backup).
#pragma once
#include <QDialog>

#include "app/RecoverOptions.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CRecoverOptionsDialog : public QDialog {
  Q_OBJECT
public:
  CRecoverOptionsDialog(CRecoverDialog &model, QWidget *parent);

  // The controls, by the names tests look them up with.
  QCheckBox *SetActiveBox() const { return active_; }
  QCheckBox *BackupBox() const { return backup_; }
  QLineEdit *BackupFileField() const { return backupFile_; }
  QCheckBox *ExtendedBox() const { return extended_; }
  QCheckBox *UseAllBox() const { return useAll_; }
  QRadioButton *AutomaticButton() const { return automatic_; }
  QRadioButton *ManualButton() const { return manual_; }
  QPushButton *RecoverButton() const { return recover_; }

private:
  void ReadControls();
  void ApplyEnabling();
  void Recover();

  CRecoverDialog &model_;
  QLineEdit *volume_ = nullptr;
  QComboBox *letters_ = nullptr;
  QLabel *size_ = nullptr;
  QCheckBox *active_ = nullptr;
  QLabel *activeNote_ = nullptr;
  QCheckBox *backup_ = nullptr;
  QLineEdit *backupFile_ = nullptr;
  QCheckBox *extended_ = nullptr;
  QCheckBox *useAll_ = nullptr;
  QRadioButton *automatic_ = nullptr;
  QRadioButton *manual_ = nullptr;
  QPushButton *recover_ = nullptr;
};
