/*
 * Lays out the about box in its constructor: picture and rich text side by side, with an OK button
 * below that closes the dialog.
 */
#include "app/qt/AboutBox.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "app/Application.h"
#include "app/qt/GuiIcons.h"
#include "app/qt/GuiText.h"
#include "kernel/core/KTypes.h"

CAboutBox::CAboutBox(const QString &reportAddress, const QString &manualPath, QWidget *parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Tarnwell"));
  setObjectName(QStringLiteral("aboutBox"));
  auto *layout = new QVBoxLayout(this);
  auto *top = new QHBoxLayout;
  auto *picture = new QLabel;
  picture->setPixmap(ProgramIcon().pixmap(96, 96));
  top->addWidget(picture, 0, Qt::AlignTop);
  auto *text = new QLabel;
  text->setObjectName(QStringLiteral("aboutText"));
  text->setTextFormat(Qt::RichText);
  text->setOpenExternalLinks(true);
  // Lets the links be followed by mouse or keyboard and the text be selected; with external links
  // on, the label opens them itself rather than emitting a signal.
  text->setTextInteractionFlags(Qt::TextBrowserInteraction);
  QString links;
  // An empty path or address drops its link, so the last paragraph may hold two links, one or
  // none.
  if (!manualPath.isEmpty())
    links += QStringLiteral("<a href=\"%1\">The manual</a><br>").arg(QUrl::fromLocalFile(manualPath).toString());
  if (!reportAddress.isEmpty())
    links += QStringLiteral("<a href=\"%1\">Report a problem</a>").arg(reportAddress.toHtmlEscaped());
  // One call with three arguments fills the markers in a single pass, so a percent sequence inside
  // the links, such as %25, is not mistaken for a marker.
  text->setText(QStringLiteral("<h2>%1</h2><p>Version %2</p>"
                               "<p>Finds lost, deleted or damaged partitions and puts them back<br>"
                               "into the partition table. It writes nothing to a disk<br>"
                               "that you did not ask for and confirm.</p><p>%3</p>")
                    .arg(Q(kProductName), Q(kProductVersion), links));
  top->addWidget(text, 1);
  layout->addLayout(top);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}
