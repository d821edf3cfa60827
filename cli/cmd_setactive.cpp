// tarnwell set-active DEV --start S: makes the primary partition at S the active one.
#include "cli/EditConfirm.h"

namespace {

CliCommandRegistrar registrar(62, [](CLI::App &app) {
  return AddStartSectorEdit(app, "set-active", "Make the primary partition starting at sector S the active one",
                            eEditCommand::setActive,
                            [](Device &d, u64 start) { return d.SetActive(start); });
});

}  // namespace
