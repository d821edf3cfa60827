#include "app/qt/RecoverDialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/RecoverOptions.h"
#include "app/qt/GuiText.h"

CRecoverOptionsDialog::CRecoverOptionsDialog(CRecoverDialog &logic, QWidget *parent)
    : QDialog(parent), logic_(logic) {
  setWindowTitle(QStringLiteral("Tarnwell"));
  setObjectName(QStringLiteral("recoverDialog"));
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Specify recovery options for the partition to be recovered:")));

  auto *form = new QFormLayout;
  volume_ = new QLineEdit(Q(logic.volume));
  volume_->setReadOnly(true);
  size_ = new QLabel(Q(logic.sizeText));
  form->addRow(QStringLiteral("Volume:"), volume_);
  form->addRow(QStringLiteral("Size:"), size_);
  layout->addLayout(form);

  active_ = new QCheckBox(QStringLiteral("Set Partition Active"));
  active_->setChecked(logic.setActive);
  activeNote_ = new QLabel(QStringLiteral("boot Operating System from it"));
  auto *activeRow = new QHBoxLayout;
  activeRow->addWidget(active_);
  activeRow->addWidget(activeNote_, 1);
  layout->addLayout(activeRow);

  backup_ = new QCheckBox(QStringLiteral("Backup Current Partitioning Info"));
  backup_->setChecked(logic.backup);
  backupFile_ = new QLineEdit(Q(logic.backupFile));
  backupFile_->setObjectName(QStringLiteral("backupFile"));
  backupFile_->setToolTip(QStringLiteral("A name without a folder is kept in %1")
                              .arg(QString::fromStdString(logic.StateFolder())));
  layout->addWidget(backup_);
  layout->addWidget(backupFile_);

  auto *boot = new QGroupBox(QStringLiteral("Boot Sectors"));
  auto *bootLayout = new QHBoxLayout(boot);
  automatic_ = new QRadioButton(QStringLiteral("Automatic"));
  manual_ = new QRadioButton(QStringLiteral("Manual"));
  (logic.automatic ? automatic_ : manual_)->setChecked(true);
  bootLayout->addWidget(automatic_);
  bootLayout->addWidget(manual_);
  layout->addWidget(boot);

  createExtended_ = new QCheckBox(QStringLiteral("Create Extended Partition First"));
  createExtended_->setChecked(logic.createExtended);
  useAll_ = new QCheckBox(QStringLiteral("use ALL Unallocated area "));
  useAll_->setChecked(logic.useAllUnallocated);
  layout->addWidget(createExtended_);
  layout->addWidget(useAll_);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto *recover = new QPushButton(QStringLiteral("&Recover"));
  recover->setDefault(true);
  auto *cancel = new QPushButton(QStringLiteral("&Cancel"));
  buttons->addWidget(recover);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  for (QCheckBox *box : {active_, backup_, createExtended_, useAll_})
    connect(box, &QCheckBox::toggled, this, [this] { Sync(); });
  connect(recover, &QPushButton::clicked, this, [this] { PressRecover(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  Sync();
}

void CRecoverOptionsDialog::Sync() {
  logic_.setActive = active_->isChecked();
  logic_.backup = backup_->isChecked();
  logic_.backupFile = FromQ(backupFile_->text());
  logic_.automatic = automatic_->isChecked();
  logic_.createExtended = createExtended_->isChecked();
  logic_.useAllUnallocated = useAll_->isChecked();
  activeNote_->setEnabled(logic_.ActiveNoteEnabled());
  backupFile_->setEnabled(logic_.BackupFileEnabled());
  createExtended_->setEnabled(logic_.CreateExtendedEnabled());
  useAll_->setEnabled(logic_.UseAllEnabled());
}

void CRecoverOptionsDialog::PressRecover() {
  Sync();
  if (logic_.PressRecover()) accept();
}
