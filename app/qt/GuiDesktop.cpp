/*
 * Opens addresses and files through the desktop's default handlers and finds the manual and the
 * problem-report address. Both open methods check their argument, record it and then either stop
 * there, in record-only mode, or pass it on. A true result in that mode means only that the
 * argument was accepted.
 */
#include "app/qt/GuiDesktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include "app/Explorer.h"

bool CGuiDesktop::OpenUrl(const std::string &url) {
  QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  // A text without a scheme, such as "manual/index.html", is refused here; files go through
  // OpenPath.
  if (!address.isValid() || address.scheme().isEmpty()) return false;
  opened_.push_back(url);
  if (recordOnly_) return true;
  return QDesktopServices::openUrl(address);
}

bool CGuiDesktop::OpenPath(const std::string &path) {
  if (!QFileInfo::exists(QString::fromStdString(path))) return false;
  opened_.push_back(path);
  if (recordOnly_) return true;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void CGuiDesktop::Beep() { QApplication::beep(); }

std::string CGuiDesktop::ProgramFolder() {
  if (!programFolder_.empty()) return programFolder_;
  QString programDir = QCoreApplication::applicationDirPath();
  if (programDir.isEmpty()) return {};
  const QString page = QString::fromLatin1(CExplorer::kManualPage);
  // The first folder holding the manual page wins. cleanPath turns "/usr/bin/../share/tarnwell"
  // into "/usr/share/tarnwell".
  for (const QString &folder : {programDir, programDir + QStringLiteral("/../share/tarnwell")}) {
    if (QFileInfo::exists(folder + QLatin1Char('/') + page)) return QDir::cleanPath(folder).toStdString();
  }
  return programDir.toStdString();
}

// ProgramFolder() can return a folder without the manual, so the page is checked again; empty
// means not found.
std::string CGuiDesktop::ManualPath() {
  std::string folder = ProgramFolder();
  if (folder.empty()) return {};
  QString path = QString::fromStdString(folder) + QLatin1Char('/') + QString::fromLatin1(CExplorer::kManualPage);
  return QFileInfo::exists(path) ? path.toStdString() : std::string();
}

std::string CGuiDesktop::ProblemReportAddress() {
  QSettings settings(QStringLiteral("Tarnwell"), QStringLiteral("Tarnwell"));
  return settings.value(QStringLiteral("ProblemReportAddress")).toString().trimmed().toStdString();
}

// A setting that is missing or only blanks arrives empty after trimming and gives way to the
// built-in address.
std::string CGuiDesktop::ReportAddress() {
  std::string address = ProblemReportAddress();
  return address.empty() ? std::string(CExplorer::kProblemReportAddress) : address;
}
