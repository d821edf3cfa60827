/*
 * Builds the demo disk image, starts sessions of the window on disk files, looks up tree items and
 * log texts, and answers dialogs for the window tests. The lookups read what is there at the
 * moment of the call: they neither expand an item nor wait, so a test does that first. A
 * ModalWatcher has to exist before the action that opens the dialog, since a modal loop can keep
 * the test from going on until the dialog closes.
 */
#include "tests/gui/GuiHarness.h"

#include <QProcess>

#include "app/Node.h"
#include "app/qt/GuiText.h"

namespace guitest {

std::unique_ptr<CGuiSession> StartOnDisks(const QStringList &images, QString &error) {
  auto session = std::make_unique<CGuiSession>();
  sGuiOptions options;
  for (const QString &image : images) options.disks.push_back(image.toStdString());
  // The session that failed is destroyed on return; error keeps what Start left in it.
  if (!session->Start(options, error)) return nullptr;
  session->Desktop().SetRecordOnly(true);
  return session;
}

std::string MakeDemoDisk(const QString &dir, QString &error) {
  QString image = dir + QStringLiteral("/demo.img");
  QString script = QStringLiteral(TARNWELL_SOURCE_DIR "/tests/fixtures/demo-disk.sh");
  // The FAT32 partition starts at 1 MiB: a few more files, two of them deleted again.
  QString command = QStringLiteral(
                        "set -e; sh '%1' '%2' >/dev/null; export MTOOLS_SKIP_CHECK=1; at='%2@@1048576'; "
                        "cd '%3'; printf 'Plan for the year\n' >PLAN.TXT; seq 1 300 >BUDGET.CSV; "
                        "head -c 70000 /dev/zero | tr '\\0' 'x' >PHOTO.JPG; "
                        "mcopy -i \"$at\" PLAN.TXT BUDGET.CSV PHOTO.JPG ::/; "
                        "mdel -i \"$at\" ::/BUDGET.CSV ::/docs/report.txt")
                        .arg(script, image, dir);
  QProcess shell;
  shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
  // set -e ends the script at a failing command, so the exit code also tells of a failed mcopy or
  // mdel.
  if (!shell.waitForFinished(120000) || shell.exitCode() != 0) {
    error = QString::fromLocal8Bit(shell.readAllStandardError());
    return {};
  }
  return image.toStdString();
}

QStringList Texts(QTreeWidget *widget) {
  QStringList out;
  for (int i = 0; i < widget->topLevelItemCount(); ++i) out << widget->topLevelItem(i)->text(0);
  return out;
}

QStringList ChildTexts(QTreeWidgetItem *item) {
  QStringList out;
  for (int i = 0; item && i < item->childCount(); ++i) out << item->child(i)->text(0);
  return out;
}

QTreeWidgetItem *ChildStartingWith(QTreeWidgetItem *item, const QString &prefix) {
  for (int i = 0; item && i < item->childCount(); ++i)
    if (item->child(i)->text(0).startsWith(prefix)) return item->child(i);
  return nullptr;
}

// Despite the name no icon is looked at: the node decides. Items without a node are skipped, so
// test never gets null.
QTreeWidgetItem *ChildWithIcon(QTreeWidgetItem *item, const std::function<bool(CNode *)> &test) {
  for (int i = 0; item && i < item->childCount(); ++i) {
    CNode *node = CMainWindow::NodeOf(item->child(i));
    if (node && test(node)) return item->child(i);
  }
  return nullptr;
}

ModalWatcher::ModalWatcher(std::function<bool(QWidget *)> handler) : handler_(std::move(handler)) {
  connect(&timer_, &QTimer::timeout, this, [this] {
    QWidget *modal = QApplication::activeModalWidget();
    // A modal widget that is not visible is passed over. While handler returns false, it is asked
    // again on the next tick, 20 ms later.
    if (done_ || !modal || !modal->isVisible()) return;
    if (handler_(modal)) {
      done_ = true;
      timer_.stop();
    }
  });
  timer_.start(20);
}

QStringList LogTexts(CApplication &app) {
  QStringList out;
  for (const sLogEntry &entry : app.Log().Entries()) out << Q(entry.text);
  return out;
}

// Matches a whole log text, not a part of one.
bool Logged(CApplication &app, const QString &text) { return LogTexts(app).contains(text); }

}  // namespace guitest
