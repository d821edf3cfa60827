/*
 * Shows a CBootSectorEditor in Qt widgets and leaves the decisions to it. Fill copies the editor's
 * texts, marks and action into the widgets, and TakeEdits copies the typed texts and the chosen
 * action back. Load and Recover therefore call TakeEdits before they let the editor work. The
 * constructor builds the widgets first, then opens the editor and fills them.
 */
#include "app/qt/BootSectorDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/qt/GuiFileChooser.h"
#include "app/qt/GuiText.h"

// The editor's message boxes, owned by this dialog so that they stand above it.
class CBootSectorDialog::Boxes : public Prompter {
public:
  explicit Boxes(QWidget *owner) : owner_(owner) {}
  // Whatever the icon, the box has just an OK button, and the answer is baOk however it is closed.
  int MessageBox(const sMessageBox &box) override {
    QMessageBox::Icon icon = box.icon == eIcon::error     ? QMessageBox::Critical
                             : box.icon == eIcon::warning ? QMessageBox::Warning
                             : box.icon == eIcon::question ? QMessageBox::Question
                                                           : QMessageBox::Information;
    QMessageBox message(icon, Q(box.caption), Q(box.text), QMessageBox::Ok, owner_);
    message.setObjectName(QStringLiteral("messageBox"));
    message.exec();
    return baOk;
  }
  // The other prompts show nothing and give a fixed answer; ConfirmWrites answers no.
  u32 ErrorDialog(const Text &, u32) override { return 0; }
  bool BootSectorDialog(sBootSectorDialog &) override { return false; }
  bool ConfirmWrites(const Text &) override { return false; }
  void PropertySheet(const Text &, const sPropertyPage &) override {}
  void AboutBox() override {}

private:
  QWidget *owner_;
};

namespace {

// A check box that only displays: it takes neither mouse nor focus, so the user cannot toggle it,
// yet it is not greyed as a disabled one would be.
QCheckBox *Mark(const QString &caption) {
  auto *box = new QCheckBox(caption);
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  box->setFocusPolicy(Qt::NoFocus);
  return box;
}

}  // namespace

CBootSectorDialog::CBootSectorDialog(sBootSectorDialog &state, QWidget *parent)
    : QDialog(parent),
      boxes_(std::make_unique<Boxes>(this)),
      chooser_(std::make_unique<CGuiFileChooser>(this)),
      editor_(std::make_unique<CBootSectorEditor>(state, *boxes_, *chooser_)) {
  setWindowTitle(QStringLiteral("Partition Boot Sector Recovery Options"));
  setObjectName(QStringLiteral("bootSectorDialog"));
  auto *layout = new QVBoxLayout(this);

  auto *grid = new QGridLayout;
  const char *headings[kBootColumnCount] = {"<b>PBS</b>", "<b>CBS</b>", "<b>Template</b>"};
  for (int c = 0; c < kBootColumnCount; ++c) {
    auto *heading = new QLabel(QString::fromLatin1(headings[c]));
    if (c == bcCopy) copyHeading_ = heading;
    // Column 0 holds the row labels, and each boot column c takes two grid columns: its field at 1
    // + 2c and its mark at 2 + 2c. For c = 1 that is 3 and 4. Row 0 is the heading, so field rows
    // start at 1.
    grid->addWidget(heading, 0, 1 + 2 * c);
  }
  for (int row = 0; row < kBootFieldCount; ++row) {
    labels_[row] = new QLabel;
    grid->addWidget(labels_[row], row + 1, 0);
    for (int c = 0; c < kBootColumnCount; ++c) {
      fields_[c][row] = new QLineEdit;
      fields_[c][row]->setObjectName(QStringLiteral("field%1_%2").arg(c).arg(row));
      grid->addWidget(fields_[c][row], row + 1, 1 + 2 * c);
      marks_[c][row] = new QLabel;
      // Keeps room for the question mark while the label is empty.
      marks_[c][row]->setMinimumWidth(10);
      grid->addWidget(marks_[c][row], row + 1, 2 + 2 * c);
    }
  }
  // Just the first two columns get Save and Load; the template column has none.
  for (int c = 0; c < 2; ++c) {
    auto *buttons = new QHBoxLayout;
    save_[c] = new QPushButton(QStringLiteral("Save..."));
    load_[c] = new QPushButton(QStringLiteral("Load..."));
    buttons->addWidget(save_[c]);
    buttons->addWidget(load_[c]);
    grid->addLayout(buttons, kBootFieldCount + 1, 1 + 2 * c);
    const eBootColumn column = eBootColumn(c);
    connect(save_[c], &QPushButton::clicked, this, [this, column] { editor_->Save(column); });
    connect(load_[c], &QPushButton::clicked, this, [this, column] {
      // Fill rewrites all the fields after the load, so text typed in the other columns would be
      // lost if the editor did not get it first.
      TakeEdits();
      editor_->Load(column);
      Fill();
    });
  }
  layout->addLayout(grid);

  auto *marks = new QHBoxLayout;
  primaryValid_ = Mark(QStringLiteral("PBS looks valid "));
  copyValid_ = Mark(QStringLiteral("CBS looks valid"));
  equal_ = Mark(QStringLiteral("PBS matches CBS"));
  ready_ = Mark(QStringLiteral("Ready for Recovery"));
  for (QCheckBox *box : {primaryValid_, copyValid_, equal_, ready_}) marks->addWidget(box);
  layout->addLayout(marks);

  auto *box = new QGroupBox(QStringLiteral("Action"));
  auto *choices = new QVBoxLayout(box);
  auto *group = new QButtonGroup(this);
  const char *captions[4] = {"", "Duplicate the Copy of Boot Sector (CBS) into a Primary Boot Sector (PBS)",
                             "Copy Boot Sector Template into both Boot Sectors. PBS and CBS look invalid",
                             "Do NOT fix Boot Sectors. PBS matches CBS and both look valid"};
  for (int i = 0; i < 4; ++i) {
    actions_[i] = new QRadioButton(QString::fromUtf8(captions[i]));
    // The button's index doubles as its eBootAction value, which TakeEdits casts back, so the
    // captions must keep the order of that enum. Fill supplies the caption of the baUsePrimary
    // button.
    group->addButton(actions_[i], i);
    choices->addWidget(actions_[i]);
  }
  layout->addWidget(box);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto *recover = recover_ = new QPushButton(QStringLiteral("&Recover"));
  recover->setDefault(true);
  auto *cancel = new QPushButton(QStringLiteral("&Cancel"));
  buttons->addWidget(recover);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(recover, &QPushButton::clicked, this, [this] { Recover(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Comes last because Fill writes to nearly every widget made above.
  editor_->Open();
  Fill();
}

// Defaulted here, behind the definition of Boxes, so that the owned objects are destroyed where
// that type is complete.
CBootSectorDialog::~CBootSectorDialog() = default;

// Overwrites whatever was typed with the editor's texts. Without a copy, everything that belongs
// to the CBS is hidden: heading, fields, marks, buttons, both comparison boxes and its action.
void CBootSectorDialog::Fill() {
  const CBootSectorEditor &e = *editor_;
  const bool copy = e.HasCopy();
  for (int row = 0; row < kBootFieldCount; ++row) {
    labels_[row]->setText(Q(e.Labels()[row]));
    for (int c = 0; c < kBootColumnCount; ++c) {
      fields_[c][row]->setText(Q(e.texts[c][row]));
      marks_[c][row]->setText(e.Marked(eBootColumn(c), eBootField(row)) ? QStringLiteral("?") : QString());
      const bool shown = c != bcCopy || copy;
      fields_[c][row]->setVisible(shown);
      marks_[c][row]->setVisible(shown);
    }
  }
  copyHeading_->setVisible(copy);
  save_[bcCopy]->setVisible(copy);
  load_[bcCopy]->setVisible(copy);
  primaryValid_->setChecked(e.PrimaryValidMark());
  copyValid_->setChecked(e.CopyValidMark());
  equal_->setChecked(e.PrimaryMatchesCopyMark());
  ready_->setChecked(e.ReadyForRecovery());
  copyValid_->setVisible(copy);
  equal_->setVisible(copy);
  actions_[baUsePrimary]->setText(Q(e.PrimaryActionCaption()));
  actions_[baUseCopy]->setVisible(copy);
  // The range check guards the array index; with an action outside it, such as baNone, the radio
  // buttons stay as they are.
  if (e.action >= baUsePrimary && e.action <= baDoNotFix) actions_[e.action]->setChecked(true);
}

void CBootSectorDialog::TakeEdits() {
  for (int c = 0; c < kBootColumnCount; ++c)
    for (int row = 0; row < kBootFieldCount; ++row) editor_->texts[c][row] = FromQ(fields_[c][row]->text());
  editor_->action = baNone;
  // A hidden choice does not count even if it is still checked, so the CBS cannot be used when
  // there is none, and the action stays baNone. isHidden looks at the button's own setting,
  // whereas isVisible would also be false while the dialog is not yet on screen.
  for (int i = 0; i < 4; ++i)
    if (actions_[i]->isChecked() && !actions_[i]->isHidden()) editor_->action = eBootAction(i);
}

QRadioButton *CBootSectorDialog::ActionButton(eBootAction action) const {
  return action >= baUsePrimary && action <= baDoNotFix ? actions_[action] : nullptr;
}

void CBootSectorDialog::Recover() {
  TakeEdits();
  // If the editor returns false, the dialog stays open with the user's entries in place.
  if (editor_->PressRecover()) accept();
}
