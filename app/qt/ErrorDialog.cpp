/*
 * Builds a modal error box whose buttons come from a table of answer bits, and reports the one
 * pressed. All four answers are created, but those missing from the permitted mask are hidden. A
 * click stores its bit and ends the dialog with the same bit as result code, so exec() and
 * Pressed() agree.
 */
#include "app/qt/ErrorDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "kernel/core/KTypes.h"

namespace {
struct sErrorButton {
  u32 bit;
  const char *caption;
  const char *name;
};
constexpr sErrorButton kButtons[] = {
    {kAnswerAbort, "&Abort", "abort"},
    {kAnswerRetry, "&Retry", "retry"},
    {kAnswerIgnore, "&Ignore", "ignore"},
    {kAnswerIgnoreAll, "Ignore &All", "ignoreAll"},
};
}  // namespace

// The mask must contain at least one of the four bits, since no other control ends the dialog.
CErrorDialog::CErrorDialog(const QString &text, u32 permitted, QWidget *parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Tarnwell Error"));
  setObjectName(QStringLiteral("errorDialog"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);
  auto *layout = new QVBoxLayout(this);
  auto *top = new QHBoxLayout;
  auto *icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
  auto *message = new QLabel(text);
  message->setObjectName(QStringLiteral("text"));
  // Plain text keeps characters such as "<" in a message from being read as markup.
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setMinimumWidth(320);
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(message, 1);
  layout->addLayout(top);
  auto *row = new QHBoxLayout;
  row->addStretch(1);
  // The OK button exists in the template but is never shown.
  auto *ok = new QPushButton(QStringLiteral("&OK"));
  ok->setObjectName(QStringLiteral("ok"));
  ok->hide();
  row->addWidget(ok);
  bool first = true;
  for (const sErrorButton &b : kButtons) {
    auto *button = new QPushButton(QString::fromUtf8(b.caption));
    button->setObjectName(QString::fromUtf8(b.name));
    button->setAutoDefault(false);
    row->addWidget(button);
    if (!(permitted & b.bit)) {
      button->hide();
      continue;
    }
    // The first permitted button in table order becomes the default: Retry, for instance, when
    // Abort is not permitted.
    if (first) {
      button->setDefault(true);
      button->setFocus();
      first = false;
    }
    u32 bit = b.bit;
    connect(button, &QPushButton::clicked, this, [this, bit] {
      // The answer is stored before done(), so it is already set for whatever runs while the
      // dialog closes.
      pressed_ = bit;
      done(int(bit));
    });
  }
  layout->addLayout(row);
}

// Hidden buttons are found too, so a result does not mean that the answer is permitted. Bit 0
// stands for the hidden OK button, and an unknown bit gives null.
QPushButton *CErrorDialog::Button(u32 bit) const {
  for (const sErrorButton &b : kButtons)
    if (b.bit == bit) return findChild<QPushButton *>(QString::fromUtf8(b.name));
  return bit == 0 ? findChild<QPushButton *>(QStringLiteral("ok")) : nullptr;
}

void CErrorDialog::closeEvent(QCloseEvent *event) {
  if (pressed_ == 0) event->ignore();
  else QDialog::closeEvent(event);
}
