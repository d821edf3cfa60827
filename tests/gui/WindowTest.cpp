// The window on a disk file: the tree fills lazily through workers, the list shows a
// drive's entries (deleted ones in their display mode), commands follow the current
// node, and the dialogs a worker asks for run on the window's thread.
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolBar>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/KernelNodes.h"
#include "app/qt/BootSectorDialog.h"
#include "app/qt/DiskMapWidget.h"
#include "app/qt/ErrorDialog.h"
#include "app/qt/GuiText.h"
#include "app/qt/StatusPanes.h"
#include "kernel/core/CKNotifier.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "tests/gui/GuiHarness.h"

using namespace guitest;

// Each test drives a fresh session on one demo disk made in initTestCase. The helpers expand and
// select tree items as a user would and return only after the workers are idle, because tree and
// list are filled from other threads. Tests that change a disk work on a copy, so image_ stays the
// same for the others.
class WindowTest : public QObject {
  Q_OBJECT

private:
  // One sector of the demo disk (empty when it cannot be read).
  tBYTES ImageSector(qint64 number) {
    QFile disk(QString::fromStdString(image_));
    tBYTES out;
    // The sector number is turned into a byte offset, so sector 2048 is read from byte 1048576. A
    // failed open or seek returns the empty array.
    if (!disk.open(QIODevice::ReadOnly) || !disk.seek(number * 512)) return out;
    for (char c : disk.read(512)) out.PushBack(u8(c));
    return out;
  }

  QTemporaryDir dir_;
  std::string image_;
  std::unique_ptr<CGuiSession> session_;

  CMainWindow &Window() { return session_->Window(); }
  CApplication &App() { return session_->App(); }
  QTreeWidgetItem *RootItem() { return Window().Tree()->topLevelItem(0); }

  // Expands an item through the window and waits for its children.
  QTreeWidgetItem *Expanded(QTreeWidgetItem *item) {
    item->setExpanded(true);
    // The macro returns from the enclosing function without a value on a timeout. The lambda
    // confines that return, so this helper can still hand back the item and calls can be nested.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(item->childCount() > 0 && App().Operations().IsIdle(), 20000); }();
    return item;
  }
  // Selects an item as the user would and waits until the list shows its contents.
  void Select(QTreeWidgetItem *item) {
    // The node is noted before the selection changes, and the wait compares the list against it.
    // An idle worker alone would not prove that the list has switched to this node.
    CNode *node = CMainWindow::NodeOf(item);
    Window().Tree()->setCurrentItem(item);
    [&] {
      QTRY_VERIFY_WITH_TIMEOUT(App().List().ShownNode() == node && App().Operations().IsIdle(), 20000);
    }();
    // Delivers what the worker has already queued for the window's thread, so the caller sees the
    // widgets up to date.
    QCoreApplication::processEvents();
  }
  QTreeWidgetItem *Device() { return Expanded(RootItem())->child(0); }
  // Finds a drive by the file system its kernel object reports, so the tests depend neither on the
  // order of the partitions nor on their captions. Tests that could meet a missing drive check the
  // result for null.
  QTreeWidgetItem *DriveWithSystem(QTreeWidgetItem *under, u8 fs) {
    return ChildWithIcon(under, [fs](CNode *n) {
      auto *drive = dynamic_cast<CDriveNode *>(n);
      return drive && drive->KernelObject()->GetFileSystem() == fs;
    });
  }
  QTreeWidgetItem *Extended(QTreeWidgetItem *device) {
    return ChildWithIcon(device, [](CNode *n) {
      auto *part = dynamic_cast<CPartNode *>(n);
      return part && part->IsExtended();
    });
  }
  QStringList ListNames() { return Texts(Window().List()); }
  // Looks in the menu first and in the toolbar second, as some commands have an action in just one
  // of them. An id found in neither counts as disabled.
  bool Enabled(u32 id) {
    QAction *a = Window().MenuAction(id) ? Window().MenuAction(id) : Window().ToolAction(id);
    return a && a->isEnabled();
  }
  // The enabling applied last by a worker reaches the actions through the event loop.
  void Settle() {
    QTRY_VERIFY_WITH_TIMEOUT(App().Operations().IsIdle(), 20000);
    QTest::qWait(50);
  }

private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir_.isValid());
    QString error;
    image_ = MakeDemoDisk(dir_.path(), error);
    // A skip here leaves out all tests of the class, so a machine without the tools for the demo
    // disk reports no failures.
    if (image_.empty()) QSKIP(qPrintable(QStringLiteral("the demo disk could not be made: ") + error));
  }

  void init() {
    QString error;
    session_ = guitest::StartOnDisks({QString::fromStdString(image_)}, error);
    QVERIFY2(session_, qPrintable(error));
    Window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window()));
  }

  void cleanup() { session_.reset(); }

  void startsOnTheDiskFileWithSplashAndCaption() {
    QCOMPARE(Window().windowTitle(), QStringLiteral("Tarnwell"));
    QVERIFY(Window().SplashShown());
    QCOMPARE(Texts(Window().Tree()), QStringList{QStringLiteral("Local System Devices")});
    // The root's contents: the one disk file, as the machine's only hard disk.
    QTRY_COMPARE(Window().List()->topLevelItemCount(), 1);
    QCOMPARE(Window().List()->headerItem()->text(0), QStringLiteral("Name"));
    // The root has the columns of a device list. Selecting a drive changes them, as the FAT test
    // sees when its column 1 reads Size.
    QCOMPARE(Window().List()->headerItem()->text(7), QStringLiteral("Bytes/Sector"));
    QTRY_VERIFY(Logged(App(), QStringLiteral("Tarnwell 0.1.0")));
    QCOMPARE(Window().LogPane()->headerItem()->text(1), QStringLiteral("Date/Time"));
    QCOMPARE(Window().ProgressPane()->Text(), QStringLiteral("1 object(s)"));
  }

  void expandingTheDeviceListsItsPartitionsThroughAWorker() {
    QTreeWidgetItem *device = Device();
    // A device that was never expanded has no children, which shows that the partitions are read
    // on demand and not at the start.
    QVERIFY(device->childCount() == 0);
    Expanded(device);
    QTreeWidgetItem *fat = DriveWithSystem(device, fsFAT32);
    QTreeWidgetItem *extended = Extended(device);
    QVERIFY2(fat, qPrintable(ChildTexts(device).join(QStringLiteral(", "))));
    QVERIFY(extended);
    // The logical drives appear under the extended partition once it is expanded.
    Expanded(extended);
    QVERIFY(DriveWithSystem(extended, fsFAT16));
    QVERIFY(DriveWithSystem(extended, fsNTFS));
  }

  void fatDriveShowsItsEntriesAndDeletedOnesInTheirMode() {
    QTreeWidgetItem *device = Expanded(Device());
    QTreeWidgetItem *fat = DriveWithSystem(device, fsFAT32);
    Select(fat);
    QCOMPARE(Window().List()->headerItem()->text(1), QStringLiteral("Size"));
    QTRY_VERIFY(ListNames().contains(QStringLiteral("README.TXT")));
    QVERIFY(ListNames().contains(QStringLiteral("docs")));

    // The docs folder holds the file mdel deleted: shown among all entries, alone among
    // the deleted ones, and missing among the existing ones.
    QTreeWidgetItem *docs = ChildStartingWith(Expanded(fat), QStringLiteral("docs"));
    QVERIFY(docs);
    Select(docs);
    // Reads the rows of the list's model and not the widget. Each row names its node by pointer
    // and serial number, and Resolve can yield null for it, so such rows are passed over.
    auto deletedRows = [&] {
      QStringList names;
      for (const sListRow &row : App().List().Rows())
        if (CNode *n = CNode::Resolve(row.node, row.serial); n && n->IsDeleted()) names << Q(row.texts[0]);
      return names;
    };
    QTRY_VERIFY(!deletedRows().isEmpty());
    // Deleting a file on FAT overwrites the first byte of its short name, so only the rest of the
    // name can be compared.
    QVERIFY(deletedRows().first().endsWith(QStringLiteral("EPORT.TXT"), Qt::CaseInsensitive));

    Window().MenuAction(cmdShowDeleted)->trigger();
    Settle();
    QTRY_VERIFY(docs->text(0).endsWith(QStringLiteral(" [D]")));
    // In this mode the shown names and the deleted rows must be the same list, so an existing file
    // left in the view would fail the comparison.
    QTRY_COMPARE(ListNames(), deletedRows());
    QVERIFY(Window().MenuAction(cmdShowDeleted)->isChecked());

    Window().MenuAction(cmdShowExisting)->trigger();
    Settle();
    QTRY_VERIFY(docs->text(0).endsWith(QStringLiteral(" [E]")));
    QTRY_VERIFY(deletedRows().isEmpty());
  }

  void columnHeadersSortTheListAscendingThenDescending() {
    QTreeWidgetItem *device = Expanded(Device());
    Select(DriveWithSystem(device, fsFAT32));
    // Waits for enough rows to make sorting visible. A list of one row would pass any check of
    // order.
    QTRY_VERIFY(ListNames().size() >= 4);
    QHeaderView *header = Window().List()->header();
    auto sizes = [&] {
      QList<qulonglong> out;
      for (const sListRow &row : App().List().Rows())
        if (CNode *n = CNode::Resolve(row.node, row.serial)) out << n->SizeInBytes();
      return out;
    };
    // Emitting the header's signal stands for a click on the column, without working out a
    // position in the header.
    emit header->sectionClicked(ecSize);
    QTRY_VERIFY(header->sortIndicatorSection() == ecSize && header->sortIndicatorOrder() == Qt::AscendingOrder);
    QList<qulonglong> ascending = sizes();
    QVERIFY(std::is_sorted(ascending.begin(), ascending.end()));
    emit header->sectionClicked(ecSize);
    QTRY_VERIFY(header->sortIndicatorOrder() == Qt::DescendingOrder);
    QList<qulonglong> descending = sizes();
    // Walking the list backwards turns the descending check into an ascending one. Equal
    // neighbours pass here and above.
    QVERIFY(std::is_sorted(descending.rbegin(), descending.rend()));
    // Rules out a list whose sizes are all equal, which would count as sorted in both directions
    // and prove nothing.
    QVERIFY(descending.first() > descending.last());
    // The sizes come from the model, so this checks that the widget shows as many rows.
    QTRY_COMPARE(ListNames().size(), ascending.size());
  }

  void toolbarCarriesTheCommandsWithTheirTooltips() {
    QStringList texts, tips;
    // Separators are written as a dash in the texts and left out of the tips, so one comparison
    // covers both the grouping and the order of the buttons.
    for (QAction *a : Window().ToolBar()->actions()) {
      texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
      if (!a->isSeparator()) tips << a->toolTip();
    }
    QCOMPARE(texts, (QStringList{"QuickScan", "SuperScan", "Stop", "Recover", "-", "Image", "-", "Info", "-", "About"}));
    QCOMPARE(tips, (QStringList{"Basic Scan (Quick)", "Advanced SuperScan (Slow)", "Cancel command in progress",
                                "Recover selected partition", "Create Raw Disk Image", "Properties", "About"}));
    QString version;
    ModalWatcher about([&](QWidget *w) {
      if (w->objectName() != QStringLiteral("aboutBox")) return false;
      auto *label = w->findChild<QLabel *>(QStringLiteral("aboutText"));
      // A missing label leaves the version empty, and the check after the dialog has closed then
      // fails without a null pointer being used here.
      version = label ? label->text() : QString();
      w->close();
      return true;
    });
    Window().ToolAction(cmdAbout)->trigger();
    QTRY_VERIFY(about.Done());
    QVERIFY(version.contains(QStringLiteral("Version 0.1.0")));
  }

  // The bar over the list draws the selected disk as sfdisk lists it, and a click on a
  // partition selects its node.
  void diskMapDrawsTheLayoutAndSelectsTheClickedPartition() {
    QTreeWidgetItem *device = Expanded(Device());
    // The extended partition is expanded as well, so its logical drives are known before the map
    // is compared with the full list from sfdisk.
    Expanded(Extended(device));
    Select(device);
    auto *map = Window().findChild<CDiskMapWidget *>(QStringLiteral("diskmap"));
    QVERIFY(map);
    QTRY_VERIFY(!map->Map().Empty() && map->isVisible());
    QProcess sfdisk;
    sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("-J"), QString::fromStdString(image_)});
    QVERIFY(sfdisk.waitForFinished(20000));
    const QJsonArray parts =
        QJsonDocument::fromJson(sfdisk.readAllStandardOutput())["partitiontable"]["partitions"].toArray();
    // Keeps the loop below from passing on nothing: if sfdisk gave no usable JSON, the array would
    // be empty and no partition would be compared.
    QVERIFY(parts.size() >= 3);
    const sDiskMap &m = map->Map();
    for (const QJsonValue &p : parts) {
      const u64 start = u64(p["start"].toDouble()), size = u64(p["size"].toDouble());
      // A partition counts as drawn only if start and size both match exactly. Segments of the
      // found kind are left out, so a drive from a scan cannot take the place of a table entry.
      const bool drawn = std::any_of(m.segments.begin(), m.segments.end(), [&](const sMapSegment &s) {
        return s.start == start && s.sectors == size && s.kind != eMapKind::found;
      });
      QVERIFY2(drawn, qPrintable(QStringLiteral("no segment for %1+%2").arg(start).arg(size)));
    }
    // A click on the NTFS logical drive selects that drive in the tree.
    const std::vector<sMapBox> boxes = map->Boxes();
    // A box holds the index of its segment and not the segment itself, so the file system and the
    // node are looked up through the segment list.
    auto ntfs = std::find_if(boxes.begin(), boxes.end(),
                             [&](const sMapBox &b) { return m.segments[b.segment].fileSystem == fsNTFS; });
    QVERIFY(ntfs != boxes.end());
    CNode *expected = m.segments[ntfs->segment].node.Resolve();
    QVERIFY(expected && expected->Kind() == nkDrive);
    // The click goes to the middle of the box, shifted by 4 pixels. A box at 100 with a width of
    // 50 is clicked at 4 + 100 + 25 = 129.
    QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(4 + ntfs->x + ntfs->width / 2, 10));
    QTRY_VERIFY(CMainWindow::NodeOf(Window().Tree()->currentItem()) == expected);
  }

  void quickScanFindsALostLogicalPartitionAndTheTreeShowsIt() {
    // sfdisk drops the FAT16 logical partition from a copy of the demo disk.
    QString lost = dir_.path() + QStringLiteral("/lost.img");
    // QFile::copy does not overwrite, so a file left at that path would make the copy fail.
    QFile::remove(lost);
    QVERIFY(QFile::copy(QString::fromStdString(image_), lost));
    // On a disk with an MBR the numbers from 5 on belong to logical partitions, so 5 is the first
    // of them.
    QCOMPARE(QProcess::execute(QStringLiteral("sfdisk"), {QStringLiteral("-q"), QStringLiteral("--delete"), lost,
                                                          QStringLiteral("5")}),
             0);
    // The session from init runs on the intact disk. It is ended explicitly first, since a plain
    // assignment would build the new session while the old one still exists.
    session_.reset();
    session_ = std::make_unique<CGuiSession>();
    sGuiOptions options;
    options.disks = {lost.toStdString()};
    QString error;
    QVERIFY2(session_->Start(options, error), qPrintable(error));
    Window().show();

    QTreeWidgetItem *device = Expanded(Device());
    Select(device);
    Settle();
    QVERIFY(Enabled(cmdQuickScan));
    Window().ToolAction(cmdQuickScan)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(App().Operations().IsIdle(), 60000);
    auto detected = [&] {
      const QStringList texts = LogTexts(App());
      return std::any_of(texts.begin(), texts.end(), [](const QString &t) {
        return t.startsWith(QStringLiteral("Detected Partition [")) && t.contains(QStringLiteral("FAT16"));
      });
    };
    QTRY_VERIFY(detected());
    // The found drive hangs below the free area it was found in, and lists its files.
    std::function<QTreeWidgetItem *(QTreeWidgetItem *)> found = [&](QTreeWidgetItem *item) -> QTreeWidgetItem * {
      for (int i = 0; item && i < item->childCount(); ++i) {
        if (dynamic_cast<CFoundDriveNode *>(CMainWindow::NodeOf(item->child(i)))) return item->child(i);
        if (QTreeWidgetItem *below = found(item->child(i))) return below;
      }
      return nullptr;
    };
    QTreeWidgetItem *drive = found(device);
    QVERIFY(drive);
    // The disk map draws the found drive on its own row.
    Select(device);
    auto *map = Window().findChild<CDiskMapWidget *>(QStringLiteral("diskmap"));
    QTRY_VERIFY(std::any_of(map->Map().segments.begin(), map->Map().segments.end(),
                            [](const sMapSegment &s) { return s.kind == eMapKind::found && s.fileSystem == fsFAT16; }));
    Select(drive);
    QTRY_VERIFY(ListNames().contains(QStringLiteral("numbers.txt")));
    Settle();
    QVERIFY(Enabled(cmdRecover));
    // A negative percentage means that no progress is shown, which must be so again once the scan
    // is over.
    QVERIFY(Window().ProgressPane()->Percent() < 0);
    QVERIFY(!Enabled(cmdStop));
  }

  void bootSectorDialogPresetsAndAnswersTheChosenAction() {
    auto sector = [&](qint64 number) { return ImageSector(number); };
    // FAT32 at sector 2048 keeps a copy 6 sectors on; FAT16 (the logical at 86016) none.
    tBYTES primary = sector(2048), copy = sector(2054), fat16 = sector(86016), wiped;
    for (int i = 0; i < 512; ++i) wiped.PushBack(0);
    // Each case gives the two sectors read from the disk, the proposed one, the action to be
    // preselected and whether using the copy is on offer. A wiped primary with a good copy, for
    // instance, must preset baUseCopy.
    struct Case {
      const char *what;
      tBYTES primary, copy, proposed;
      eBootAction preset;
      bool copyOffered;
    } cases[] = {
        {"intact FAT32", primary, copy, primary, baDoNotFix, true},
        {"FAT32 with a wiped primary", wiped, copy, primary, baUseCopy, true},
        {"FAT16 without a copy", fat16, fat16, fat16, baDoNotFix, false},
    };
    for (Case &c : cases) {
      sBootSectorDialog state = AnalyseBootSectors(c.primary, c.copy, c.proposed);
      QCOMPARE(state.preset, c.preset);
      CBootSectorDialog dialog(state, &Window());
      QVERIFY2(dialog.ActionButton(c.preset)->isChecked(), c.what);
      // The dialog is not on screen yet, so isVisible would be false for any button. isHidden
      // tells the state of the button itself.
      QCOMPARE(!dialog.ActionButton(baUseCopy)->isHidden(), c.copyOffered);
      dialog.ActionButton(baUseTemplate)->setChecked(true);
      QCOMPARE(dialog.RecoverButton()->text(), QStringLiteral("&Recover"));
      // exec blocks until the dialog closes, so the click is queued beforehand and runs inside the
      // dialog's own event loop.
      QTimer::singleShot(0, dialog.RecoverButton(), &QPushButton::click);
      QCOMPARE(dialog.exec(), int(QDialog::Accepted));
      QCOMPARE(state.action, baUseTemplate);
    }
  }

  void bootSectorDialogMarksAndWritesBackEditedFields() {
    auto sector = [&](qint64 number) { return ImageSector(number); };
    tBYTES primary = sector(2048), copy = sector(2054), fat16 = sector(86016);
    tBYTES unsigned_ = primary;
    // A boot sector ends with the bytes 55 AA at offsets 510 and 511. Clearing the first leaves 00
    // AA, which the field shows as 0 AA and marks with a question mark, while the copy stays
    // unmarked.
    unsigned_.Set(510, 0);
    sBootSectorDialog state = AnalyseBootSectors(unsigned_, copy, primary);
    {
      CBootSectorDialog dialog(state, &Window());
      QCOMPARE(dialog.MarkOf(bcPrimary, bfSignature)->text(), QStringLiteral("?"));
      QCOMPARE(dialog.MarkOf(bcCopy, bfSignature)->text(), QString());
      QCOMPARE(dialog.Field(bcPrimary, bfSignature)->text(), QStringLiteral("0 AA"));
      QVERIFY(dialog.ActionButton(baUseCopy)->isChecked());
      // The name has exactly eight characters, the length of the OEM name field, so the comparison
      // below covers all of it.
      dialog.Field(bcCopy, bfOemName)->setText(QStringLiteral("MSWIN4.1"));
      QCOMPARE(dialog.RecoverButton()->text(), QStringLiteral("&Recover"));
      QTimer::singleShot(0, dialog.RecoverButton(), &QPushButton::click);
      QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    }
    // The dialog has been destroyed by now, so this reads what it left in the state. Editing the
    // copy must not have changed the preselected action.
    QCOMPARE(state.action, baUseCopy);
    // The OEM name lies behind the three-byte jump at the start of the sector, so bytes 3 to 10 of
    // the copy must hold the edited text.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&state.copy.At(3)), 8), QByteArray("MSWIN4.1"));
    // FAT16 keeps no copy: its column, buttons and action are hidden.
    sBootSectorDialog single = AnalyseBootSectors(fat16, fat16, fat16);
    CBootSectorDialog dialog(single, &Window());
    // Shown without exec, so the test goes on and can query the widgets while the dialog is open.
    dialog.show();
    QVERIFY(dialog.Field(bcCopy, bfOemName)->isHidden());
    QVERIFY(dialog.SaveButton(bcCopy)->isHidden());
    QVERIFY(!dialog.SaveButton(bcPrimary)->isHidden());
    QCOMPARE(dialog.ActionButton(baUsePrimary)->text(), QStringLiteral("Use the manually updated Primary Boot Sector (PBS)"));
    dialog.reject();
  }

  void ntfsDriveShowsItsEntries() {
    QTreeWidgetItem *extended = Expanded(Extended(Expanded(Device())));
    QTreeWidgetItem *ntfs = DriveWithSystem(extended, fsNTFS);
    QVERIFY(ntfs);
    Select(ntfs);
    QTRY_VERIFY(ListNames().contains(QStringLiteral("readme.txt")));
  }

  void commandsFollowTheCurrentNode() {
    struct Expect {
      u32 id;
      bool on;
    };
    // Settles first, because the enabling follows a selection with a delay. A failure names the
    // stage and the command id, since the line is the same for all tables.
    auto check = [&](const char *what, std::initializer_list<Expect> table) {
      Settle();
      for (const Expect &e : table)
        QVERIFY2(Enabled(e.id) == e.on, qPrintable(QStringLiteral("%1: command %2").arg(what).arg(e.id)));
    };
    // Root, as after start.
    check("root", {{cmdQuickScan, true}, {cmdSuperScan, true}, {cmdRecover, false}, {cmdProperties, false},
                   {cmdCreateImage, false}, {cmdRefresh, true}, {cmdAbout, true}, {cmdStop, false}});
    QTreeWidgetItem *device = Device();
    Select(device);
    // Refresh is enabled at the root and disabled here, while the commands for a whole disk, such
    // as the image and the MBR fix, become available.
    check("device", {{cmdQuickScan, true}, {cmdProperties, true}, {cmdCreateImage, true}, {cmdRecover, false},
                     {cmdFixMbr, true}, {cmdRefresh, false}, {cmdFixBootSector, false}});
    Expanded(device);
    Select(DriveWithSystem(device, fsFAT32));
    check("drive", {{cmdQuickScan, false}, {cmdSuperScan, false}, {cmdFixBootSector, true}, {cmdProperties, true},
                    {cmdRecover, false}, {cmdDeleteInvalidPartition, true}});
    QVERIFY(Window().MenuAction(cmdShowAll)->isChecked());

    // A file selected in the list while the list has the focus becomes current.
    QTRY_VERIFY(ListNames().contains(QStringLiteral("README.TXT")));
    // The row only becomes the current node while the list has the focus, so the focus has to
    // arrive before the selection is made.
    Window().List()->setFocus();
    QTRY_VERIFY(Window().List()->hasFocus());
    QList<QTreeWidgetItem *> rows = Window().List()->findItems(QStringLiteral("README.TXT"), Qt::MatchExactly);
    QVERIFY(!rows.isEmpty());
    Window().List()->setCurrentItem(rows.first());
    check("file", {{cmdProperties, true}, {cmdRecover, false}, {cmdCreateImage, false}, {cmdQuickScan, false}});
    QTRY_VERIFY(Window().ActivityPane()->Text().startsWith(QStringLiteral("File: README.TXT")));
  }

  void contextMenuItemsStayClickableWhileTheMenuGreysThem() {
    QTreeWidgetItem *device = Expanded(Device());
    Select(DriveWithSystem(device, fsFAT32));
    Settle();
    // This establishes the contrast the test is about: the main menu has the command disabled for
    // a FAT32 drive, yet the context menu below must offer it enabled.
    QVERIFY(!Enabled(cmdSuperScan));
    // The caller owns the menu that is built, so the unique pointer deletes it at the end of the
    // test.
    std::unique_ptr<QMenu> menu(Window().BuildContextMenu(false));
    QStringList captions;
    QAction *superScan = nullptr;
    for (QAction *a : menu->actions()) {
      captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
      if (a->text() == QStringLiteral("SuperScan...")) superScan = a;
    }
    QCOMPARE(captions, (QStringList{"SuperScan...", "-", "Fix Boot Sector...", "-", "Create Raw Disk Image", "-",
                                    "Properties", "Copy To...", "-", "Help"}));
    QVERIFY(superScan && superScan->isEnabled());
    int before = App().Log().Entries().size();
    // Closes whatever modal window appears, as a dialog left open would block the trigger below.
    ModalWatcher closeAnyDialog([](QWidget *w) { return w->close(); });
    superScan->trigger();
    // The command's own handler ran: it reports, or asks in a dialog.
    QTRY_VERIFY(int(App().Log().Entries().size()) > before || closeAnyDialog.Done());

    std::unique_ptr<QMenu> logMenu(Window().BuildContextMenu(true));
    QCOMPARE(logMenu->actions().first()->text(), QStringLiteral("Save Log"));
  }

  void propertyPageOfADrive() {
    QTreeWidgetItem *device = Expanded(Device());
    QTreeWidgetItem *fat = DriveWithSystem(device, fsFAT32);
    Select(fat);
    Settle();
    QString title, tab;
    QStringList values;
    ModalWatcher sheet([&](QWidget *w) {
      if (w->objectName() != QStringLiteral("propertySheet")) return false;
      title = w->windowTitle();
      auto *tabs = w->findChild<QTabWidget *>();
      tab = tabs ? tabs->tabText(0) : QString();
      // A writable field adds the word EDITABLE in place of its text, so one search through the
      // values shows whether the whole page is read-only.
      for (QLineEdit *e : w->findChildren<QLineEdit *>()) values << (e->isReadOnly() ? e->text() : QStringLiteral("EDITABLE"));
      w->close();
      return true;
    });
    Window().MenuAction(cmdProperties)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(sheet.Done(), 20000);
    QCOMPARE(title, fat->text(0) + QStringLiteral(" Properties"));
    QCOMPARE(tab, QStringLiteral("General"));
    QVERIFY2(values.contains(QStringLiteral("FAT32")), qPrintable(values.join(QStringLiteral(" | "))));
    QVERIFY(values.contains(QStringLiteral("Ready")));
    QVERIFY(!values.contains(QStringLiteral("EDITABLE")));

    // A device's page: its geometry as the list shows it.
    QTreeWidgetItem *disk = Device();
    Select(disk);
    Settle();
    // Empties the values of the drive's page, which could otherwise satisfy the checks on the
    // device's page.
    values.clear();
    ModalWatcher deviceSheet([&](QWidget *w) {
      if (w->objectName() != QStringLiteral("propertySheet")) return false;
      title = w->windowTitle();
      for (QLineEdit *e : w->findChildren<QLineEdit *>()) values << e->text();
      w->close();
      return true;
    });
    Window().ToolAction(cmdProperties)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(deviceSheet.Done(), 20000);
    QCOMPARE(title, disk->text(0) + QStringLiteral(" Properties"));
    QVERIFY2(values.contains(QStringLiteral("255")) && values.contains(QStringLiteral("63")) &&
                 values.contains(QStringLiteral("512")),
             qPrintable(values.join(QStringLiteral(" | "))));
  }

  void errorDialogOffersOnlyThePermittedButtonsAndNoOtherWayOut() {
    // 99 stands for no answer yet, and the wait below ends when it changes. It is atomic because
    // the worker writes it while the window's thread reads it.
    std::atomic<u32> answer{99};
    CKString text = CKString::FromUtf8("Error (23) reading sector 77 on Hard Disk 0.");
    bool offeredRight = false, stayedOpen = false, ownedAndCaptioned = false;
    ModalWatcher dialog([&](QWidget *w) {
      auto *error = qobject_cast<CErrorDialog *>(w);
      if (!error) return false;
      ownedAndCaptioned = error->parentWidget() == &Window() && error->windowTitle() == QStringLiteral("Tarnwell Error");
      // The mask passed to AskOnError holds only Abort and Ignore, so the other three buttons must
      // be hidden and the title bar must have no close button.
      offeredRight = !error->Button(kAnswerAbort)->isHidden() && error->Button(kAnswerRetry)->isHidden() &&
                     !error->Button(kAnswerIgnore)->isHidden() && error->Button(kAnswerIgnoreAll)->isHidden() &&
                     error->Button(0)->isHidden() && !(error->windowFlags() & Qt::WindowCloseButtonHint);
      // Escape and close are the usual ways out of a dialog. Both must leave it open, and only the
      // permitted button clicked afterwards ends it.
      QTest::keyClick(error, Qt::Key_Escape);
      error->close();
      stayedOpen = error->isVisible();
      error->Button(kAnswerIgnore)->click();
      return true;
    });
    // The kernel asks on its worker thread; the worker waits for the answer.
    std::thread worker([&] { answer = App().EventSink().AskOnError(1, text, kAnswerAbort | kAnswerIgnore); });
    QTRY_VERIFY_WITH_TIMEOUT(answer != 99, 20000);
    worker.join();
    QVERIFY(dialog.Done());
    QVERIFY(ownedAndCaptioned);
    QVERIFY(offeredRight);
    QVERIFY(stayedOpen);
    // The worker must receive the button that was clicked, and the error text must also end up in
    // the log.
    QCOMPARE(u32(answer), kAnswerIgnore);
    QTRY_VERIFY(Logged(App(), Q(FromK(text))));
  }

  void refreshAsksFirstAndRebuildsTheTreeOnYes() {
    Settle();
    QString question;
    ModalWatcher no([&](QWidget *w) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (!box) return false;
      question = box->windowTitle() + QLatin1Char('|') + box->text();
      box->button(QMessageBox::No)->click();
      return true;
    });
    Window().MenuAction(cmdRefresh)->trigger();
    QTRY_VERIFY(no.Done());
    QVERIFY(question.startsWith(QStringLiteral("Warning|Refresh command will re-scans attached devices.")));
    // The log text is matched with the exact wording the program writes. Its absence here shows
    // that No left the tree alone, so the entry found later must come from the second run.
    QVERIFY(!Logged(App(), QStringLiteral("Disk partitioning has been be refreshed in TreeView.")));

    ModalWatcher yes([&](QWidget *w) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (!box) return false;
      box->button(QMessageBox::Yes)->click();
      return true;
    });
    Window().MenuAction(cmdRefresh)->trigger();
    QTRY_VERIFY(yes.Done());
    QTRY_VERIFY_WITH_TIMEOUT(Logged(App(), QStringLiteral("Disk partitioning has been be refreshed in TreeView.")),
                             20000);
    // The rebuilt root must hold the one disk again, neither doubled nor missing.
    QTRY_COMPARE(RootItem()->childCount(), 1);
  }

  void stopEndsALongOperationAndTheStatusBarShowsItsProgress() {
    Settle();
    COperations &ops = App().Operations();
    std::atomic<bool> running{false}, ended{false};
    // The worker captures local variables by reference, so the test waits for ended before it
    // leaves this scope.
    QVERIFY(ops.StartWorker([&] {
      COperationScope scope(ops, true);
      if (!scope.Taken()) return;
      // While this object exists the views are disabled, which the checks on the tree and on
      // closing the window rely on.
      CViewsDisabled views(ops);
      App().EventSink().OperationStarted(opDeviceScan);
      running = true;
      for (u32 step = 0; !App().EventSink().IsStopRequested(); ++step) {
        // The value climbs by 7 with each step and starts over below 990: step 141 gives 987 and
        // step 142 gives 4. The progress therefore keeps moving for as long as the test needs.
        App().EventSink().SetProgress((step * 7) % 990, 0);
        // The second argument is the remaining time in seconds, so 300 must appear as 5:00 in the
        // status bar.
        App().EventSink().SetTimes(step / 10, 300, CKString::FromUtf8("Scanning"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      App().EventSink().OperationEnded();
      ended = true;
    }));
    QTRY_VERIFY(running);
    QTRY_VERIFY(Enabled(cmdStop));
    QTRY_VERIFY(!Window().Tree()->isEnabled());
    QTRY_VERIFY(Window().ProgressPane()->Percent() > 10);
    QTRY_VERIFY(Window().ActivityPane()->TimesText().contains(QStringLiteral("Remaining 5:00")));
    QVERIFY(Window().ActivityPane()->Frame() > 0);
    // The disabled tree still offers the current node's menu, through the window.
    QWidget *viewport = Window().Tree()->viewport();
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(20, 20), viewport->mapToGlobal(QPoint(20, 20)));
    // The event is sent straight to the viewport, with the tree disabled at this point, and the
    // menu must still come up.
    QApplication::sendEvent(viewport, &request);
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QCOMPARE(popup->actions().last()->text(), QStringLiteral("Help"));
    // The popup is closed first, so that it cannot take the close request or the click on Stop
    // that follow.
    popup->close();
    // Closing is refused while the views are disabled.
    Window().close();
    QVERIFY(Window().isVisible());

    // Fetches the button the toolbar made for the action, so Stop is pressed with a real mouse
    // click and not by triggering the action.
    QWidget *stop = Window().ToolBar()->widgetForAction(Window().ToolAction(cmdStop));
    QVERIFY(stop);
    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    Settle();
    QVERIFY(Logged(App(), QStringLiteral("Stopped.")));
    QTRY_VERIFY(!Enabled(cmdStop));
    QTRY_VERIFY(Window().Tree()->isEnabled());
    // After the end the status bar must be back at rest: the text reads Ready, the animation is at
    // frame 0 and the times are gone.
    QCOMPARE(Window().ProgressPane()->Text(), QStringLiteral("Ready"));
    QCOMPARE(Window().ActivityPane()->Frame(), 0);
    QVERIFY(Window().ActivityPane()->TimesText().isEmpty());
  }

  void closingDuringARunningOperationStopsItFirst() {
    Settle();
    COperations &ops = App().Operations();
    std::atomic<bool> running{false}, ended{false};
    ops.StartWorker([&] {
      COperationScope scope(ops, true);
      if (!scope.Taken()) return;
      // Like the multi-item Recover: the views stay enabled.
      ops.SetListOperation(true);
      running = true;
      while (!App().EventSink().IsStopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ops.SetListOperation(false);
      ended = true;
    });
    // Closing must meet an operation that is really under way, so the test waits until the worker
    // has reached its loop.
    QTRY_VERIFY(running);
    QVERIFY(Window().close());
    // Checked without a retry: by the time close returns, the worker must have seen the stop
    // request and left its loop.
    QVERIFY(ended);
    QVERIFY(!Window().isVisible());
    QVERIFY(ops.IsIdle());
  }

  void tabSwitchesTheFocusBetweenListAndTree() {
    Window().activateWindow();
    // A widget receives the keyboard focus only in an active window, so the activation must be
    // complete before setFocus.
    QVERIFY(QTest::qWaitForWindowActive(&Window()));
    Window().Tree()->setFocus();
    QTRY_VERIFY(Window().Tree()->hasFocus());
    // Starting from the tree, three presses of Tab must lead to the list, back to the tree and to
    // the list again. The casts give the elements one common type for the loop.
    for (QWidget *expected : {static_cast<QWidget *>(Window().List()), static_cast<QWidget *>(Window().Tree()),
                              static_cast<QWidget *>(Window().List())}) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QTRY_COMPARE(QApplication::focusWidget(), expected);
    }
  }

  void helpOpensTheManualAndReportTheBugTheAddressOfTheSetting() {
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("manual"));
    QFile page(folder.path() + QStringLiteral("/manual/index.html"));
    // Opening for writing creates an empty page, which is enough, as the test only compares the
    // path that was to be opened.
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.close();
    session_->Desktop().SetProgramFolder(folder.path().toStdString());
    Window().MenuAction(cmdHelp)->trigger();
    QVERIFY(!session_->Desktop().Opened().empty());
    QCOMPARE(QString::fromStdString(session_->Desktop().Opened().back()), page.fileName());

    QSettings settings(QStringLiteral("Tarnwell"), QStringLiteral("Tarnwell"));
    settings.setValue(QStringLiteral("ProblemReportAddress"), QStringLiteral("https://example.org/tarnwell/issues"));
    // Writes the setting out at once, so that the command finds it when it reads the settings
    // through an object of its own.
    settings.sync();
    Window().MenuAction(cmdReportBug)->trigger();
    // Removed before the comparison, so that a failing check does not leave the address behind for
    // later runs.
    settings.remove(QStringLiteral("ProblemReportAddress"));
    QCOMPARE(QString::fromStdString(session_->Desktop().Opened().back()),
             QStringLiteral("https://example.org/tarnwell/issues"));
  }

  void splittersKeepTheirLimits() {
    // The tree starts at a quarter of the width, the log 100 pixels high.
    QSplitter *panes = Window().PaneSplitter();
    QSplitter *logSplit = Window().LogSplitter();
    int width = panes->width(), height = logSplit->height();
    // Allows 8 pixels either way: for a width of 1000 the tree may be 242 to 258 wide.
    QVERIFY(qAbs(Window().Tree()->width() - width / 4) <= 8);
    QCOMPARE(Window().LogPane()->height(), 100);
    // Dragging cannot take the tree below a tenth or above a half of the width, nor
    // the log above half of the height.
    panes->setSizes({1, width - 1});
    // setSizes stands in for dragging and asks for a single pixel. One pixel of slack covers the
    // rounding, so with a width of 1000 the tree must keep at least 99.
    QTRY_VERIFY(Window().Tree()->width() >= width / 10 - 1);
    panes->setSizes({width - 1, 1});
    QTRY_VERIFY(Window().Tree()->width() <= width / 2 + 1);
    logSplit->setSizes({1, height - 1});
    QTRY_VERIFY(Window().LogPane()->height() <= height / 2 + 1);
    logSplit->setSizes({height - 1, 1});
    // The log has a lower limit too, a tenth of the height, even when all but one pixel is asked
    // for the panes above it.
    QTRY_VERIFY(Window().LogPane()->height() >= height / 10 - 1);
  }
};

// Supplies a main function that creates the application object and runs the private slots in the
// order of their declaration.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
