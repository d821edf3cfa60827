/*
 * Shows a filter model as check boxes, size edits and radio buttons, and writes the choices back
 * to it. The constructor copies the model into the widgets, and ApplyEnabling then asks the model
 * which groups are usable. Clicks on the size limit and the radio buttons go to the model
 * immediately, because they change what is enabled; the other values stay in the widgets until
 * Filter collects them. The dialog keeps a reference, so the model must outlive it.
 */
#include "app/qt/FilterDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/qt/GuiText.h"

namespace {

// The control number becomes part of the object name, so number 279 gives "box279", by which the
// widget can be found. The box has no parent yet; the layout it is added to supplies one.
QCheckBox *NewBox(const QString &caption, int control, bool checked) {
  auto *box = new QCheckBox(caption);
  box->setObjectName(QStringLiteral("box%1").arg(control));
  box->setChecked(checked);
  return box;
}

// The pattern also accepts an empty box and sets no limit on the number of digits. The text
// reaches the model as typed, without conversion here.
QLineEdit *NewSizeEdit(const Text &text, int control) {
  auto *edit = new QLineEdit(Q(text));
  edit->setObjectName(QStringLiteral("edit%1").arg(control));
  edit->setAlignment(Qt::AlignRight);
  // Digits only, as the dialog's number boxes take.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  return edit;
}

}  // namespace

CFoundFilterDialog::CFoundFilterDialog(CFilterDialog &model, QWidget *parent) : QDialog(parent), model_(model) {
  setWindowTitle(QStringLiteral("Filter Found Partitions"));
  setObjectName(QStringLiteral("filterDialog"));
  setModal(true);
  auto *layout = new QVBoxLayout(this);

  auto *display = new QGroupBox(QStringLiteral("Display File Systems"));
  auto *displayGrid = new QGridLayout(display);
  const QString names[4] = {QStringLiteral("NTFS"), QStringLiteral("FAT32"), QStringLiteral("FAT16"),
                            QStringLiteral("FAT12")};
  // This order must match the names above, the controls 279 to 282 and the fixed indexes that
  // Filter() reads back.
  const bool shown[4] = {model.ntfs, model.fat32, model.fat16, model.fat12};
  for (int i = 0; i < 4; ++i) {
    fileSystems_[size_t(i)] = NewBox(names[i], 279 + i, shown[i]);
    displayGrid->addWidget(fileSystems_[size_t(i)], 0, i);
  }
  limit_ = NewBox(QStringLiteral("Limit from"), 314, model.sizeLimit);
  from_ = NewSizeEdit(model.sizeFrom, 242);
  to_ = NewSizeEdit(model.sizeTo, 243);
  auto *sizeRow = new QHBoxLayout;
  sizeRow->addWidget(limit_);
  sizeRow->addWidget(from_);
  sizeRow->addWidget(new QLabel(QStringLiteral("to")));
  sizeRow->addWidget(to_);
  sizeRow->addWidget(new QLabel(QStringLiteral("MB")));
  displayGrid->addLayout(sizeRow, 1, 0, 1, 4);
  layout->addWidget(display);

  auto *middle = new QHBoxLayout;
  auto *basicGroup = new QGroupBox(QStringLiteral("Basic Filtering [Partition Status]"));
  auto *basicColumn = new QVBoxLayout(basicGroup);
  // The model counts grades upwards from index 0 while the boxes run downwards. Box i = 0 is
  // control 288 and shows quality[7], grade 8; box i = 7 is control 295 and shows quality[0],
  // grade 1. Filter() uses the same reversal.
  for (int i = 0; i < 8; ++i) {
    // Controls 288 to 295 stand for grades 8 down to 1.
    quality_[size_t(i)] = NewBox(Q(CFilterDialog::kQualityCaptions[size_t(i)]), 288 + i, model.quality[7 - i]);
    basicColumn->addWidget(quality_[size_t(i)]);
  }
  middle->addWidget(basicGroup);
  auto *typeGroup = new QGroupBox(QStringLiteral("Filter Type"));
  auto *typeColumn = new QVBoxLayout(typeGroup);
  // Both radio buttons end up under the same group box, which makes them exclude each other.
  basic_ = new QRadioButton(QStringLiteral("Use Basic Filtering"));
  basic_->setObjectName(QStringLiteral("radio296"));
  advanced_ = new QRadioButton(QStringLiteral("Use Advanced Filtering"));
  advanced_->setObjectName(QStringLiteral("radio297"));
  (model.basic ? basic_ : advanced_)->setChecked(true);
  typeColumn->addWidget(basic_);
  typeColumn->addWidget(advanced_);
  typeColumn->addStretch(1);
  middle->addWidget(typeGroup);
  layout->addLayout(middle);

  auto *advancedGroup = new QGroupBox(QStringLiteral("Advanced Filtering [NTFS specific]"));
  auto *ntfsGrid = new QGridLayout(advancedGroup);
  auto *fatGrid = new QGridLayout;
  // Each kind has its own counter, so both grids fill without holes, two to a row, however the
  // table mixes them. The third NTFS box has count 2 and lands in row 1, column 0.
  int ntfsCount = 0, fatCount = 0;
  // evidence_ has 17 places and is indexed in step with kEvidenceBoxes, so the table must not grow
  // beyond that without it.
  for (size_t i = 0; i < CFilterDialog::kEvidenceBoxes.size(); ++i) {
    const CFilterDialog::sEvidenceBox &e = CFilterDialog::kEvidenceBoxes[i];
    evidence_[i] = NewBox(Q(e.caption), e.control, model.evidence[i]);
    if (e.ntfs) {
      ntfsGrid->addWidget(evidence_[i], ntfsCount / 2, ntfsCount % 2);
      ++ntfsCount;
    } else {
      fatGrid->addWidget(evidence_[i], fatCount / 2, fatCount % 2);
      ++fatCount;
    }
  }
  layout->addWidget(advancedGroup);
  // The FAT boxes go below the group box, whose title speaks of NTFS only.
  layout->addLayout(fatGrid);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  filter_ = new QPushButton(QStringLiteral("&Filter"));
  filter_->setObjectName(QStringLiteral("filter"));
  filter_->setDefault(true);
  auto *cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancel"));
  buttons->addWidget(filter_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // clicked comes from the user's click and not from setChecked(), so filling the widgets above
  // never calls back into the model.
  connect(limit_, &QCheckBox::clicked, this, [this](bool on) {
    model_.ClickSizeLimit(on);
    ApplyEnabling();
  });
  connect(basic_, &QRadioButton::clicked, this, [this] {
    model_.ClickBasic(true);
    ApplyEnabling();
  });
  connect(advanced_, &QRadioButton::clicked, this, [this] {
    model_.ClickBasic(false);
    ApplyEnabling();
  });
  connect(filter_, &QPushButton::clicked, this, [this] { Filter(); });
  // Cancel skips Filter(), so edits to the remaining boxes and the sizes are dropped with the
  // widgets.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Needed once here, since no click has yet set the enabled state to fit the model.
  ApplyEnabling();
}

// The file system and quality numbers are consecutive and become indexes by subtraction: 290 gives
// quality_[2], grade 6. Evidence numbers are looked up in the table instead. A number that belongs
// to no box gives null.
QCheckBox *CFoundFilterDialog::Box(int control) const {
  if (control >= 279 && control <= 282) return fileSystems_[size_t(control - 279)];
  if (control == 314) return limit_;
  if (control >= 288 && control <= 295) return quality_[size_t(control - 288)];
  for (size_t i = 0; i < CFilterDialog::kEvidenceBoxes.size(); ++i)
    if (CFilterDialog::kEvidenceBoxes[i].control == control) return evidence_[i];
  return nullptr;
}

// Reads the model and not the widgets, so a click handler has to update the model first.
void CFoundFilterDialog::ApplyEnabling() {
  from_->setEnabled(model_.SizeEditsEnabled());
  to_->setEnabled(model_.SizeEditsEnabled());
  for (QCheckBox *box : quality_) box->setEnabled(model_.QualityBoxesEnabled());
  for (QCheckBox *box : evidence_) box->setEnabled(model_.EvidenceBoxesEnabled());
}

// Disabled boxes are read like the others, so choices made in the filtering type not in use are
// kept too.
void CFoundFilterDialog::Filter() {
  model_.ntfs = fileSystems_[0]->isChecked();
  model_.fat32 = fileSystems_[1]->isChecked();
  model_.fat16 = fileSystems_[2]->isChecked();
  model_.fat12 = fileSystems_[3]->isChecked();
  model_.sizeLimit = limit_->isChecked();
  model_.sizeFrom = FromQ(from_->text());
  model_.sizeTo = FromQ(to_->text());
  for (int i = 0; i < 8; ++i) model_.quality[7 - i] = quality_[size_t(i)]->isChecked();
  model_.basic = basic_->isChecked();
  for (size_t i = 0; i < evidence_.size(); ++i) model_.evidence[i] = evidence_[i]->isChecked();
  // PressFilter() comes after all values are stored, so that it works on the new choices, and
  // before accept() ends the dialog.
  model_.PressFilter();
  accept();
}
