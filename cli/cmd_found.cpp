// tarnwell found DEV --results FILE: the found partitions stored in a scan-results file.
#include "cli/FoundDrive.h"

namespace {

struct FoundArgs {
  std::string dev;
  std::string results;
};

int RunFound(CliGlobals &globals, const FoundArgs &args) {
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  std::unique_ptr<Scanner> scanner = OpenScanner(session, args.dev, error);
  if (!scanner) return Fail(error);
  if (!LoadFoundResults(*scanner, args.results, error)) return Fail(error);
  if (globals.json) PrintJson(FoundJson(*scanner));
  else PrintFoundTable(*scanner);
  return kExitDone;
}

CliCommandRegistrar reg(41, [](CLI::App &app) {
  auto args = std::make_shared<FoundArgs>();
  CLI::App *sub = app.add_subcommand("found", "List the found partitions of a scan-results file");
  sub->add_option("DEV", args->dev, "Device the results belong to")->required();
  sub->add_option("--results", args->results, "Scan-results file")->required()->type_name("FILE");
  return CliCommand{sub, [args](CliGlobals &globals) { return RunFound(globals, *args); }};
});

}  // namespace
