// File dialogs for the command logic, on the user-interface thread.
#pragma once
#include <QPointer>
#include <QWidget>

#include "app/Seams.h"

class CGuiFileChooser : public FileChooser {
public:
  explicit CGuiFileChooser(QWidget *window) : window_(window) {}
  std::string SaveFile(const sFileDialog &dialog) override { return Choose(dialog, true); }
  std::string OpenFile(const sFileDialog &dialog) override { return Choose(dialog, false); }
  std::string ChooseFolder(const Text &title) override;

  // The name filter line of a dialog: its description, with the pattern added when the
  // description does not carry one.
  static QString NameFilter(const sFileDialog &dialog);

private:
  std::string Choose(const sFileDialog &dialog, bool save);
  QPointer<QWidget> window_;
};
