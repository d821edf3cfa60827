// The command line's prompter and log for the flows it shares with the window: on a
// terminal it asks; otherwise it answers from the command's flags (--yes goes on with
// what was asked for; a lesser way after a failure is declined), and a boot-sector
// question takes the clear-cut repair or leaves the sectors alone.
#pragma once
#include "app/RecoverFlow.h"
#include "app/Seams.h"

class CliPrompter : public Prompter {
public:
  explicit CliPrompter(bool yes) : yes_(yes) {}
  int MessageBox(const sMessageBox &box) override;
  u32 ErrorDialog(const Text &text, u32 permitted) override;
  bool BootSectorDialog(sBootSectorDialog &state) override;
  bool ConfirmWrites(const Text &plan) override;
  void PropertySheet(const Text &, const sPropertyPage &) override {}
  void AboutBox() override {}

private:
  bool yes_;
};

// Log entries on standard error.
class CliLog : public RecoverLog {
public:
  void Information(const Text &text) override;
  void Warning(const Text &text) override;
  void Error(const Text &text) override;
};
