// Makes the screenshot of the manual and the README: the window on the demo disk with
// a logical partition dropped from the table by sfdisk, found again by a QuickScan, and
// its entries shown.
//   tw_gui_screenshot OUT.png   (under a real X server, e.g. xvfb-run -a)
#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QSplitter>
#include <QTimer>

#include <cstdio>

#include "app/KernelNodes.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "tests/gui/GuiHarness.h"

namespace {

bool WaitFor(const std::function<bool()> &done) {
  for (int i = 0; i < 2000 && !done(); ++i) QTest::qWait(10);
  return done();
}

CApplication *g_app = nullptr;

// Expands an item and waits for the worker that fills it.
QTreeWidgetItem *Expand(QTreeWidgetItem *item) {
  if (!item) return nullptr;
  item->setExpanded(true);
  return WaitFor([item] { return item->childCount() > 0 && g_app->Operations().IsIdle(); }) ? item : nullptr;
}

}  // namespace

// The first item below item whose node is a drive a scan found.
QTreeWidgetItem *FoundDrive(QTreeWidgetItem *item) {
  for (int i = 0; item && i < item->childCount(); ++i) {
    QTreeWidgetItem *child = item->child(i);
    if (dynamic_cast<CFoundDriveNode *>(CMainWindow::NodeOf(child))) return child;
    if (QTreeWidgetItem *below = FoundDrive(child)) return below;
  }
  return nullptr;
}

int main(int argc, char **argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tw_gui_screenshot OUT.png\n");
    return 2;
  }
  QTemporaryDir dir;
  QString error;
  std::string image = guitest::MakeDemoDisk(dir.path(), error);
  if (image.empty()) {
    std::fprintf(stderr, "demo disk: %s\n", qPrintable(error));
    return 1;
  }
  // The FAT16 logical partition goes missing from the table, for the QuickScan to find.
  if (QProcess::execute(QStringLiteral("sfdisk"), {QStringLiteral("-q"), QStringLiteral("--delete"),
                                                    QString::fromStdString(image), QStringLiteral("5")}) != 0)
    return 1;
  CGuiSession session;
  sGuiOptions options;
  options.disks = {image};
  if (!session.Start(options, error)) return 1;
  CMainWindow &window = session.Window();
  window.resize(1180, 720);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  CApplication &app = session.App();
  g_app = &app;
  auto idle = [&] { return app.Operations().IsIdle(); };
  auto select = [&](QTreeWidgetItem *item) {
    window.Tree()->setCurrentItem(item);
    WaitFor([&] { return app.List().ShownNode() == CMainWindow::NodeOf(item) && idle(); });
  };

  QTreeWidgetItem *device = Expand(Expand(window.Tree()->topLevelItem(0))->child(0));
  if (!device) return 1;
  Expand(guitest::ChildWithIcon(device, [](CNode *n) {
    auto *p = dynamic_cast<CPartNode *>(n);
    return p && p->IsExtended();
  }));
  select(device);
  app.Explorer().OnCommand(cmdQuickScan);
  QTest::qWait(100);
  WaitFor(idle);
  QTreeWidgetItem *found = FoundDrive(device);
  if (!found) return 1;
  for (QTreeWidgetItem *up = found->parent(); up; up = up->parent()) up->setExpanded(true);
  WaitFor(idle);
  select(found);
  // A taller log shows the QuickScan's report.
  int height = window.LogSplitter()->height();
  window.LogSplitter()->setSizes({height - 190, 190});
  QTest::qWait(300);
  if (window.List()->topLevelItemCount() > 0) {
    window.activateWindow();
    window.List()->setFocus();
    WaitFor([&] { return window.List()->hasFocus(); });
    window.List()->setCurrentItem(window.List()->topLevelItem(0));
  }
  WaitFor(idle);
  QTest::qWait(300);
  if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) return 1;
  return 0;
}
