// tarnwell-gui: the window over the kernel and the command logic.
#include <QApplication>
#include <QMessageBox>

#include <unistd.h>

#include <cstdio>

#include "app/Application.h"
#include "app/CommandLock.h"
#include "app/qt/AdministratorOffer.h"
#include "app/qt/GuiIcons.h"
#include "app/qt/GuiSession.h"
#include "app/qt/GuiText.h"
#include "app/qt/MainWindow.h"

int main(int argc, char **argv) {
  // The options are read before the display is opened: --help and --version need none.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  sGuiOptions options;
  QString error;
  if (!ParseGuiOptions(arguments, options, error)) {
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

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarnwell"));
  QApplication::setOrganizationName(QStringLiteral("Tarnwell"));
  QApplication::setApplicationVersion(Q(kProductVersion));
  QApplication::setWindowIcon(ProgramIcon());
  QApplication::setDesktopFileName(QStringLiteral("tarnwell"));
  try {
    CGuiSession session;
    if (!session.Start(options, error, CCSection::DefaultLockFile())) {
      std::fprintf(stderr, "tarnwell-gui: %s\n", qPrintable(error));
      // Started from a desktop menu nobody reads standard error: say it in a box.
      if (!isatty(STDERR_FILENO)) QMessageBox::critical(nullptr, QStringLiteral("Tarnwell"), error);
      return 2;
    }
    session.Window().show();
    if (options.disks.empty()) {
      const std::vector<std::string> locked = DisksNeedingRights();
      if (!locked.empty() && OfferAdministratorRestart(&session.Window(), locked)) return 0;
    }
    return application.exec();
  } catch (...) {
    QMessageBox::critical(nullptr, QStringLiteral("Tarnwell"), QStringLiteral("Unknown exception is thrown."));
  }
  return 0;
}
