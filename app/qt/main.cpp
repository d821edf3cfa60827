// tarnwell-gui: the window over the kernel and the command logic.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include "app/Application.h"
#include "app/CommandLock.h"
#include "app/qt/GuiIcons.h"
#include "app/qt/GuiSession.h"
#include "app/qt/GuiText.h"
#include "app/qt/MainWindow.h"

int main(int argc, char **argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarnwell"));
  QApplication::setOrganizationName(QStringLiteral("Tarnwell"));
  QApplication::setApplicationVersion(Q(kProductVersion));
  QApplication::setWindowIcon(ProgramIcon());
  QApplication::setDesktopFileName(QStringLiteral("tarnwell"));

  sGuiOptions options;
  QString error;
  if (!ParseGuiOptions(application.arguments(), options, error)) {
    std::fprintf(stderr, "tarnwell-gui: %s\n\n%s", qPrintable(error), qPrintable(GuiUsage()));
    return 2;
  }
  if (options.help) {
    std::fputs(qPrintable(GuiUsage()), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tarnwell-gui %s\n", qPrintable(Q(kProductVersion)));
    return 0;
  }
  try {
    CGuiSession session;
    if (!session.Start(options, error, CCSection::DefaultLockFile())) {
      std::fprintf(stderr, "tarnwell-gui: %s\n", qPrintable(error));
      QMessageBox::critical(nullptr, QStringLiteral("Tarnwell"), error);
      return 2;
    }
    session.Window().show();
    return application.exec();
  } catch (...) {
    QMessageBox::critical(nullptr, QStringLiteral("Tarnwell"), QStringLiteral("Unknown exception is thrown."));
  }
  return 0;
}
