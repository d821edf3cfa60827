/*
 * Runs Qt's own file and folder dialogs for callers that may be on another thread, handing the
 * work to AskUi and returning the chosen path. An empty string covers every case without a choice:
 * the window is gone, the user cancelled or nothing was selected.
 */
#include "app/qt/GuiFileChooser.h"

#include <QFileDialog>

#include "app/qt/GuiText.h"
#include "app/qt/UiThread.h"

QString CGuiFileChooser::NameFilter(const sFileDialog &dialog) {
  QString description = Q(dialog.filterDescription);
  QString pattern = Q(dialog.filterPattern);
  // "Images" with "*.img" becomes "Images (*.img)"; a description that already has a parenthesis
  // stays as it is.
  if (description.contains(QLatin1Char('(')) || pattern.isEmpty()) return description;
  return QStringLiteral("%1 (%2)").arg(description, pattern);
}

std::string CGuiFileChooser::Choose(const sFileDialog &dialog, bool save) {
  // window_ is a QPointer and turns null when the window is destroyed.
  if (!window_) return {};
  // The lambda captures by reference, so it relies on AskUi returning only after it has run.
  return AskUi<std::string>(window_, [&]() -> std::string {
    QFileDialog chooser(dialog.owned ? window_.data() : nullptr, Q(dialog.title));
    chooser.setObjectName(QStringLiteral("fileDialog"));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    chooser.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!dialog.askOverwrite) chooser.setOption(QFileDialog::DontConfirmOverwrite);
    QString filter = NameFilter(dialog);
    // With no filter at all, the dialog keeps Qt's default of showing every file.
    if (!filter.isEmpty()) chooser.setNameFilters({filter, QStringLiteral("All Files (*)")});
    // Qt adds this suffix only to a name typed without one.
    if (!dialog.defaultExtension.empty()) chooser.setDefaultSuffix(Q(dialog.defaultExtension));
    if (!dialog.initialName.empty()) chooser.selectFile(Q(dialog.initialName));
    chooser.setWindowModality(Qt::ApplicationModal);
    if (chooser.exec() != QDialog::Accepted) return {};
    QStringList files = chooser.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return {};
    return files.first().toStdString();
  });
}

// Unlike Choose, this always makes the window the dialog's parent.
std::string CGuiFileChooser::ChooseFolder(const Text &title) {
  if (!window_) return {};
  return AskUi<std::string>(window_, [&]() -> std::string {
    QFileDialog chooser(window_.data(), Q(title));
    chooser.setObjectName(QStringLiteral("folderDialog"));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    chooser.setWindowModality(Qt::ApplicationModal);
    if (chooser.exec() != QDialog::Accepted) return {};
    const QStringList folders = chooser.selectedFiles();
    if (folders.isEmpty() || folders.first().isEmpty()) return {};
    return folders.first().toStdString();
  });
}
