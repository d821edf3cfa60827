// Message boxes and modal dialogs for the command logic, shown on the user-interface
// thread while the asking worker waits for the answer.
#pragma once
#include <QPointer>
#include <QWidget>

#include "app/Seams.h"

class CGuiDesktop;

class CGuiPrompter : public Prompter {
public:
  CGuiPrompter(QWidget *window, CGuiDesktop &desktop) : window_(window), desktop_(desktop) {}
  int MessageBox(const sMessageBox &box) override;
  u32 ErrorDialog(const Text &text, u32 permitted) override;
  bool BootSectorDialog(sBootSectorDialog &state) override;
  bool RecoverDialog(CRecoverDialog &dialog) override;
  bool SuperScanOptionsDialog(CSuperScanOptionsDialog &dialog) override;
  bool FilterDialog(CFilterDialog &dialog) override;
  bool ConfirmWrites(const Text &plan) override;
  void PropertySheet(const Text &title, const sPropertyPage &page) override;
  void AboutBox() override;

private:
  QPointer<QWidget> window_;
  CGuiDesktop &desktop_;
};
