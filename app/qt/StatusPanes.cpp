/*
 * Draws the two status bar parts. CProgressPane paints itself and has two modes chosen by
 * percent_: negative shows the text, anything else the bar. CActivityPane paints nothing itself
 * and passes its values to three child labels. DurationText supplies the time format for the
 * latter.
 */
#include "app/qt/StatusPanes.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>

#include "app/Layout.h"
#include "app/qt/GuiIcons.h"

CProgressPane::CProgressPane(QWidget *parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

// Setting a text also leaves bar mode, so a new text replaces a running bar at once.
void CProgressPane::SetText(const QString &text) {
  text_ = text;
  percent_ = -1;
  update();
}

// Any negative value becomes -1 and values above 100 are cut, so 140 is stored as 100. The text is
// kept and reappears when the bar ends.
void CProgressPane::SetPercent(int percent) {
  percent_ = percent < 0 ? -1 : qMin(percent, 100);
  update();
}

QSize CProgressPane::sizeHint() const { return {200, fontMetrics().height() + 6}; }

void CProgressPane::paintEvent(QPaintEvent *) {
  QPainter p(this);
  QRect area = rect().adjusted(1, 1, -1, -1);
  p.setPen(palette().color(QPalette::Mid));
  // A one-pixel outline extends one pixel past the rectangle's width and height, so it is shrunk
  // to stay inside the area.
  p.drawRect(area.adjusted(0, 0, -1, -1));
  QRect inner = area.adjusted(1, 1, -1, -1);
  if (percent_ < 0) {
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(inner.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
    return;
  }
  QRect bar = inner;
  bar.setWidth(ProgressBarWidth(inner.width(), percent_));
  QLinearGradient gradient(bar.topLeft(), bar.topRight());
  gradient.setColorAt(0, QColor(0, 255, 0));
  gradient.setColorAt(1, QColor(0, 100, 0));
  p.fillRect(bar, gradient);
  // Up to 10 percent the bar is too short for its figure.
  if (*ProgressTextFormat(percent_)) {
    p.setPen(palette().color(QPalette::HighlightedText));
    p.drawText(bar, Qt::AlignCenter, QStringLiteral("%1%").arg(percent_));
  }
}

CActivityPane::CActivityPane(QWidget *parent)
    : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)), times_(new QLabel(this)) {
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  icon_->setFixedSize(16, 16);
  text_->setTextFormat(Qt::PlainText);
  text_->setMinimumWidth(50);
  // The text's own width is ignored, so a long message is cut off instead of widening the window;
  // SetText offers it as a tooltip too.
  text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  times_->setTextFormat(Qt::PlainText);
  times_->setObjectName(QStringLiteral("times"));
  layout->addWidget(icon_);
  layout->addWidget(text_, 1);
  layout->addWidget(times_);
}

void CActivityPane::SetText(const QString &text) {
  text_->setText(text);
  text_->setToolTip(text);
}

// Zero and negative frames clear the icon, but frame_ keeps the number as passed.
void CActivityPane::SetFrame(int frame) {
  frame_ = frame;
  if (frame <= 0) icon_->clear();
  else icon_->setPixmap(BusyFrame(frame));
}

// 3725 seconds give h = 1, m = 62 % 60 = 2, s = 5, hence "1:02:05"; 65 seconds give "1:05".
// Negative input counts as zero and gives "0:00".
QString DurationText(qint64 seconds) {
  if (seconds < 0) seconds = 0;
  qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
  return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar('0'));
}

void CActivityPane::SetTimes(qint64 elapsed, qint64 remaining) {
  QString text = QStringLiteral("Elapsed %1").arg(DurationText(elapsed));
  // A remaining time of zero or less is left out, and only the elapsed time shows.
  if (remaining > 0) text += QStringLiteral("   Remaining %1").arg(DurationText(remaining));
  times_->setText(text);
}

void CActivityPane::ClearTimes() { times_->clear(); }
QString CActivityPane::Text() const { return text_->text(); }
QString CActivityPane::TimesText() const { return times_->text(); }
