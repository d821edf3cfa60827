// tarnwell delete DEV --start S: removes the partition starting at S from the table
// (a logical one from the chain of extended boot records). The volume's sectors stay.
#include "cli/EditConfirm.h"

namespace {

struct Options {
  std::string dev;
  u64 start = 0;
  bool yes = false;
};
Options options;

int RunDelete(CliGlobals &globals) {
  KernelSession session;
  EditTarget target;
  if (int rc = OpenEditTarget(session, globals, options.dev, target)) return rc;
  return RunTableEdit(globals, target, options.yes, "delete",
                      [](CKTableEditor &e) { return e.DeletePartition(options.start); });
}

CliCommandRegistrar registrar(61, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("delete", "Remove the partition starting at sector S from the partition table");
  command.sub->add_option("DEV", options.dev, "The disk")->required();
  command.sub->add_option("--start", options.start, "First sector of the partition")->required();
  command.sub->add_flag("--yes", options.yes, "Write without asking");
  command.run = RunDelete;
  return command;
});

}  // namespace
