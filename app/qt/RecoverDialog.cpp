/*
 * Shows the recovery options held by a CRecoverDialog and writes the user's choices back to it.
 * The constructor fills the controls from the model. After that, each toggled check box runs
 * ReadControls and then ApplyEnabling, so the model decides from current values which controls are
 * usable. Recover takes the same reading step before it asks the model whether the window may
 * close.
 */
#include "app/qt/RecoverDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/qt/GuiText.h"

namespace {

// Sets the object name and returns the widget with its own type, so that creating, naming and
// storing a control fit in one expression.
template <typename W>
W *Named(W *widget, const char *name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

// The model is held by reference and must outlive the dialog. Toggling a check box already writes
// to it, so Cancel does not bring back the values it had when the window opened.
CRecoverOptionsDialog::CRecoverOptionsDialog(CRecoverDialog &model, QWidget *parent)
    : QDialog(parent), model_(model) {
  setWindowTitle(QStringLiteral("Recover Partition"));
  setObjectName(QStringLiteral("recoverDialog"));
  setModal(true);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Specify recovery options for the partition to be recovered:")));

  auto *form = new QFormLayout;
  volume_ = Named(new QLineEdit(Q(model.volume)), "volume");
  form->addRow(QStringLiteral("Volume:"), volume_);
  size_ = Named(new QLabel(Q(model.sizeText)), "size");
  form->addRow(QStringLiteral("Size:"), size_);
  letters_ = Named(new QComboBox, "letters");
  for (const Text &letter : model.letters) letters_->addItem(Q(letter));
  // A negative selection means no choice from the model, and the combo box keeps its own current
  // entry.
  if (model.letterSelection >= 0) letters_->setCurrentIndex(model.letterSelection);
  form->addRow(QStringLiteral("Assign Disk Letter"), letters_);
  // Where the system has no drive letters the row is not shown at all.
  form->setRowVisible(letters_, model.lettersVisible);
  layout->addLayout(form);

  auto *activeRow = new QHBoxLayout;
  active_ = Named(new QCheckBox(QStringLiteral("Set Partition Active")), "setActive");
  active_->setChecked(model.setActive);
  activeNote_ = Named(new QLabel(QStringLiteral("boot Operating System from it")), "activeNote");
  activeRow->addWidget(active_);
  activeRow->addWidget(activeNote_, 1);
  layout->addLayout(activeRow);

  extended_ = Named(new QCheckBox(QStringLiteral("Create Extended Partition First")), "createExtended");
  extended_->setChecked(model.createExtended);
  useAll_ = Named(new QCheckBox(QStringLiteral("use ALL Unallocated area ")), "useAllUnallocated");
  useAll_->setChecked(model.useAllUnallocated);
  auto *extendedRow = new QHBoxLayout;
  extendedRow->addWidget(extended_);
  extendedRow->addWidget(useAll_, 1);
  layout->addLayout(extendedRow);

  auto *boot = new QGroupBox(QStringLiteral("Boot Sector Check && Fix"));
  auto *bootRow = new QHBoxLayout(boot);
  automatic_ = Named(new QRadioButton(QStringLiteral("Automatic")), "automatic");
  manual_ = Named(new QRadioButton(QStringLiteral("Manual")), "manual");
  (model.automatic ? automatic_ : manual_)->setChecked(true);
  // Both buttons become children of the group box, which makes them exclude each other. That is
  // why ReadControls needs to look at automatic_ only.
  bootRow->addWidget(automatic_);
  bootRow->addWidget(manual_);
  layout->addWidget(boot);

  backup_ = Named(new QCheckBox(QStringLiteral("Backup Current Partitioning Info")), "backup");
  backup_->setChecked(model.backup);
  backupFile_ = Named(new QLineEdit(Q(model.backupFile)), "backupFile");
  backupFile_->setToolTip(model.StateFolder().empty()
                              ? QString()
                              : QStringLiteral("A name without a folder is saved in %1")
                                    .arg(QString::fromStdString(model.StateFolder())));
  layout->addWidget(backup_);
  layout->addWidget(backupFile_);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  recover_ = Named(new QPushButton(QStringLiteral("&Recover")), "recover");
  // Enter in one of the edit fields therefore triggers Recover.
  recover_->setDefault(true);
  auto *cancel = Named(new QPushButton(QStringLiteral("&Cancel")), "cancel");
  buttons->addWidget(recover_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // Connected only now, when every control exists and has its initial state: ReadControls
  // dereferences all of them, and an earlier setChecked would have written half-filled controls
  // into the model.
  for (QCheckBox *box : {active_, backup_, extended_, useAll_})
    connect(box, &QCheckBox::toggled, this, [this] {
      ReadControls();
      ApplyEnabling();
    });
  connect(recover_, &QPushButton::clicked, this, [this] { Recover(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // No toggle has fired yet, so the initial enabling has to be applied by hand.
  ApplyEnabling();
}

// Copies every editable control into the model, not just the one that changed. The letter index is
// -1 when the combo box has no current entry.
void CRecoverOptionsDialog::ReadControls() {
  model_.volume = FromQ(volume_->text());
  model_.letterSelection = letters_->currentIndex();
  model_.setActive = active_->isChecked();
  model_.backup = backup_->isChecked();
  model_.backupFile = FromQ(backupFile_->text());
  model_.createExtended = extended_->isChecked();
  model_.useAllUnallocated = useAll_->isChecked();
  model_.automatic = automatic_->isChecked();
}

// Asks the model, not the widgets, so ReadControls must have run after a change or the answers
// would rest on old values.
void CRecoverOptionsDialog::ApplyEnabling() {
  backupFile_->setEnabled(model_.BackupFileEnabled());
  extended_->setEnabled(model_.CreateExtendedEnabled());
  useAll_->setEnabled(model_.UseAllEnabled());
  activeNote_->setEnabled(model_.ActiveNoteEnabled());
}

// When PressRecover returns false the window stays open with the entries untouched, and the user
// can change them and try again.
void CRecoverOptionsDialog::Recover() {
  ReadControls();
  if (model_.PressRecover()) accept();
}
