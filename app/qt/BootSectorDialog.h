// "Partition Boot Sector Recovery Options": the primary boot sector, its copy and the
// template side by side, what looks valid, and the choice of what a recovery writes.
// The fields are shown, not edited, in this window.
#pragma once
#include <QDialog>

#include "app/BootSectorCheck.h"

class QRadioButton;

class CBootSectorDialog : public QDialog {
  Q_OBJECT
public:
  CBootSectorDialog(sBootSectorDialog &state, QWidget *parent);
  QRadioButton *ActionButton(eBootAction action) const;

private:
  void Recover();
  sBootSectorDialog &state_;
  QRadioButton *actions_[4] = {};
};
