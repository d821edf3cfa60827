// The recovery options dialog in the window, on a disk whose table was destroyed (made
// by sfdisk, mkfs.fat, mkntfs and mtools): QuickScan, select the found logical drive,
// Recover through the dialog, and see the tree rebuilt; sfdisk reads the table back.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QtTest>

#include <fstream>

#include "app/BackupFolder.h"
#include "app/KernelNodes.h"
#include "app/qt/GuiText.h"
#include "app/qt/BootSectorDialog.h"
#include "app/qt/RecoverDialog.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "tests/gui/GuiHarness.h"

using namespace guitest;

namespace {

QString Shell(const QString &command) {
  QProcess shell;
  shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
  if (!shell.waitForFinished(120000) || shell.exitCode() != 0) return QStringLiteral("FAILED");
  return QString::fromLocal8Bit(shell.readAllStandardOutput());
}

// Walks the tree items below item for a found drive that starts at start.
QTreeWidgetItem *FoundItem(QTreeWidgetItem *item, u64 start) {
  for (int i = 0; item && i < item->childCount(); ++i) {
    auto *found = dynamic_cast<CFoundDriveNode *>(CMainWindow::NodeOf(item->child(i)));
    if (found && found->KernelObject()->GetStartSector() == start) return item->child(i);
    if (QTreeWidgetItem *below = FoundItem(item->child(i), start)) return below;
  }
  return nullptr;
}

}  // namespace

class RecoverDialogTest : public QObject {
  Q_OBJECT

private:
  QTemporaryDir dir_;
  QString image_;
  std::unique_ptr<CGuiSession> session_;

  CMainWindow &Window() { return session_->Window(); }
  CApplication &App() { return session_->App(); }
  QTreeWidgetItem *DeviceItem() { return Window().Tree()->topLevelItem(0)->child(0); }
  void Idle() { QTRY_VERIFY_WITH_TIMEOUT(App().Operations().IsIdle(), 20000); }
  void Select(QTreeWidgetItem *item) {
    Window().Tree()->setCurrentItem(item);
    QTRY_VERIFY_WITH_TIMEOUT(App().List().ShownNode() == CMainWindow::NodeOf(item), 20000);
    Idle();
    QTest::qWait(50);  // the enabling reaches the actions through the event loop
  }
  // QuickScan of the disk through the toolbar, then the found drive at start selected.
  QTreeWidgetItem *ScanAndSelect(u64 start) {
    Window().Tree()->topLevelItem(0)->setExpanded(true);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(DeviceItem() != nullptr, 20000); }();
    Select(DeviceItem());
    QAction *scan = Window().ToolAction(cmdQuickScan);
    if (!scan || !scan->isEnabled()) return nullptr;
    scan->trigger();
    QTreeWidgetItem *found = nullptr;
    [&] { QTRY_VERIFY_WITH_TIMEOUT((found = FoundItem(DeviceItem(), start)) && App().Operations().IsIdle(), 20000); }();
    // The scan selects its best find once it has ended: that selection lands first.
    [&] {
      QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<CFoundDriveNode *>(CMainWindow::NodeOf(Window().Tree()->currentItem())),
                               20000);
    }();
    if (found) Select(found);
    return found;
  }

  // The window's boot-sector question, answered: keep them as they are.
  static std::unique_ptr<ModalWatcher> KeepBootSectors() {
    return std::make_unique<ModalWatcher>([](QWidget *w) {
      auto *d = qobject_cast<CBootSectorDialog *>(w);
      if (!d) return false;
      d->ActionButton(baDoNotFix)->click();
      for (QPushButton *b : d->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("&Recover")) b->click();
      return true;
    });
  }
  // The plan shown before the writes, kept in plan and answered Yes.
  static std::unique_ptr<ModalWatcher> AcceptPlan(QString &plan) {
    return std::make_unique<ModalWatcher>([&plan](QWidget *w) {
      if (w->objectName() != QStringLiteral("writePlan")) return false;
      if (auto *text = w->findChild<QPlainTextEdit *>()) plan = text->toPlainText();
      w->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Yes)->click();
      return true;
    });
  }
  // The next count message boxes, their texts kept in told, each closed with OK.
  static std::unique_ptr<ModalWatcher> CollectMessages(QStringList &told, int count) {
    return std::make_unique<ModalWatcher>([&told, count](QWidget *w) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (!box) return false;
      told << box->text();
      box->button(QMessageBox::Ok)->click();
      return told.size() == count;
    });
  }

private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir_.isValid());
    qputenv("XDG_STATE_HOME", dir_.filePath(QStringLiteral("state")).toUtf8());
    const QString made = Shell(QStringLiteral("sh '" TARNWELL_SOURCE_DIR "/tests/fixtures/lost-disks.sh' '%1' >/dev/null")
                                   .arg(dir_.path()));
    if (made == QStringLiteral("FAILED")) QSKIP("the lost disks could not be made");
  }

  void init() {
    image_ = dir_.filePath(QStringLiteral("disk.img"));
    QFile::remove(image_);
    QVERIFY(QFile::copy(dir_.filePath(QStringLiteral("chs-notable.img")), image_));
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

  void recoverALogicalDriveIntoANewContainer() {
    QTreeWidgetItem *found = ScanAndSelect(80388);
    QVERIFY(found);
    QTreeWidgetItem *other = FoundItem(DeviceItem(), 63);
    QVERIFY(other);
    const QString otherLabel = other->text(0);
    QAction *recover = Window().ToolAction(cmdRecover);
    QVERIFY(recover && recover->isEnabled());

    QStringList seen;
    ModalWatcher dialog([&](QWidget *w) {
      auto *d = qobject_cast<CRecoverOptionsDialog *>(w);
      if (!d) return false;
      auto note = d->findChild<QWidget *>(QStringLiteral("activeNote"));
      auto letters = d->findChild<QComboBox *>(QStringLiteral("letters"));
      auto volume = d->findChild<QLineEdit *>(QStringLiteral("volume"));
      if (d->parentWidget() == &Window()) seen << QStringLiteral("owned");
      if (volume && volume->text() == QStringLiteral("CHSFAT16")) seen << QStringLiteral("label");
      if (letters && !letters->isVisible()) seen << QStringLiteral("no letters");
      if (d->ExtendedBox()->isEnabled() && d->ExtendedBox()->isChecked() && d->UseAllBox()->isEnabled() &&
          d->UseAllBox()->isChecked())
        seen << QStringLiteral("container offered");
      d->ExtendedBox()->click();
      if (!d->UseAllBox()->isEnabled()) seen << QStringLiteral("use all follows");
      d->ExtendedBox()->click();
      if (d->BackupFileField()->text() == QStringLiteral("PARTINFO1.BKP") && d->BackupFileField()->isEnabled())
        seen << QStringLiteral("backup proposed");
      if (note && !note->isEnabled()) {
        d->SetActiveBox()->click();
        if (note->isEnabled()) seen << QStringLiteral("note follows");
        d->SetActiveBox()->click();
      }
      if (d->AutomaticButton()->isChecked() && !d->ManualButton()->isChecked()) seen << QStringLiteral("automatic");
      d->RecoverButton()->click();
      return true;
    });
    // The logical drive's boot sector records its start from its old extended boot
    // record, which the rebuilt one does not: the window asks, and it is kept.
    const auto bootSectors = KeepBootSectors();
    // The sectors to be written are shown before the last question.
    QString plan;
    const auto writePlan = AcceptPlan(plan);
    // Then the backup says where it went, and the recovery that it succeeded.
    const QString backup = dir_.filePath(QStringLiteral("state/tarnwell/backups/PARTINFO1.BKP"));
    QStringList told;
    const auto messages = CollectMessages(told, 2);
    recover->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Done() && messages->Done(), 20000);
    QVERIFY2(writePlan->Done() && plan.contains(QStringLiteral("sector 0: master boot record")), qPrintable(plan));
    QCOMPARE(seen, (QStringList{QStringLiteral("owned"), QStringLiteral("label"), QStringLiteral("no letters"),
                                QStringLiteral("container offered"), QStringLiteral("use all follows"),
                                QStringLiteral("backup proposed"), QStringLiteral("note follows"),
                                QStringLiteral("automatic")}));
    QCOMPARE(told, (QStringList{Q(BackupSavedText(backup.toStdString())),
                                QStringLiteral("Partition has been successfully recovered!\nDisk partitioning "
                                               "information will be re-scanned.")}));
    QTRY_VERIFY_WITH_TIMEOUT(Logged(App(), QStringLiteral("Disk partitioning has been be refreshed in TreeView.")),
                             20000);
    Idle();
    QVERIFY(QFile::exists(backup));
    // The container takes the unallocated area behind the lost FAT32 at 63, which the
    // scan found: it stays outside, its boot sector untouched, so it can come back too.
    const QString table = Shell(QStringLiteral("sfdisk -d '%1' | grep start=").arg(image_));
    QVERIFY2(table.contains(QStringLiteral("start=       80325, size=      181819, type=f")), qPrintable(table));
    QVERIFY2(table.contains(QStringLiteral("start=       80388, size=       48132, type=6")), qPrintable(table));
    // The rebuilt tree holds the new extended partition in place of the found drive.
    Window().Tree()->topLevelItem(0)->setExpanded(true);
    QTRY_VERIFY_WITH_TIMEOUT(DeviceItem() != nullptr, 20000);
    DeviceItem()->setExpanded(true);
    QTRY_VERIFY_WITH_TIMEOUT(ChildWithIcon(DeviceItem(), [](CNode *n) {
                               auto *part = dynamic_cast<CPartNode *>(n);
                               return part && part->IsExtended();
                             }) != nullptr,
                             20000);
    QVERIFY(!FoundItem(DeviceItem(), 80388));
    // The other found partition stays without a second scan, under the number it had.
    QTRY_VERIFY_WITH_TIMEOUT(FoundItem(DeviceItem(), 63) != nullptr, 20000);
    QCOMPARE(FoundItem(DeviceItem(), 63)->text(0), otherLabel);
  }

  void anExistingBackupFileIsQuestionedAndNoKeepsTheDialogOpen() {
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("state/tarnwell/backups"))));
    std::ofstream(dir_.filePath(QStringLiteral("state/tarnwell/backups/taken.bkp")).toStdString()) << "keep";
    QTreeWidgetItem *found = ScanAndSelect(63);
    QVERIFY(found);
    const QString before = Shell(QStringLiteral("sha256sum '%1'").arg(image_));
    QString question;
    bool stayedOpen = false;
    ModalWatcher no([&](QWidget *w) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (!box) return false;
      question = box->text();
      box->button(QMessageBox::No)->click();
      return true;
    });
    ModalWatcher dialog([&](QWidget *w) {
      auto *d = qobject_cast<CRecoverOptionsDialog *>(w);
      if (!d) return false;
      // A primary records its own start: no container is offered.
      if (d->ExtendedBox()->isEnabled() || d->UseAllBox()->isEnabled()) return true;
      d->BackupFileField()->setText(QStringLiteral("taken.bkp"));
      d->RecoverButton()->click();  // asks; No keeps the dialog open
      stayedOpen = d->isVisible();
      d->findChild<QPushButton *>(QStringLiteral("cancel"))->click();
      return true;
    });
    Window().ToolAction(cmdRecover)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Done(), 20000);
    Idle();
    QCOMPARE(question, QStringLiteral("Backup Partitioning Info file already exists.\n\nDo you want to overwrite it?"));
    QVERIFY(stayedOpen);
    QCOMPARE(Shell(QStringLiteral("sha256sum '%1'").arg(image_)), before);
    QVERIFY(!Logged(App(), QStringLiteral("Disk partitioning has been be refreshed in TreeView.")));
  }

  // The three found drives selected together (the tree allows several) go back in one
  // plan: one options dialog, one plan shown before the writes, one backup, one success;
  // the primary as a primary, the two logical drives inside one new extended partition.
  void recoverSeveralSelectedDrivesInOnePlan() {
    QTreeWidgetItem *fat32 = ScanAndSelect(63);
    QVERIFY(fat32);
    QTreeWidgetItem *fat16 = FoundItem(DeviceItem(), 80388), *ntfs = FoundItem(DeviceItem(), 128583);
    QVERIFY(fat16 && ntfs);
    QCOMPARE(Window().Tree()->selectionMode(), QAbstractItemView::ExtendedSelection);
    fat16->setSelected(true);
    ntfs->setSelected(true);
    QCOMPARE(Window().Tree()->selectedItems().size(), 3);
    QAction *recover = Window().ToolAction(cmdRecover);
    QVERIFY(recover && recover->isEnabled());

    int dialogs = 0;
    ModalWatcher dialog([&](QWidget *w) {
      auto *d = qobject_cast<CRecoverOptionsDialog *>(w);
      if (!d) return false;
      ++dialogs;
      d->RecoverButton()->click();
      return true;
    });
    const auto bootSectors = KeepBootSectors();
    QString plan;
    const auto writePlan = AcceptPlan(plan);
    QStringList told;
    const auto messages = CollectMessages(told, 2);
    recover->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.Done() && messages->Done(), 20000);
    QCOMPARE(dialogs, 1);
    QVERIFY2(writePlan->Done(), "no plan shown");
    for (const char *line : {"(FAT32 at 63, 80262 sectors): primary partition",
                             "(FAT16 at 80388, 48132 sectors): logical drive",
                             "(NTFS at 128583, 64197 sectors): logical drive",
                             "a new extended partition (container) at 80325, 112455 sectors"})
      QVERIFY2(plan.contains(QString::fromUtf8(line)), qPrintable(plan));
    // The one backup takes the next free name of the backup folder.
    QCOMPARE(told.size(), 2);
    bool backedUp = false;
    for (int n = 1; n < 10 && !backedUp; ++n)
      backedUp = told[0] == Q(BackupSavedText(
                                 dir_.filePath(QStringLiteral("state/tarnwell/backups/PARTINFO%1.BKP").arg(n)).toStdString()));
    QVERIFY2(backedUp, qPrintable(told[0]));
    QCOMPARE(told[1], QStringLiteral("3 partitions have been successfully recovered!\nDisk partitioning "
                                     "information will be re-scanned."));
    QTRY_VERIFY_WITH_TIMEOUT(Logged(App(), QStringLiteral("Disk partitioning has been be refreshed in TreeView.")),
                             20000);
    Idle();
    const QString table = Shell(QStringLiteral("sfdisk -d '%1' | grep start= | sed 's/^[^:]*//'").arg(image_));
    QCOMPARE(table, QStringLiteral(": start=          63, size=       80262, type=c\n"
                                   ": start=       80325, size=      112455, type=f\n"
                                   ": start=       80388, size=       48132, type=6\n"
                                   ": start=      128583, size=       64197, type=7\n"));
  }
};

QTEST_MAIN(RecoverDialogTest)
#include "RecoverDialogTest.moc"
