#include "app/qt/BootSectorDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "kernel/core/KTypes.h"

namespace {

bool IsFat(u8 fs) { return fs == fsFAT12 || fs == fsFAT16 || fs == fsFAT32; }

QStringList FieldTexts(const sBootSectorFields &f) {
  return {QString::fromLatin1(f.oemName.c_str()),
          QString::number(f.bytesPerSector),
          QString::number(f.sectorsPerCluster),
          QString::number(f.totalSectors),
          QString::number(f.hiddenSectors),
          QString::number(f.mftOrReserved),
          QString::number(f.mirrorOrFatCount),
          QString::number(f.recordOrFatSize),
          IsFat(f.fileSystem) ? QString::fromLatin1(f.fsText.c_str()) : QString::number(f.indexSize),
          QStringLiteral("%1 %2").arg(f.signature & 0xFF, 2, 16, QChar('0')).arg(f.signature >> 8, 2, 16, QChar('0'))
              .toUpper()};
}

QCheckBox *Mark(const QString &caption, bool on) {
  auto *box = new QCheckBox(caption);
  box->setChecked(on);
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  box->setFocusPolicy(Qt::NoFocus);
  return box;
}

}  // namespace

CBootSectorDialog::CBootSectorDialog(sBootSectorDialog &state, QWidget *parent) : QDialog(parent), state_(state) {
  setWindowTitle(QStringLiteral("Partition Boot Sector Recovery Options"));
  setObjectName(QStringLiteral("bootSectorDialog"));
  bool fat = IsFat(state.templateFields.fileSystem);
  bool copy = state.hasCopy;
  auto *layout = new QVBoxLayout(this);

  auto *grid = new QGridLayout;
  QStringList labels = {QStringLiteral("OEM Name:"),        QStringLiteral("Bytes per Sector:"),
                        QStringLiteral("Sectors per Cluster:"), QStringLiteral("Total Sectors:"),
                        QStringLiteral("Hidden Sectors:")};
  if (fat)
    labels << QStringLiteral("Reserved Sectors:") << QStringLiteral("Number of FAT:")
           << QStringLiteral("Sectors per FAT:") << QStringLiteral("File System:");
  else
    labels << QStringLiteral("$MFT Cluster:") << QStringLiteral("$MFTMirr Cluster:")
           << QStringLiteral("MFT Record Size:") << QStringLiteral("Index Block Size:");
  labels << QStringLiteral("Signature:");
  grid->addWidget(new QLabel(QStringLiteral("<b>PBS</b>")), 0, 1);
  if (copy) grid->addWidget(new QLabel(QStringLiteral("<b>CBS</b>")), 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("<b>Template</b>")), 0, 3);
  QStringList primary = FieldTexts(state.primaryFields), copyTexts = FieldTexts(state.copyFields),
              proposed = FieldTexts(state.templateFields);
  for (int row = 0; row < labels.size(); ++row) {
    grid->addWidget(new QLabel(labels[row]), row + 1, 0);
    grid->addWidget(new QLabel(primary.value(row)), row + 1, 1);
    if (copy) grid->addWidget(new QLabel(copyTexts.value(row)), row + 1, 2);
    grid->addWidget(new QLabel(proposed.value(row)), row + 1, 3);
  }
  layout->addLayout(grid);

  auto *marks = new QHBoxLayout;
  marks->addWidget(Mark(QStringLiteral("PBS looks valid "), state.primaryValid));
  if (copy) {
    marks->addWidget(Mark(QStringLiteral("CBS looks valid"), state.copyValid));
    marks->addWidget(Mark(QStringLiteral("PBS matches CBS"), state.primaryEqualsCopy));
  }
  bool ready = state.primaryEqualsCopy && state.primaryValid && state.primaryMatches;
  marks->addWidget(Mark(QStringLiteral("Ready for Recovery"), ready));
  layout->addLayout(marks);

  auto *box = new QGroupBox(QStringLiteral("Action"));
  auto *choices = new QVBoxLayout(box);
  auto *group = new QButtonGroup(this);
  const char *captions[4] = {
      copy ? "Duplicate the Primary Boot Sector (PBS) into a Copy of Boot Sector (CBS)"
           : "Use the manually updated Primary Boot Sector (PBS)",
      "Duplicate the Copy of Boot Sector (CBS) into a Primary Boot Sector (PBS)",
      "Copy Boot Sector Template into both Boot Sectors. PBS and CBS look invalid",
      "Do NOT fix Boot Sectors. PBS matches CBS and both look valid"};
  for (int i = 0; i < 4; ++i) {
    actions_[i] = new QRadioButton(QString::fromUtf8(captions[i]));
    group->addButton(actions_[i], i);
    choices->addWidget(actions_[i]);
  }
  if (!copy) actions_[baUseCopy]->hide();
  if (state.preset >= baUsePrimary && state.preset <= baDoNotFix) actions_[state.preset]->setChecked(true);
  layout->addWidget(box);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto *recover = new QPushButton(QStringLiteral("&Recover"));
  recover->setDefault(true);
  auto *cancel = new QPushButton(QStringLiteral("&Cancel"));
  buttons->addWidget(recover);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(recover, &QPushButton::clicked, this, [this] { Recover(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QRadioButton *CBootSectorDialog::ActionButton(eBootAction action) const {
  return action >= baUsePrimary && action <= baDoNotFix ? actions_[action] : nullptr;
}

void CBootSectorDialog::Recover() {
  for (int i = 0; i < 4; ++i) {
    if (actions_[i]->isChecked() && !actions_[i]->isHidden()) {
      state_.action = eBootAction(i);
      accept();
      return;
    }
  }
  QMessageBox::question(this, QStringLiteral("Tarnwell"), QStringLiteral("Please choose an Action to execute!"),
                        QMessageBox::StandardButtons(QMessageBox::Ok));
}
