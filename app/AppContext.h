// What every part of the command logic reaches: the machinery, the panes' models and
// the seams. One instance lives in the application object.
#pragma once
#include <functional>

#include "app/Seams.h"

class COperations;
class CLogView;
class CListView;
class CTreeView;
class CUpdateUI;
class CNode;
class Root;
class Events;

// Makes a new, not yet created kernel root (the caller calls Create and deletes it).
using RootFactory = std::function<Root *()>;

struct CAppContext {
  COperations &ops;
  CLogView &log;
  CListView &list;
  CTreeView &tree;
  CUpdateUI &ui;
  UiPort &port;
  Prompter &prompter;
  FileChooser &chooser;
  Events &events;
  RootFactory makeRoot;
  // Applies the enabling of whatever node is current (the window's choice).
  std::function<void()> applyCurrentEnabling;
};
