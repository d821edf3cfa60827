/*
 * Lets the user choose the sector range and the file systems for a scan, on top of a
 * CSuperScanOptionsDialog. The constructor fills the controls from the model. While the window is
 * open only a change of the range entry reaches the model, which then supplies new texts for the
 * two edits. Everything else is written back in Start, so Cancel discards edited sectors and check
 * marks.
 */
#include "app/qt/SuperScanDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/qt/GuiText.h"

// The model is kept by reference and must outlive the dialog.
CSuperScanDialog::CSuperScanDialog(CSuperScanOptionsDialog &model, QWidget *parent) : QDialog(parent), model_(model) {
  setWindowTitle(QStringLiteral("SuperScan Options"));
  setObjectName(QStringLiteral("superScanDialog"));
  setModal(true);
  auto *layout = new QVBoxLayout(this);
  auto *intro = new QHBoxLayout;
  auto *icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  intro->addWidget(icon, 0, Qt::AlignTop);
  auto *text = new QLabel(Q(CSuperScanOptionsDialog::kIntroduction));
  text->setWordWrap(true);
  intro->addWidget(text, 1);
  layout->addLayout(intro);

  auto *form = new QFormLayout;
  what_ = new QComboBox;
  what_->setObjectName(QStringLiteral("scanWhat"));
  for (const sScanRangeEntry &e : model.entries) what_->addItem(Q(e.text));
  if (model.selection >= 0) what_->setCurrentIndex(model.selection);
  form->addRow(QStringLiteral("Scan what:"), what_);
  from_ = new QLineEdit(Q(model.startText));
  from_->setObjectName(QStringLiteral("fromSector"));
  count_ = new QLineEdit(Q(model.countText));
  count_->setObjectName(QStringLiteral("sectors"));
  auto *range = new QHBoxLayout;
  range->addWidget(from_);
  range->addWidget(new QLabel(QStringLiteral("sectors:")));
  range->addWidget(count_);
  form->addRow(QStringLiteral("From sector:"), range);
  layout->addLayout(form);

  auto *group = new QGroupBox(QStringLiteral("Analyze Partitions"));
  auto *row = new QHBoxLayout(group);
  const QString captions[4] = {QStringLiteral("&NTFS"), QStringLiteral("&FAT32"), QStringLiteral("FAT1&6"),
                               QStringLiteral("FAT1&2")};
  // The order must match the captions above and the indices that Start reads: 0 NTFS, 1 FAT32, 2
  // FAT16, 3 FAT12.
  const bool checked[4] = {model.ntfs, model.fat32, model.fat16, model.fat12};
  for (int i = 0; i < 4; ++i) {
    boxes_[i] = new QCheckBox(captions[i]);
    // Boxes are named fs279 to fs282, the same numbers that FileSystemBox accepts.
    boxes_[i]->setObjectName(QStringLiteral("fs%1").arg(279 + i));
    boxes_[i]->setChecked(checked[i]);
    row->addWidget(boxes_[i]);
  }
  layout->addWidget(group);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  start_ = new QPushButton(QStringLiteral("&Start"));
  start_->setObjectName(QStringLiteral("start"));
  start_->setDefault(true);
  auto *cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancel"));
  buttons->addWidget(start_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // Connected after the initial selection is set, so opening the window does not call Select and
  // the model's own start and count texts stay in the edits. A later change of entry overwrites
  // whatever was typed there.
  connect(what_, &QComboBox::currentIndexChanged, this, [this](int index) {
    model_.Select(index);
    from_->setText(Q(model_.startText));
    count_->setText(Q(model_.countText));
  });
  connect(start_, &QPushButton::clicked, this, [this] { Start(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Maps a control number to its box, so 281 gives boxes_[2], the FAT16 one. Numbers outside 279 to
// 282 give null.
QCheckBox *CSuperScanDialog::FileSystemBox(int control) const {
  return control >= 279 && control <= 282 ? boxes_[control - 279] : nullptr;
}

void CSuperScanDialog::Start() {
  // The index is assigned directly instead of through Select, and the edits are read as they
  // stand, so a range typed by hand is what reaches the model.
  model_.selection = what_->currentIndex();
  model_.startText = FromQ(from_->text());
  model_.countText = FromQ(count_->text());
  model_.ntfs = boxes_[0]->isChecked();
  model_.fat32 = boxes_[1]->isChecked();
  model_.fat16 = boxes_[2]->isChecked();
  model_.fat12 = boxes_[3]->isChecked();
  // Must come after all the assignments, so that the model works with the values on screen. The
  // dialog then closes without asking for a result.
  model_.PressStart();
  accept();
}
