// Makes the screenshot of the manual and the README: the window on the demo disk with
// the device and its extended partition expanded and the FAT32 drive's docs folder
// (with its deleted file) shown.
//   tw_gui_screenshot OUT.png   (under a real X server, e.g. xvfb-run -a)
#include <QApplication>
#include <QScreen>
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

  QTreeWidgetItem *device = Expand(Expand(window.Tree()->topLevelItem(0))->child(0));
  WaitFor(idle);
  QTreeWidgetItem *fat = guitest::ChildWithIcon(device, [](CNode *n) {
    auto *d = dynamic_cast<CDriveNode *>(n);
    return d && d->KernelObject()->GetFileSystem() == fsFAT32;
  });
  Expand(guitest::ChildWithIcon(device, [](CNode *n) {
    auto *p = dynamic_cast<CPartNode *>(n);
    return p && p->IsExtended();
  }));
  WaitFor(idle);
  QTreeWidgetItem *docs = guitest::ChildStartingWith(Expand(fat), QStringLiteral("docs"));
  WaitFor(idle);
  if (!docs) return 1;
  window.Tree()->setCurrentItem(docs);
  WaitFor([&] { return app.List().ShownNode() == CMainWindow::NodeOf(docs) && idle(); });
  QTest::qWait(300);
  if (window.List()->topLevelItemCount() > 0) {
    window.List()->setFocus();
    window.List()->setCurrentItem(window.List()->topLevelItem(0));
  }
  WaitFor(idle);
  QTest::qWait(300);
  if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) return 1;
  return 0;
}
