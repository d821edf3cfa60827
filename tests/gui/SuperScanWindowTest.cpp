// SuperScan in the window, on a disk whose volumes have lost their boot sectors (made by
// mkntfs, mkfs.fat and mtools, no table): the SuperScan Options dialog from the toolbar,
// the result node under the root with what `tarnwell superscan` finds on the same disk,
// and the Filter Found Partitions dialog rebuilding the list.
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QtTest>

#include <set>

#include "app/KernelNodes.h"
#include "app/SuperScanNode.h"
#include "app/qt/FilterDialog.h"
#include "app/qt/SuperScanDialog.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "tests/gui/GuiHarness.h"

using namespace guitest;

namespace {

// Runs the command line through /bin/sh and returns its trimmed standard output. A shell that
// cannot start, runs longer than 300 seconds or exits nonzero gives the word FAILED, which callers
// have to compare for.
QString Shell(const QString &command) {
  QProcess shell;
  shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
  if (!shell.waitForFinished(300000) || shell.exitCode() != 0) return QStringLiteral("FAILED");
  return QString::fromLocal8Bit(shell.readAllStandardOutput()).trimmed();
}

using Finds = std::set<std::pair<qint64, QString>>;  // start, file system

// Reads only the direct children of the result node and skips those that are not found drives. A
// null item gives an empty set, so a polling comparison simply tries again. Being a set, the
// outcome does not depend on the order of the rows.
Finds FindsOf(QTreeWidgetItem *result) {
  Finds out;
  for (int i = 0; result && i < result->childCount(); ++i)
    if (auto *f = dynamic_cast<CFoundDriveNode *>(CMainWindow::NodeOf(result->child(i))))
      out.insert({qint64(f->KernelObject()->GetStartSector()),
                  QString::fromStdString(ToUtf8(FromK(FileSystemName(f->KernelObject()->GetFileSystem()))))});
  return out;
}

}  // namespace

// The command line's finds are gathered once in initTestCase and serve as the yardstick for both
// tests. Each test gets its own session on the same image copy and runs its own scan through
// ScanWholeDisk.
class SuperScanWindowTest : public QObject {
  Q_OBJECT

private:
  QTemporaryDir dir_;
  QString image_;
  Finds expected_;
  std::unique_ptr<CGuiSession> session_;

  CMainWindow &Window() { return session_->Window(); }
  CApplication &App() { return session_->App(); }
  QTreeWidgetItem *RootItem() { return Window().Tree()->topLevelItem(0); }
  void Idle() { QTRY_VERIFY_WITH_TIMEOUT(App().Operations().IsIdle(), 60000); }
  // Searches the root anew on each call, because the node exists only after a scan and its item
  // may change when the list is rebuilt. Null means there is no result yet.
  QTreeWidgetItem *ResultItem() {
    for (int i = 0; RootItem() && i < RootItem()->childCount(); ++i)
      if (dynamic_cast<CSuperScanNode *>(CMainWindow::NodeOf(RootItem()->child(i)))) return RootItem()->child(i);
    return nullptr;
  }
  void Select(QTreeWidgetItem *item) {
    Window().Tree()->setCurrentItem(item);
    QTRY_VERIFY_WITH_TIMEOUT(App().List().ShownNode() == CMainWindow::NodeOf(item), 20000);
    Idle();
    QTest::qWait(50);  // the enabling reaches the actions through the event loop
  }
  // SuperScan of the whole disk through the toolbar and the options dialog.
  QTreeWidgetItem *ScanWholeDisk(QStringList &seen) {
    RootItem()->setExpanded(true);
    // The QTRY macros contain a bare return, which does not compile in a function returning a
    // pointer. The lambda takes that return, so after a timeout the code below still runs.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(RootItem()->childCount() > 0, 20000); }();
    Select(RootItem()->child(0));
    QAction *scan = Window().ToolAction(cmdSuperScan);
    if (!scan || !scan->isEnabled()) return nullptr;
    ModalWatcher dialog([&](QWidget *w) {
      auto *d = qobject_cast<CSuperScanDialog *>(w);
      if (!d) return false;
      // Each check that holds adds a word to seen, since a QVERIFY cannot return from a callback
      // that yields bool. The test later compares the whole list, so a missing word shows which
      // check failed.
      if (d->windowTitle() == QStringLiteral("SuperScan Options")) seen << QStringLiteral("title");
      if (d->ScanWhat()->currentIndex() == 0 && d->ScanWhat()->currentText().endsWith(
                                                     QStringLiteral("  ->  [Whole Disk's Surface]")))
        seen << QStringLiteral("whole disk");
      if (d->FileSystemBox(279)->isChecked() && d->FileSystemBox(280)->isChecked() &&
          d->FileSystemBox(281)->isChecked() && !d->FileSystemBox(282)->isChecked())
        seen << QStringLiteral("file systems");
      if (d->FromSector()->text() == QStringLiteral("0") && d->SectorCount()->text() != QStringLiteral("0"))
        seen << QStringLiteral("range");
      // The command line run in initTestCase names FAT12 as well, so both sides must look for it
      // or the sets would differ.
      d->FileSystemBox(282)->setChecked(true);  // FAT12 too: the volume at 100
      d->StartButton()->click();
      return true;
    });
    scan->trigger();
    QTreeWidgetItem *result = nullptr;
    // The order in the condition matters: the result is looked up only once the dialog was
    // answered, and the scan counts as over only when the operations are idle too.
    [&] {
      QTRY_VERIFY_WITH_TIMEOUT(dialog.Done() && (result = ResultItem()) && App().Operations().IsIdle(), 60000);
    }();
    return result;
  }

private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir_.isValid());
    qputenv("XDG_STATE_HOME", dir_.filePath(QStringLiteral("state")).toUtf8());
    const QString disks = Shell(QStringLiteral("sh '" TARNWELL_SOURCE_DIR "/tests/fixtures/superscan-disks.sh' --shared"));
    if (disks == QStringLiteral("FAILED") || disks.isEmpty()) QSKIP("the SuperScan disks could not be made");
    // The tests work on a private copy, so the shared fixture stays as it was made.
    image_ = dir_.filePath(QStringLiteral("mixed.img"));
    QVERIFY(QFile::copy(disks + QStringLiteral("/mixed.img"), image_));
    const QString json = Shell(QStringLiteral("'" TARNWELL_BIN_DIR "/tarnwell' --disk '%1' --json superscan 128 --fs "
                                              "FAT12,FAT16,FAT32,NTFS 2>/dev/null")
                                   .arg(image_));
    // If the command failed, the text is no JSON, the array is empty and expected_ stays empty.
    // The size check below then stops the run with 0 against 3.
    for (const QJsonValue &f : QJsonDocument::fromJson(json.toUtf8()).object()[QStringLiteral("found")].toArray())
      expected_.insert({f[QStringLiteral("start")].toInteger(), f[QStringLiteral("file_system")].toString()});
    QCOMPARE(expected_.size(), size_t(3));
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

  void superScanFromTheToolbarFindsWhatTheCommandLineFinds() {
    QStringList seen;
    QTreeWidgetItem *result = ScanWholeDisk(seen);
    QVERIFY(result);
    QCOMPARE(seen, (QStringList{QStringLiteral("title"), QStringLiteral("whole disk"), QStringLiteral("file systems"),
                                QStringLiteral("range")}));
    QVERIFY(result->text(0).startsWith(QStringLiteral("SuperScan [")));
    QTRY_COMPARE_WITH_TIMEOUT(Window().Tree()->currentItem(), result, 20000);
    result->setExpanded(true);
    QTRY_COMPARE_WITH_TIMEOUT(FindsOf(result), expected_, 20000);
    Idle();
    // A finished scan offers no Resume.
    QTest::qWait(50);
    QVERIFY(!Window().ToolAction(cmdSuperScan)->isEnabled());
    QVERIFY(!Window().ToolAction(cmdStop)->isEnabled());
  }

  void theFilterDialogRebuildsTheList() {
    QStringList seen;
    QTreeWidgetItem *result = ScanWholeDisk(seen);
    QVERIFY(result);
    result->setExpanded(true);
    QTRY_COMPARE_WITH_TIMEOUT(FindsOf(result).size(), size_t(3), 20000);
    // The filter command goes through the explorer without naming a node, so the result has to be
    // the selected one first.
    Select(result);
    QStringList states;
    ModalWatcher filter([&](QWidget *w) {
      auto *d = qobject_cast<CFoundFilterDialog *>(w);
      if (!d) return false;
      if (!d->SizeFrom()->isEnabled() && !d->SizeTo()->isEnabled()) states << QStringLiteral("edits off");
      if (d->Box(288)->isEnabled() && !d->Box(298)->isEnabled()) states << QStringLiteral("basic");
      d->Box(314)->click();
      if (d->SizeFrom()->isEnabled()) states << QStringLiteral("edits follow");
      d->AdvancedButton()->click();
      if (!d->Box(288)->isEnabled() && d->Box(298)->isEnabled() && d->Box(317)->isEnabled())
        states << QStringLiteral("advanced");
      // Returning to the basic set and clicking box 314 a second time undoes the steps above. The
      // cleared NTFS box is then the one difference the filter applies.
      d->BasicButton()->click();
      d->Box(314)->click();
      d->Box(279)->setChecked(false);  // NTFS hidden
      d->FilterButton()->click();
      return true;
    });
    App().Explorer().OnCommand(cmdFilter);
    QTRY_VERIFY_WITH_TIMEOUT(filter.Done(), 20000);
    Idle();
    QCOMPARE(states, (QStringList{QStringLiteral("edits off"), QStringLiteral("basic"), QStringLiteral("edits follow"),
                                  QStringLiteral("advanced")}));
    Finds withoutNtfs;
    for (const auto &f : expected_)
      if (f.second != QStringLiteral("NTFS")) withoutNtfs.insert(f);
    // ResultItem is evaluated again at each attempt, so a result item replaced during the rebuild
    // is not read through an old pointer.
    QTRY_COMPARE_WITH_TIMEOUT(FindsOf(ResultItem()), withoutNtfs, 20000);
    // The filter settings are reached through a free function and not through the session, so they
    // are put back to their defaults by hand.
    FoundFilterSettings() = sFoundFilter();
  }
};

QTEST_MAIN(SuperScanWindowTest)
#include "SuperScanWindowTest.moc"
