// The desktop around the window: opening addresses and files with their default
// handlers, the warning sound, where the manual lies and the problem-report address
// (the setting "ProblemReportAddress" of the Tarnwell settings, or the built-in one).
#pragma once
#include "app/Seams.h"

class CGuiDesktop : public Desktop {
public:
  bool OpenUrl(const std::string &url) override;
  bool OpenPath(const std::string &path) override;
  void Beep() override;
  // The folder below which the manual ("manual/index.html") lies: next to the program
  // in a build, or the program's shared data folder once installed.
  std::string ProgramFolder() override;
  std::string ProblemReportAddress() override;

  // What the about box links to.
  std::string ManualPath();
  std::string ReportAddress();

  // Tests record what would be opened instead of starting a browser, and say where
  // the manual lies.
  void SetRecordOnly(bool on) { recordOnly_ = on; }
  void SetProgramFolder(const std::string &folder) { programFolder_ = folder; }
  const std::vector<std::string> &Opened() const { return opened_; }

private:
  bool recordOnly_ = false;
  std::string programFolder_;
  std::vector<std::string> opened_;
};
