// The window on GUID disks made by sgdisk: Repair GPT beside Fix MBR (on for a GPT disk,
// off with the reason in its tooltip on an MBR disk), which mends a damaged primary table
// after showing its sectors and saving a backup, so that sgdisk -v finds no problem; and
// the GPT pages of the property dialog for the disk and for a partition.
#include <QAction>
#include <QDir>
#include <QFormLayout>
#include <QMenu>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QtTest>

#include "app/AppIds.h"
#include "app/KernelNodes.h"
#include "app/qt/GuiText.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "tests/gui/GuiHarness.h"

using namespace guitest;

namespace {

// Error output is appended to standard output, so a caller that searches the result also sees what
// a tool complained about. The exit code reaches only a caller that passes exitCode.
QString Shell(const QString &command, int *exitCode = nullptr) {
  QProcess shell;
  shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
  shell.waitForFinished(120000);
  if (exitCode) *exitCode = shell.exitCode();
  return QString::fromUtf8(shell.readAllStandardOutput()) + QString::fromUtf8(shell.readAllStandardError());
}

bool Have(const char *tool) { return !QStandardPaths::findExecutable(QString::fromUtf8(tool)).isEmpty(); }

// A page of the property sheet: tab title -> "label value" lines.
using Sheet = QMap<QString, QStringList>;

}  // namespace

// QtTest runs init() before and cleanup() after each test, so every test starts on freshly made
// disks with a damaged primary header, and a repair in one cannot help another.
class GptWindowTest : public QObject {
  Q_OBJECT

private:
  QTemporaryDir dir_;
  QString gpt_, mbr_;
  // Taken in init() while the table is still intact; the repair test compares the mended disk with
  // it.
  QString sound_;  // sgdisk -p of the disk before the damage
  std::unique_ptr<CGuiSession> session_;

  CMainWindow &Window() { return session_->Window(); }
  CApplication &App() { return session_->App(); }

  // The index follows the order in which init() hands the images over: 0 is the GPT disk, 1 the
  // MBR disk. On failure QTRY_VERIFY does a plain return, which a function with a result cannot
  // hold, hence the lambda around it; the failure is recorded, but Disk() itself runs on.
  QTreeWidgetItem *Disk(int index) {
    QTreeWidgetItem *root = Window().Tree()->topLevelItem(0);
    root->setExpanded(true);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(root->childCount() == 2 && App().Operations().IsIdle(), 20000); }();
    return root->child(index);
  }
  // Both conditions are needed: the list must show this very node, and no operation may still be
  // running. The short wait after that lets the event loop bring the enabling of the actions up to
  // date.
  void Select(QTreeWidgetItem *item) {
    CNode *node = CMainWindow::NodeOf(item);
    Window().Tree()->setCurrentItem(item);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(App().List().ShownNode() == node && App().Operations().IsIdle(), 20000); }();
    QTest::qWait(50);
  }
  QTreeWidgetItem *Expanded(QTreeWidgetItem *item) {
    item->setExpanded(true);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(item->childCount() > 0 && App().Operations().IsIdle(), 20000); }();
    return item;
  }
  // The property sheet of the current node, page by page.
  Sheet Properties() {
    Sheet sheet;
    // Armed before the trigger, because the sheet can run its own event loop and hold up the code
    // below until it closes. The handler turns down other modal widgets, so the watcher keeps
    // looking.
    ModalWatcher watch([&](QWidget *w) {
      if (w->objectName() != QStringLiteral("propertySheet")) return false;
      auto *tabs = w->findChild<QTabWidget *>();
      for (int t = 0; tabs && t < tabs->count(); ++t) {
        QStringList lines;
        for (QLineEdit *e : tabs->widget(t)->findChildren<QLineEdit *>()) {
          // The form is expected as the first item in the layout of the field's parent. A label
          // "Entry Number:" beside a field "2" becomes the line "Entry Number: 2"; a field without
          // a label gives a line that starts with a space.
          auto *form = qobject_cast<QFormLayout *>(e->parentWidget()->layout()->itemAt(0)->layout());
          QWidget *label = form ? form->labelForField(e) : nullptr;
          lines << (label ? label->property("text").toString() : QString()) + QLatin1Char(' ') + e->text();
        }
        sheet[tabs->tabText(t)] = lines;
      }
      w->close();
      return true;
    });
    Window().MenuAction(cmdProperties)->trigger();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(watch.Done(), 20000); }();
    return sheet;
  }
  QString Sgdisk(const QString &args) { return Shell(QStringLiteral("sgdisk %1 '%2'").arg(args, gpt_)); }

private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir_.isValid());
    for (const char *tool : {"sgdisk", "sfdisk", "mkfs.fat", "mkntfs"})
      if (!Have(tool)) QSKIP("sgdisk, sfdisk, mkfs.fat or mkntfs is missing");
    // Set before a session starts, so that backups land in the temporary directory, where the
    // repair test counts them.
    qputenv("XDG_STATE_HOME", dir_.path().toUtf8());
  }

  // The damage goes to byte 512 + 60 = 572: sector 1 begins at 512 and the disk GUID fills bytes
  // 56 to 71 of the header, so its fifth byte becomes 0xFF. With conv=notrunc dd leaves the rest
  // of the image in place instead of cutting it off.
  void init() {
    gpt_ = dir_.path() + QStringLiteral("/gpt.img");
    mbr_ = dir_.path() + QStringLiteral("/mbr.img");
    int rc = 0;
    const QString made = Shell(QStringLiteral("set -e; sh '%1/tests/fixtures/gpt-disk.sh' '%2' basic; "
                                              "sh '%1/tests/fixtures/mbr-disk.sh' '%3' aligned")
                                   .arg(QStringLiteral(TARNWELL_SOURCE_DIR), gpt_, mbr_),
                               &rc);
    QVERIFY2(rc == 0, qPrintable(made));
    sound_ = Sgdisk(QStringLiteral("-p"));
    // The primary header damaged: one byte of its disk GUID changed, so its CRC fails.
    Shell(QStringLiteral("printf '\\377' | dd of='%1' bs=1 seek=%2 conv=notrunc status=none").arg(gpt_).arg(512 + 60));
    // Makes sure the damage took effect; otherwise the repair test would start on a sound disk.
    QVERIFY(Sgdisk(QStringLiteral("-v")).contains(QStringLiteral("CRC")));
    QString error;
    session_ = guitest::StartOnDisks({gpt_, mbr_}, error);
    QVERIFY2(session_, qPrintable(error));
    Window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window()));
  }

  void cleanup() { session_.reset(); }

  void repairGptStandsBesideFixMbrAndIsOffOnAnMbrDisk() {
    QAction *repair = Window().MenuAction(cmdRepairGpt);
    QVERIFY(repair);
    QList<QAction *> tools;
    // An action can sit in a toolbar as well as in a menu, so only the associated objects that are
    // menus count.
    for (QObject *o : Window().MenuAction(cmdFixMbr)->associatedObjects())
      if (auto *menu = qobject_cast<QMenu *>(o)) tools = menu->actions();
    const qsizetype fix = tools.indexOf(Window().MenuAction(cmdFixMbr));
    // indexOf gives -1 when the action is not found, hence the check of fix. value() gives null
    // past the end of the list, so Fix MBR as the last entry fails the check without reading out
    // of range.
    QVERIFY(fix >= 0 && tools.value(fix + 1) == repair);

    Select(Disk(1));
    QTRY_VERIFY(!repair->isEnabled());
    QVERIFY2(repair->toolTip().contains(QStringLiteral("no GUID partition table")), qPrintable(repair->toolTip()));
    // Fix MBR stays on here, so it is the missing GUID table that turns the repair off and not the
    // selection of a disk.
    QVERIFY(Window().MenuAction(cmdFixMbr)->isEnabled());
    Select(Disk(0));
    QTRY_VERIFY(repair->isEnabled());
    QVERIFY(repair->toolTip().startsWith(QStringLiteral("Rewrite a damaged copy")));
    // Below the disk (a drive) it is off, as Fix MBR is.
    QTreeWidgetItem *drive = Expanded(Disk(0))->child(0);
    Select(drive);
    QTRY_VERIFY(!repair->isEnabled());
  }

  void repairGptFromTheWindowLeavesADiskSgdiskCallsSound() {
    Select(Disk(0));
    const Sheet damaged = Properties();
    QVERIFY2(damaged.contains(QStringLiteral("GPT")), qPrintable(damaged.keys().join(QLatin1Char(','))));
    // contains() on a string list compares whole lines, so label and value must both match
    // exactly.
    QVERIFY2(damaged[QStringLiteral("GPT")].contains(QStringLiteral("Primary State: Damaged: the header fails its CRC check")),
             qPrintable(damaged[QStringLiteral("GPT")].join(QLatin1Char('\n'))));
    QVERIFY(damaged[QStringLiteral("GPT")].contains(QStringLiteral("Table Read From: Copy header")));
    QVERIFY(damaged[QStringLiteral("GPT")].contains(QStringLiteral("Disk GUID: 11111111-2222-3333-4444-555555555555")));

    QStringList asked;
    // The handler returns false even after a click, which keeps the watcher running: one watcher
    // answers the question with Yes and then closes the message about the backup with OK.
    ModalWatcher answer([&](QWidget *w) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (!box) return false;
      asked << box->text();
      (box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok))->click();
      return false;
    });
    Window().MenuAction(cmdRepairGpt)->trigger();
    // The wait also ends on a log text with "Unable" in it, so a failed repair shows up in the
    // checks below at once and not after 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(Logged(App(), QStringLiteral("Disk partitioning has been be refreshed in TreeView.")) ||
                                 LogTexts(App()).join(QLatin1Char('\n')).contains(QStringLiteral("Unable")),
                             20000);
    // The plan's question, then where the backup went.
    QVERIFY2(asked.size() == 2, qPrintable(asked.join(QStringLiteral("\n----\n"))));
    // The plan before the question: the primary header and its array, nothing else.
    QVERIFY2(asked[0].contains(QStringLiteral("repaired from its copy")) &&
                 asked[0].contains(QStringLiteral("sector 1 (GPT header)")) &&
                 !asked[0].contains(QStringLiteral("(copy)")) && asked[0].contains(QStringLiteral("saved to [")),
             qPrintable(asked[0]));
    const QStringList log = LogTexts(App());
    QVERIFY2(log.filter(QStringLiteral("Successfully repaired the GUID partition table")).size() == 1,
             qPrintable(log.join(QLatin1Char('\n'))));
    // The one backup folder of both front ends.
    QCOMPARE(QDir(dir_.path() + QStringLiteral("/tarnwell/backups")).entryList({QStringLiteral("*.BKP")}).size(), 1);

    QVERIFY2(Sgdisk(QStringLiteral("-v")).contains(QStringLiteral("No problems found")), qPrintable(Sgdisk(QStringLiteral("-v"))));
    // A valid table alone would satisfy -v; the equal printout shows that the disk GUID and the
    // partitions are the old ones too.
    QCOMPARE(Sgdisk(QStringLiteral("-p")), sound_);

    // The disk's item is looked up again because the tree was refreshed after the repair.
    Select(Disk(0));
    const Sheet repaired = Properties();
    QVERIFY(repaired[QStringLiteral("GPT")].contains(QStringLiteral("Primary State: Sound")));
    QVERIFY(repaired[QStringLiteral("GPT")].contains(QStringLiteral("Copy State: Sound")));
    QVERIFY(repaired[QStringLiteral("GPT")].contains(QStringLiteral("Table Read From: Primary header")));

    // A second repair has nothing to do and writes nothing.
    asked.clear();
    // The hash covers the whole image, so a single changed byte anywhere would show.
    const QString sound = Shell(QStringLiteral("sha256sum '%1'").arg(gpt_));
    ModalWatcher inform([&](QWidget *w) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (!box) return false;
      asked << box->text();
      box->button(QMessageBox::Ok)->click();
      return true;
    });
    Window().MenuAction(cmdRepairGpt)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(inform.Done(), 20000);
    QVERIFY2(asked.value(0).contains(QStringLiteral("nothing to repair")), qPrintable(asked.join(QLatin1Char('\n'))));
    QCOMPARE(Shell(QStringLiteral("sha256sum '%1'").arg(gpt_)), sound);
  }

  // The primary header is damaged here as well, so the entry is shown while the table is read from
  // the copy.
  void aPartitionOfTheGptDiskShowsItsEntry() {
    QTreeWidgetItem *disk = Expanded(Disk(0));
    QTreeWidgetItem *ntfs = ChildWithIcon(disk, [](CNode *n) {
      auto *drive = dynamic_cast<CDriveNode *>(n);
      return drive && drive->KernelObject()->GetFileSystem() == fsNTFS;
    });
    QVERIFY(ntfs);
    Select(ntfs);
    const Sheet sheet = Properties();
    // value() gives an empty list when the page is missing, and the first check below then fails
    // with a message.
    const QStringList entry = sheet.value(QStringLiteral("GPT Entry"));
    // sgdisk reads the same entry independently. It prints the attributes as 16 digits without the
    // 0x of the dialog, so the two texts are checked separately.
    const QString sgdisk = Sgdisk(QStringLiteral("-i 2"));
    QVERIFY2(entry.contains(QStringLiteral("Entry Number: 2")), qPrintable(entry.join(QLatin1Char('\n'))));
    QVERIFY(entry.contains(QStringLiteral("Type GUID: EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")));
    QVERIFY(entry.contains(QStringLiteral("Unique GUID: AAAAAAAA-0000-4000-8000-000000000002")));
    QVERIFY(sgdisk.contains(QStringLiteral("AAAAAAAA-0000-4000-8000-000000000002")));
    QVERIFY(entry.contains(QStringLiteral("Name: Data")));
    QVERIFY(entry.contains(QStringLiteral("Attributes: 0x0000000000000000")));
    QVERIFY(sgdisk.contains(QStringLiteral("Attribute flags: 0000000000000000")));
  }
};

// The class with Q_OBJECT stands in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(GptWindowTest)
#include "GptWindowTest.moc"
