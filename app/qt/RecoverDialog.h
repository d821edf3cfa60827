// "Specify recovery options for the partition to be recovered:": the window over the
// options' logic (CRecoverDialog), which decides what each box enables and what
// "&Recover" stores.
#pragma once
#include <QDialog>

class CRecoverDialog;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class QLabel;

class CRecoverOptionsDialog : public QDialog {
  Q_OBJECT
public:
  CRecoverOptionsDialog(CRecoverDialog &logic, QWidget *parent);

  QCheckBox *SetActiveBox() const { return active_; }
  QCheckBox *BackupBox() const { return backup_; }
  QLineEdit *BackupFileField() const { return backupFile_; }
  QCheckBox *CreateExtendedBox() const { return createExtended_; }
  QCheckBox *UseAllBox() const { return useAll_; }
  QRadioButton *AutomaticButton() const { return automatic_; }
  void PressRecover();

private:
  // Copies the widgets into the logic and applies the enabling it derives.
  void Sync();
  CRecoverDialog &logic_;
  QLineEdit *volume_;
  QLabel *size_;
  QCheckBox *active_;
  QLabel *activeNote_;
  QCheckBox *backup_;
  QLineEdit *backupFile_;
  QRadioButton *automatic_;
  QRadioButton *manual_;
  QCheckBox *createExtended_;
  QCheckBox *useAll_;
};
