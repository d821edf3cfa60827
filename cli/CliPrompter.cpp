#include "cli/CliPrompter.h"

#include <unistd.h>

#include <iostream>

#include "app/BootSectorCheck.h"
#include "cli/EditConfirm.h"

namespace {

bool AskOnTerminal(const Text &question) {
  std::cerr << ToUtf8(question) << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace

int CliPrompter::MessageBox(const sMessageBox &box) {
  // Messages reach the log as well; only questions are shown here.
  if (box.buttons == eButtons::ok) return baOk;
  if (box.question == eQuestion::proceed && yes_) return baYes;
  if (isatty(STDIN_FILENO)) return AskOnTerminal(box.text) ? baYes : baNo;
  std::cerr << "tarnwell: " << ToUtf8(box.text) << "\ntarnwell: answered No"
            << (box.question == eQuestion::proceed ? " (confirm with --yes when not on a terminal)" : "") << std::endl;
  return baNo;
}

u32 CliPrompter::ErrorDialog(const Text &text, u32 permitted) {
  std::cerr << "tarnwell: " << ToUtf8(text) << std::endl;
  if (permitted & 4) return 4;  // Ignore: a bad sector never hangs a script
  return permitted & 1;
}

bool CliPrompter::BootSectorDialog(sBootSectorDialog &state) {
  // Where the window asks (two sound sectors that disagree), the command line changes
  // nothing: only the user can tell which one describes the volume.
  state.action = baDoNotFix;
  std::cerr << "tarnwell: the boot sectors are kept as they stand (they disagree with each other; check them with "
               "the window)"
            << std::endl;
  return true;
}

bool CliPrompter::ConfirmWrites(const Text &plan) {
  std::cerr << ToUtf8(plan);
  return ::ConfirmWrites(yes_, "Write these sectors?");
}

void CliLog::Information(const Text &text) { std::cerr << "tarnwell: " << ToUtf8(text) << std::endl; }
void CliLog::Warning(const Text &text) { std::cerr << "tarnwell: " << ToUtf8(text) << std::endl; }
void CliLog::Error(const Text &text) { std::cerr << "tarnwell: " << ToUtf8(text) << std::endl; }
