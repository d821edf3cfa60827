// The window's Save Scan Results and Open Scan Results against the command line's
// results files, on a disk whose table entries were wiped (made by sfdisk, mkfs.fat and
// mkntfs): what the window saves after a QuickScan, `tarnwell found` lists; what
// `tarnwell quickscan --save` keeps, the window opens as the same found drives.
#include <QFileDialog>
#include <QLineEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <set>
#include <tuple>

#include "app/KernelNodes.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/scan/Scanner.h"
#include "tests/gui/GuiHarness.h"

using namespace guitest;

namespace {

// index, start, sectors
using FoundRow = std::tuple<u32, u64, u64>;

QString Shell(const QString &command) {
  QProcess shell;
  shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
  if (!shell.waitForFinished(120000) || shell.exitCode() != 0) return QStringLiteral("FAILED");
  return QString::fromLocal8Bit(shell.readAllStandardOutput()).trimmed();
}

// The found partitions the command line lists, with boot-sector evidence (what the
// window shows as found drives).
bool CommandLineFound(const QString &disk, const QStringList &args, std::set<FoundRow> &rows) {
  QProcess cli;
  cli.start(QStringLiteral(TARNWELL_BIN_DIR "/tarnwell"),
            QStringList{QStringLiteral("--disk"), disk, QStringLiteral("--json")} + args);
  if (!cli.waitForFinished(120000) || cli.exitCode() != 0) return false;
  const QJsonObject out = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
  for (const QJsonValue &v : out.value(QStringLiteral("found")).toArray()) {
    const QJsonObject row = v.toObject();
    if (!(row.value(QStringLiteral("evidence")).toInteger() & (kEvidencePrimary | kEvidenceCopy))) continue;
    rows.insert({u32(row.value(QStringLiteral("index")).toInteger()), u64(row.value(QStringLiteral("start")).toInteger()),
                 u64(row.value(QStringLiteral("sectors")).toInteger())});
  }
  return true;
}

void CollectFound(QTreeWidgetItem *item, std::set<FoundRow> &rows) {
  for (int i = 0; item && i < item->childCount(); ++i) {
    if (auto *found = dynamic_cast<CFoundDriveNode *>(CMainWindow::NodeOf(item->child(i))))
      rows.insert({found->Index(), found->KernelObject()->GetStartSector(), found->KernelObject()->GetPartitionSectors()});
    CollectFound(item->child(i), rows);
  }
}

}  // namespace

class ScanResultsWindowTest : public QObject {
  Q_OBJECT

private:
  QTemporaryDir dir_;
  QString image_;
  std::unique_ptr<CGuiSession> session_;

  CMainWindow &Window() { return session_->Window(); }
  CApplication &App() { return session_->App(); }
  void Idle() { QTRY_VERIFY_WITH_TIMEOUT(App().Operations().IsIdle(), 60000); }
  QTreeWidgetItem *DeviceItem() {
    QTreeWidgetItem *root = Window().Tree()->topLevelItem(0);
    root->setExpanded(true);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(root->childCount() > 0 && App().Operations().IsIdle(), 20000); }();
    return root->child(0);
  }
  void SelectDevice() {
    QTreeWidgetItem *device = DeviceItem();
    device->setExpanded(true);
    Window().Tree()->setCurrentItem(device);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(App().List().ShownNode() == CMainWindow::NodeOf(device), 20000); }();
    Idle();
    QTest::qWait(50);  // the enabling reaches the actions through the event loop
  }
  // Runs a Save or Open command of the File menu and answers its file dialog with file.
  void RunFileCommand(u32 id, const QString &file) {
    ModalWatcher answer([&](QWidget *w) {
      auto *d = qobject_cast<QFileDialog *>(w);
      if (!d) return false;
      // The whole path typed into the name field: a name alone would be taken in the
      // folder the dialog's model is still reading.
      auto *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
      if (!name) return false;
      name->setText(file);
      static_cast<QDialog *>(d)->accept();  // QFileDialog::accept, which reads the name field
      return true;
    });
    QAction *action = Window().MenuAction(id);
    QVERIFY(action);
    // The enabling applied last by a worker reaches the actions through the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), 20000);
    action->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(answer.Done(), 20000);
    Idle();
  }
  std::set<FoundRow> WindowFound() {
    std::set<FoundRow> rows;
    CollectFound(DeviceItem(), rows);
    return rows;
  }

private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir_.isValid());
    qputenv("XDG_STATE_HOME", dir_.filePath(QStringLiteral("state")).toUtf8());
    const QString shared = Shell(QStringLiteral("sh '" TARNWELL_SOURCE_DIR "/tests/fixtures/lost-disks.sh' --shared"));
    if (shared == QStringLiteral("FAILED")) QSKIP("the lost disks could not be made");
    image_ = dir_.filePath(QStringLiteral("notable.img"));
    QVERIFY(QFile::copy(shared + QStringLiteral("/aligned-notable.img"), image_));
  }

  void init() {
    QString error;
    session_ = guitest::StartOnDisks({image_}, error);
    QVERIFY2(session_, qPrintable(error));
    Window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window()));
  }

  void cleanup() {
    if (session_) Idle();
    session_.reset();
  }

  void windowSavedQuickScanListsTheSameOnTheCommandLine() {
    SelectDevice();
    QAction *scan = Window().ToolAction(cmdQuickScan);
    QVERIFY(scan && scan->isEnabled());
    scan->trigger();
    Idle();
    const std::set<FoundRow> shown = WindowFound();
    QCOMPARE(shown.size(), size_t(3));  // FAT16, FAT32, NTFS

    // The scan leaves the best found drive selected (once it has ended): the disk's
    // results are saved from the disk.
    QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<CFoundDriveNode *>(CMainWindow::NodeOf(Window().Tree()->currentItem())),
                             20000);
    SelectDevice();
    const QString file = dir_.filePath(QStringLiteral("window.scn"));
    RunFileCommand(cmdSaveScanResults, file);
    QVERIFY(Logged(App(), QStringLiteral("Scan results successfully saved to '%1'").arg(file)));

    std::set<FoundRow> listed;
    QVERIFY(CommandLineFound(image_, {QStringLiteral("found"), image_, QStringLiteral("--results"), file}, listed));
    QCOMPARE(listed, shown);
  }

  void commandLineQuickScanOpensInTheWindow() {
    const QString file = dir_.filePath(QStringLiteral("cli.scn"));
    std::set<FoundRow> listed;
    QVERIFY(CommandLineFound(image_, {QStringLiteral("quickscan"), image_, QStringLiteral("--save"), file}, listed));
    QCOMPARE(listed.size(), size_t(3));

    SelectDevice();
    RunFileCommand(cmdOpenScanResults, file);
    QVERIFY(Logged(App(), QStringLiteral("Scan results successfully loaded from '%1'").arg(file)));
    QCOMPARE(WindowFound(), listed);

    // What the window opened it saves again as it was.
    const QString again = dir_.filePath(QStringLiteral("again.scn"));
    RunFileCommand(cmdSaveScanResults, again);
    std::set<FoundRow> relisted;
    QVERIFY(CommandLineFound(image_, {QStringLiteral("found"), image_, QStringLiteral("--results"), again}, relisted));
    QCOMPARE(relisted, listed);
  }
};

QTEST_MAIN(ScanResultsWindowTest)
#include "ScanResultsWindowTest.moc"
