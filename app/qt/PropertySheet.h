// The property sheet of a node: one read-only "General" page of labelled fields and
// check boxes, with OK and Cancel (there is nothing to apply).
#pragma once
#include <QDialog>

#include "app/Seams.h"

class CPropertySheet : public QDialog {
  Q_OBJECT
public:
  CPropertySheet(const QString &title, const sPropertyPage &page, QWidget *parent);
};
