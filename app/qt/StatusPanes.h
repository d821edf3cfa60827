// The two parts of the status bar. Part 0 shows a text or the progress bar (a green
// gradient with the percentage once it passes 10); part 1 shows the busy animation,
// a text and the elapsed and remaining time of the running operation.
#pragma once
#include <QLabel>
#include <QWidget>

class CProgressPane : public QWidget {
  Q_OBJECT
public:
  explicit CProgressPane(QWidget *parent = nullptr);
  void SetText(const QString &text);
  void SetPercent(int percent);  // -1: back to the text
  int Percent() const { return percent_; }
  QString Text() const { return text_; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QString text_;
  int percent_ = -1;
};

class CActivityPane : public QWidget {
  Q_OBJECT
public:
  explicit CActivityPane(QWidget *parent = nullptr);
  void SetText(const QString &text);
  void SetFrame(int frame);  // 0: no icon
  void SetTimes(qint64 elapsed, qint64 remaining);
  void ClearTimes();
  QString Text() const;
  QString TimesText() const;
  int Frame() const { return frame_; }

private:
  QLabel *icon_;
  QLabel *text_;
  QLabel *times_;
  int frame_ = 0;
};

// "h:mm:ss" (or "m:ss" under an hour).
QString DurationText(qint64 seconds);
