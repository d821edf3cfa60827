// tarnwell delete DEV --start S: removes the partition starting at S from the table
// (a logical one from the chain of extended boot records). The volume's sectors stay.
#include "cli/EditConfirm.h"

namespace {

CliCommandRegistrar registrar(61, [](CLI::App &app) {
  return AddStartSectorEdit(app, "delete", "Remove the partition starting at sector S from the partition table",
                            eEditCommand::deletePartition,
                            [](Device &d, u64 start) { return d.DeletePartition(start); });
});

}  // namespace
