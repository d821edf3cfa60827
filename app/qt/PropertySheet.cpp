/*
 * Turns a prepared sPropertyPage into a dialog, all within the constructor. The General tab takes
 * the page's own fields and check boxes, each entry of page.tabs becomes a further tab, and
 * FieldForm builds the rows for both kinds. The page is read only during construction, and the
 * buttons just end the dialog as accepted or rejected.
 */
#include "app/qt/PropertySheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/qt/GuiText.h"

namespace {

QFormLayout *FieldForm(const std::vector<sPropertyField> &fields) {
  auto *form = new QFormLayout;
  for (const sPropertyField &field : fields) {
    if (!field.visible) continue;
    auto *value = new QLineEdit(Q(field.value));
    value->setReadOnly(true);
    value->setFrame(false);
    value->setMinimumWidth(260);
    // A line edit filled with a long text shows its end; moving the cursor to 0 shows the
    // beginning instead.
    value->setCursorPosition(0);
    QString label = Q(field.label);
    // "Size" becomes "Size:", while "Size:" and an empty label stay as they are.
    if (!label.isEmpty() && !label.endsWith(QLatin1Char(':'))) label += QLatin1Char(':');
    form->addRow(label, value);
  }
  return form;
}

}  // namespace

CPropertySheet::CPropertySheet(const QString &title, const sPropertyPage &page, QWidget *parent) : QDialog(parent) {
  setWindowTitle(title);
  setObjectName(QStringLiteral("propertySheet"));
  auto *layout = new QVBoxLayout(this);
  auto *tabs = new QTabWidget;
  auto *general = new QWidget;
  general->setObjectName(QStringLiteral("page%1").arg(page.dialogId));
  auto *pageLayout = new QVBoxLayout(general);
  pageLayout->addLayout(FieldForm(page.fields));
  if (!page.checks.empty()) {
    auto *grid = new QGridLayout;
    int i = 0;
    for (const sPropertyCheck &check : page.checks) {
      auto *box = new QCheckBox(Q(check.label));
      box->setChecked(check.checked);
      // Read-only: shown in full colour, but clicks change nothing.
      box->setAttribute(Qt::WA_TransparentForMouseEvents);
      // Without this, Tab could reach the box and the space bar would toggle it.
      box->setFocusPolicy(Qt::NoFocus);
      // Fills two columns row by row: the third box (i = 2) lands in row 1, column 0.
      grid->addWidget(box, i / 2, i % 2);
      ++i;
    }
    pageLayout->addLayout(grid);
  }
  pageLayout->addStretch(1);
  tabs->addTab(general, QStringLiteral("General"));
  for (const sPropertyTab &tab : page.tabs) {
    auto *further = new QWidget;
    auto *furtherLayout = new QVBoxLayout(further);
    furtherLayout->addLayout(FieldForm(tab.fields));
    furtherLayout->addStretch(1);
    tabs->addTab(further, Q(tab.title));
  }
  layout->addWidget(tabs);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}
