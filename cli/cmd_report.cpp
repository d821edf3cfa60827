// tarnwell report FILE: writes the hardware report, an XML document describing every
// device, partition record and drive with raw dumps of their deciding sectors.
#include <iostream>

#include "cli/KernelSession.h"

namespace {

std::string file;

int RunReport(CliGlobals &globals) {
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  if (!session.root().WriteHardwareReport(CKString(u"Tarnwell"), CKString::FromUtf8(file)))
    return Fail("the hardware report could not be written to " + file +
                " (it must be a regular file that is not a disk of this run)");
  if (globals.json) PrintJson({{"file", file}});
  else std::cout << "report: hardware information saved to " << file << "\n";
  return kExitDone;
}

CliCommandRegistrar registrar(67, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("report", "Write the hardware report (XML)");
  command.sub->add_option("FILE", file, "The report file (replaced only when the report is complete)")->required();
  command.run = RunReport;
  return command;
});

}  // namespace
