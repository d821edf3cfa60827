// After a QuickScan the window leads to what it found: on a disk whose partition table
// was wiped (sfdisk and mkfs.fat made it; the first volume lost its boot sector too), the
// tree opens to both found drives, names each with its label, file system and size, and
// selects the one the scanner grades best, whose files the list then shows.
#include <QAction>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QToolBar>
#include <QtTest>

#include <functional>

#include "app/KernelNodes.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "tests/gui/GuiHarness.h"

using namespace guitest;

class FoundDrivesTest : public QObject {
  Q_OBJECT

private:
  QTemporaryDir dir_;
  QString image_;
  std::unique_ptr<CGuiSession> session_;

  CMainWindow &Window() { return session_->Window(); }
  CApplication &App() { return session_->App(); }

  QTreeWidgetItem *Expanded(QTreeWidgetItem *item) {
    item->setExpanded(true);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(item->childCount() > 0 && App().Operations().IsIdle(), 20000); }();
    return item;
  }

  // Every tree item below item whose node is a found drive.
  QList<QTreeWidgetItem *> FoundItems(QTreeWidgetItem *item) {
    QList<QTreeWidgetItem *> out;
    for (int i = 0; i < item->childCount(); ++i) {
      QTreeWidgetItem *child = item->child(i);
      if (dynamic_cast<CFoundDriveNode *>(CMainWindow::NodeOf(child))) out << child;
      else out << FoundItems(child);
    }
    return out;
  }

private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir_.isValid());
    image_ = dir_.path() + QStringLiteral("/wiped.img");
    QProcess make;
    make.start(QStringLiteral("/bin/sh"),
               {QStringLiteral(TARNWELL_SOURCE_DIR "/tests/fixtures/wiped-table-disk.sh"), image_});
    QVERIFY(make.waitForFinished(60000));
    if (make.exitCode() != 0)
      QSKIP(qPrintable(QStringLiteral("the disk could not be made: ") + make.readAllStandardError()));
  }

  void quickScanOpensTheTreeToTheFoundDrivesAndSelectsTheBest() {
    session_ = std::make_unique<CGuiSession>();
    sGuiOptions options;
    options.disks = {image_.toStdString()};
    QString error;
    QVERIFY2(session_->Start(options, error), qPrintable(error));
    Window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window()));

    QTreeWidgetItem *root = Expanded(Window().Tree()->topLevelItem(0));
    QTreeWidgetItem *device = root->child(0);
    Window().Tree()->setCurrentItem(device);
    QTRY_VERIFY_WITH_TIMEOUT(App().List().ShownNode() == CMainWindow::NodeOf(device) && App().Operations().IsIdle(),
                             20000);
    QTest::qWait(50);
    QAction *scan = Window().ToolAction(cmdQuickScan);
    QVERIFY(scan && scan->isEnabled());
    scan->trigger();

    // The selection moves to a found drive once the scan has ended.
    QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<CFoundDriveNode *>(CMainWindow::NodeOf(Window().Tree()->currentItem())),
                             60000);
    QTRY_VERIFY_WITH_TIMEOUT(App().Operations().IsIdle(), 20000);

    const QList<QTreeWidgetItem *> found = FoundItems(device);
    QCOMPARE(found.size(), 2);
    QTreeWidgetItem *fat16 = nullptr, *fat32 = nullptr;
    for (QTreeWidgetItem *item : found) {
      // Every item above a found drive is open, up to the top of the tree.
      for (QTreeWidgetItem *up = item->parent(); up; up = up->parent())
        QVERIFY2(up->isExpanded(), qPrintable(up->text(0)));
      Drive *drive = static_cast<CFoundDriveNode *>(CMainWindow::NodeOf(item))->KernelObject();
      (drive->GetFileSystem() == fsFAT32 ? fat32 : fat16) = item;
    }
    QVERIFY(fat16 && fat32);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+: SMALL16 \\(FAT16, 20\\.0 MB\\)$")).match(fat16->text(0)).hasMatch(),
             qPrintable(fat16->text(0)));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+: PHOTOS \\(FAT32, 40\\.0 MB\\)$")).match(fat32->text(0)).hasMatch(),
             qPrintable(fat32->text(0)));

    // The FAT32 volume, first on the disk, is found through its boot-sector copy alone;
    // the scanner grades the intact FAT16 volume after it higher, and that one is selected.
    auto *best = static_cast<CFoundDriveNode *>(CMainWindow::NodeOf(fat16));
    auto *other = static_cast<CFoundDriveNode *>(CMainWindow::NodeOf(fat32));
    QVERIFY(best->Quality() > other->Quality());
    QCOMPARE(other->KernelObject()->GetStartSector(), u64(1 * 2048));
    QCOMPARE(Window().Tree()->currentItem(), fat16);
    QCOMPARE(best->KernelObject()->GetStartSector(), u64(42 * 2048));
    QCOMPARE(best->KernelObject()->GetPartitionSectors(), u64(20 * 2048));
    // The selection went through the logic: the list shows the drive's files.
    QTRY_VERIFY_WITH_TIMEOUT(App().List().ShownNode() == best && Texts(Window().List()).contains("LIST.TXT"), 20000);
    session_.reset();
  }
};

QTEST_MAIN(FoundDrivesTest)
#include "FoundDrivesTest.moc"
