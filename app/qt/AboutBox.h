// The about box: the program's picture, name and version, and where to get help.
#pragma once
#include <QDialog>

class CAboutBox : public QDialog {
  Q_OBJECT
public:
  CAboutBox(const QString &reportAddress, const QString &manualPath, QWidget *parent);
};
