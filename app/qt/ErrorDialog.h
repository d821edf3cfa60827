// The I/O error dialog: the error text and only the buttons the kernel permits
// (Abort, Retry, Ignore, Ignore All). Pressing one of them is the only way to close it:
// no close box, and Escape does nothing.
#pragma once
#include <QDialog>

#include "kernel/core/KTypes.h"

class QPushButton;

class CErrorDialog : public QDialog {
  Q_OBJECT
public:
  CErrorDialog(const QString &text, u32 permitted, QWidget *parent);
  // The bit of the pressed button (1, 2, 4 or 8); 0 while none was pressed.
  u32 Pressed() const { return pressed_; }
  QPushButton *Button(u32 bit) const;

  void reject() override {}  // Escape and the window manager's close do not close it

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  u32 pressed_ = 0;
};
