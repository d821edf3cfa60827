/*
 * Puts the command logic's questions to the user as modal dialogs. A call hops to the window's
 * thread through AskUi or RunOnUi, builds its dialog on the stack there, runs it with exec() and
 * carries the result back to the asking thread, which waits meanwhile. The dialogs that edit a
 * model share ShowModal and differ only in their dialog and model types. Once the main window is
 * gone, a call returns at once with a failed, refusing or empty answer.
 */
#include "app/qt/GuiPrompter.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/qt/AboutBox.h"
#include "app/qt/BootSectorDialog.h"
#include "app/qt/ErrorDialog.h"
#include "app/qt/GuiDesktop.h"
#include "app/qt/GuiText.h"
#include "app/qt/PropertySheet.h"
#include "app/qt/FilterDialog.h"
#include "app/qt/RecoverDialog.h"
#include "app/qt/SuperScanDialog.h"
#include "app/qt/UiThread.h"

namespace {

QMessageBox::Icon IconOf(eIcon icon) {
  switch (icon) {
    case eIcon::warning: return QMessageBox::Warning;
    case eIcon::question: return QMessageBox::Question;
    case eIcon::error: return QMessageBox::Critical;
    default: return QMessageBox::Information;
  }
}

// A value other than the two question kinds gets a lone OK button, so a box can always be
// dismissed.
QMessageBox::StandardButtons ButtonsOf(eButtons buttons) {
  switch (buttons) {
    case eButtons::yesNo: return QMessageBox::Yes | QMessageBox::No;
    case eButtons::yesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
  }
}

// Turns Qt's button code into the logic's own answer code. Escape needs no case here, because Qt
// reports it as one of the box's buttons: Cancel if there is one, No in a yes/no box.
int AnswerOf(int pressed) {
  switch (pressed) {
    case QMessageBox::Ok: return baOk;
    case QMessageBox::Yes: return baYes;
    case QMessageBox::No: return baNo;
    case QMessageBox::Cancel: return baCancel;
    default: return baFailed;
  }
}

// Centres a dialog on the main window.
void Centre(QWidget *dialog, QWidget *window) {
  if (!window) return;
  // The size must be settled first, since rect() is used below. With the frame's centre at (500,
  // 340) and a dialog of 400 x 200, whose own centre is (199, 99), the dialog moves to (301, 241).
  dialog->adjustSize();
  QRect frame = window->frameGeometry();
  dialog->move(frame.center() - dialog->rect().center());
}

// A modal dialog over a model, centred on the main window; true when accepted.
template <typename Dialog, typename Model>
bool ShowModal(const QPointer<QWidget> &window, Model &model) {
  // The QPointer turns null when the window is destroyed; the caller then sees the same false as
  // for a cancelled dialog.
  if (!window) return false;
  return AskUi<bool>(window, [&] {
    Dialog dialog(model, window);
    Centre(&dialog, window);
    return dialog.exec() == QDialog::Accepted;
  });
}

}  // namespace

int CGuiPrompter::MessageBox(const sMessageBox &box) {
  if (!window_) return baFailed;
  return AskUi<int>(window_, [&] {
    // A box that is not owned gets no parent and so does not belong to the main window.
    QMessageBox message(IconOf(box.icon), Q(box.caption), Q(box.text), ButtonsOf(box.buttons),
                        box.owned ? window_.data() : nullptr);
    message.setObjectName(QStringLiteral("messageBox"));
    if (box.defaultAnswer == baNo) message.setDefaultButton(QMessageBox::No);
    else if (box.defaultAnswer == baYes) message.setDefaultButton(QMessageBox::Yes);
    // Questions of the kernel have no owner, but still wait for an answer first.
    message.setWindowModality(Qt::ApplicationModal);
    return AnswerOf(message.exec());
  });
}

bool CGuiPrompter::ConfirmWrites(const Text &plan) {
  if (!window_) return false;
  return AskUi<bool>(window_, [&] {
    // The plan is long and tabular: a dialog of its own with a fixed-width text, so
    // that every sector and table entry can be read before anything is written.
    QDialog dialog(window_);
    dialog.setObjectName(QStringLiteral("writePlan"));
    dialog.setWindowTitle(QStringLiteral("Tarnwell"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("These sectors will be written:"), &dialog));
    auto *text = new QPlainTextEdit(Q(plan), &dialog);
    text->setReadOnly(true);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setMinimumSize(640, 320);
    layout->addWidget(text);
    layout->addWidget(new QLabel(QStringLiteral("Write these sectors?"), &dialog));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &dialog);
    // Makes No the button that Enter presses unless the user moves the focus to Yes.
    buttons->button(QDialogButtonBox::No)->setDefault(true);
    // Yes has an accepting role and No a rejecting one, so the box's two signals suffice. Escape
    // also ends in reject() and so counts as no.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    Centre(&dialog, window_);
    return dialog.exec() == QDialog::Accepted;
  });
}

u32 CGuiPrompter::ErrorDialog(const Text &text, u32 permitted) {
  // With nothing permitted there would be no answer to choose, so 0 is returned without showing a
  // dialog.
  if (!window_ || permitted == 0) return 0;
  return AskUi<u32>(window_, [&] {
    CErrorDialog dialog(Q(text), permitted, window_);
    Centre(&dialog, window_);
    // The result of exec() is not used: the answer is the button kept by the dialog, read before
    // the dialog leaves scope.
    dialog.exec();
    return dialog.Pressed();
  });
}

bool CGuiPrompter::BootSectorDialog(sBootSectorDialog &state) { return ShowModal<CBootSectorDialog>(window_, state); }

bool CGuiPrompter::RecoverDialog(CRecoverDialog &model) { return ShowModal<CRecoverOptionsDialog>(window_, model); }

bool CGuiPrompter::SuperScanOptionsDialog(CSuperScanOptionsDialog &model) {
  return ShowModal<CSuperScanDialog>(window_, model);
}

bool CGuiPrompter::FilterDialog(CFilterDialog &model) { return ShowModal<CFoundFilterDialog>(window_, model); }

void CGuiPrompter::PropertySheet(const Text &title, const sPropertyPage &page) {
  if (!window_) return;
  // The lambda refers to the caller's title and page, so the call has to wait (the final true)
  // until the sheet is closed.
  RunOnUi(window_, [&] {
    CPropertySheet sheet(Q(title), page, window_);
    sheet.exec();
  }, true);
}

void CGuiPrompter::AboutBox() {
  if (!window_) return;
  RunOnUi(window_, [&] {
    CAboutBox about(QString::fromStdString(desktop_.ReportAddress()),
                    QString::fromStdString(desktop_.ManualPath()), window_);
    about.exec();
  }, true);
}
