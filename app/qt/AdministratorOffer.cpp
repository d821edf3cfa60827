/*
 * Finds the disks this process cannot open and offers a restart that gets round that.
 * DisksNeedingRights probes each device node by opening it, and its result is the list
 * OfferAdministratorRestart shows. The new process is started detached, so it outlives the one
 * that asked.
 */
#include "app/qt/AdministratorOffer.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

namespace {

// The kinds of names the disk layer lists as the machine's disks.
bool IsDiskName(const std::string &name) {
  // Searching backwards from position 0 tests the start of the name only: "sda" and "nvme0n1"
  // pass, "loop0" and "dm-0" do not.
  for (const char *prefix : {"sd", "nvme", "vd", "xvd", "hd", "mmcblk"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

std::vector<std::string> DisksNeedingRights(const std::string &sysBlock, const std::string &devFolder) {
  std::vector<std::string> out;
  if (geteuid() == 0) return out;
  DIR *dir = opendir(sysBlock.c_str());
  if (!dir) return out;
  while (dirent *e = readdir(dir)) {
    const std::string name = e->d_name;
    if (!IsDiskName(name)) continue;
    const std::string node = devFolder + "/" + name;
    // The node is closed again without a read. O_NONBLOCK keeps the probe from waiting on the
    // device, and any failure to open puts the node on the list.
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    else out.push_back(node);
  }
  closedir(dir);
  return out;
}

bool OfferAdministratorRestart(QWidget *parent, const std::vector<std::string> &disks) {
  QString list;
  // Each disk brings its own line break, so the list follows directly on the sentence before it.
  for (const std::string &d : disks) list += QStringLiteral("\n    ") + QString::fromStdString(d);
  QMessageBox box(QMessageBox::Information, QStringLiteral("Tarnwell"),
                  QStringLiteral("No disk can be shown: reading the machine's disks needs administrator rights."
                                 "%1\n\nRestart Tarnwell as administrator, or work on a disk image file "
                                 "(the safe way to recover from a copy of the disk).")
                      .arg(list),
                  QMessageBox::NoButton, parent);
  QPushButton *administrator = box.addButton(QStringLiteral("Restart as Administrator"), QMessageBox::AcceptRole);
  QPushButton *image = box.addButton(QStringLiteral("Open Disk Image..."), QMessageBox::ActionRole);
  box.addButton(QStringLiteral("Continue"), QMessageBox::RejectRole);
  box.exec();
  const QString self = QCoreApplication::applicationFilePath();
  if (box.clickedButton() == administrator) return QProcess::startDetached(QStringLiteral("pkexec"), {self});
  if (box.clickedButton() == image) {
    const QString file = QFileDialog::getOpenFileName(parent, QStringLiteral("Open Disk Image"), QString(),
                                                      QStringLiteral("Disk images (*.img *.dd *.raw *.bin);;All files (*)"));
    // Arguments go as a list, so a path with blanks needs no quoting. A cancelled file dialog
    // gives an empty name and ends in false, as Continue does.
    if (!file.isEmpty()) return QProcess::startDetached(self, {QStringLiteral("--disk"), file});
  }
  return false;
}
