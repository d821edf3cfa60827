// tarnwell set-active DEV --start S: makes the primary partition at S the active one.
#include "cli/EditConfirm.h"

namespace {

struct Options {
  std::string dev;
  u64 start = 0;
  bool yes = false;
};
Options options;

int RunSetActive(CliGlobals &globals) {
  KernelSession session;
  EditTarget target;
  if (int rc = OpenEditTarget(session, globals, options.dev, target)) return rc;
  return RunTableEdit(globals, target, options.yes, "set-active",
                      [](CKTableEditor &e) { return e.SetActive(options.start); });
}

CliCommandRegistrar registrar(62, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("set-active", "Make the primary partition starting at sector S the active one");
  command.sub->add_option("DEV", options.dev, "The disk")->required();
  command.sub->add_option("--start", options.start, "First sector of the partition")->required();
  command.sub->add_flag("--yes", options.yes, "Write without asking");
  command.run = RunSetActive;
  return command;
});

}  // namespace
