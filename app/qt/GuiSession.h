// One run of the window: the disks it works on, the window, the seams and the command
// logic, created and torn down in the order the logic needs.
#pragma once
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "app/Seams.h"
#include "app/qt/GuiDesktop.h"

class CApplication;
class CGuiFileChooser;
class CGuiPrompter;
class CMainWindow;

struct sGuiOptions {
  std::vector<std::string> disks;  // --disk FILE (and TARNWELL_DISKS): image files as the hard disks
  std::vector<std::string> images;  // --image FILE: image description files added as devices
  std::string geometry;            // --geometry H/S
  u32 sectorSize = 512;            // --sector-size
  bool help = false, version = false;
};

// The options of a command line (the program name first); false with the reason on a
// usage error. TARNWELL_DISKS (colon-separated) stands in when no --disk is given.
bool ParseGuiOptions(const QStringList &arguments, sGuiOptions &options, QString &error);
QString GuiUsage();

class CGuiSession {
public:
  CGuiSession();
  ~CGuiSession();
  CGuiSession(const CGuiSession &) = delete;
  CGuiSession &operator=(const CGuiSession &) = delete;

  // Installs the disks, builds the window and starts the logic; the splash shows while
  // the kernel enumerates. The window is not shown yet. False with the reason when the
  // options cannot be used. lockFile excludes the commands of other instances.
  bool Start(const sGuiOptions &options, QString &error, const std::string &lockFile = {});

  CMainWindow &Window() { return *window_; }
  CApplication &App() { return *app_; }
  CGuiDesktop &Desktop() { return desktop_; }

private:
  std::unique_ptr<CMainWindow> window_;
  CGuiDesktop desktop_;
  std::unique_ptr<CGuiPrompter> prompter_;
  std::unique_ptr<CGuiFileChooser> chooser_;
  ThreadWorkerRunner runner_;
  SystemClock clock_;
  std::unique_ptr<CApplication> app_;
};
