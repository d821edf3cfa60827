// "Partition Boot Sector Recovery Options": the primary boot sector, its copy and the
// template side by side with their "?" marks, what looks valid, the editable fields,
// raw Save and Load of a column, and the choice of what is written. The logic is
// CBootSectorEditor's; this window only binds widgets to it.
#pragma once
#include <QDialog>

#include <array>
#include <memory>

#include "app/BootSectorEditor.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CBootSectorDialog : public QDialog {
  Q_OBJECT
public:
  CBootSectorDialog(sBootSectorDialog &state, QWidget *parent);
  ~CBootSectorDialog() override;
  QRadioButton *ActionButton(eBootAction action) const;
  QLineEdit *Field(eBootColumn column, eBootField field) const { return fields_[column][field]; }
  QLabel *MarkOf(eBootColumn column, eBootField field) const { return marks_[column][field]; }
  QPushButton *SaveButton(eBootColumn column) const { return column == bcTemplate ? nullptr : save_[column]; }
  QPushButton *LoadButton(eBootColumn column) const { return column == bcTemplate ? nullptr : load_[column]; }
  QPushButton *RecoverButton() const { return recover_; }

private:
  void Fill();
  void TakeEdits();
  void Recover();
  class Boxes;
  std::unique_ptr<Boxes> boxes_;
  std::unique_ptr<FileChooser> chooser_;
  std::unique_ptr<CBootSectorEditor> editor_;
  std::array<std::array<QLineEdit *, kBootFieldCount>, kBootColumnCount> fields_{};
  std::array<std::array<QLabel *, kBootFieldCount>, kBootColumnCount> marks_{};
  std::array<QLabel *, kBootFieldCount> labels_{};
  QLabel *copyHeading_ = nullptr;
  QPushButton *save_[2] = {};
  QPushButton *load_[2] = {};
  QPushButton *recover_ = nullptr;
  QCheckBox *primaryValid_ = nullptr, *copyValid_ = nullptr, *equal_ = nullptr, *ready_ = nullptr;
  QRadioButton *actions_[4] = {};
};
