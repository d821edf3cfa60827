// What the window tests share: the demo disk (made by sfdisk, mkfs.fat, mkntfs, mtools
// and ntfscp, with one file deleted by mdel), a session of the window on it, and
// helpers that wait for the workers' results while the event loop runs.
#pragma once
#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>

#include "app/Application.h"
#include "app/qt/GuiSession.h"
#include "app/qt/MainWindow.h"

namespace guitest {

// Builds the demo disk into dir; empty on failure (with the reason in error).
std::string MakeDemoDisk(const QString &dir, QString &error);

// A session of the window on these disk files, its desktop recording instead of
// opening anything; null when it cannot start (with the reason in error).
std::unique_ptr<CGuiSession> StartOnDisks(const QStringList &images, QString &error);

// The texts of column 0 of a tree or list's top-level items, or of an item's children.
QStringList Texts(QTreeWidget *widget);
QStringList ChildTexts(QTreeWidgetItem *item);
// The first child whose label starts with prefix; null when none.
QTreeWidgetItem *ChildStartingWith(QTreeWidgetItem *item, const QString &prefix);
QTreeWidgetItem *ChildWithIcon(QTreeWidgetItem *item, const std::function<bool(CNode *)> &test);

// Runs handler on the next modal widget of type T, from inside its own event loop;
// done() tells whether it ran.
class ModalWatcher : public QObject {
public:
  explicit ModalWatcher(std::function<bool(QWidget *)> handler);
  bool Done() const { return done_; }

private:
  std::function<bool(QWidget *)> handler_;
  QTimer timer_;
  bool done_ = false;
};

// Every log text, newest first.
QStringList LogTexts(CApplication &app);
bool Logged(CApplication &app, const QString &text);

}  // namespace guitest
