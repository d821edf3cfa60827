// tarnwell: the command line over the kernel and the command logic.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "cli/CliCommand.h"
#include "cli/KernelSession.h"
#include "kernel/interfaces/FrontEnd.h"

namespace {

std::vector<std::string> SplitColonList(const char *text) {
  std::vector<std::string> parts;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ':')) {
    if (!item.empty()) parts.push_back(item);
  }
  return parts;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Tarnwell: finds lost, deleted or damaged partitions and puts them back into the partition table.",
               "tarnwell"};
  app.set_version_flag("--version", std::string("tarnwell 0.1.0 (kernel ") + CKString(kKernelVersion).ToUtf8() + ")");
  app.require_subcommand(0, 1);
  // Global options may stand before or after the command, as in most disk tools.
  app.fallthrough();
  CliGlobals globals;
  app.add_option("--disk", globals.disks, "Use this raw image file or block device (a loop device over an image) as a hard disk "
                 "(repeatable); no other device is touched")
      ->type_name("FILE")
      ->allow_extra_args(false);  // one file per --disk, so a command name is never taken for a disk
  app.add_option("--image", globals.images, "Add this image (its description file) as a device (repeatable)")
      ->type_name("FILE")
      ->allow_extra_args(false);
  app.add_flag("--json", globals.json, "Print one JSON object on standard output");
  app.add_option("--geometry", globals.geometry, "Heads and sectors per track of --disk files (default 255/63)")
      ->type_name("H/S");
  app.add_option("--sector-size", globals.sectorSize, "Bytes per sector of --disk files (default 512; a block device has its own)");
  std::vector<CliCommand> commands = SetUpCommands(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    int rc = app.exit(e);
    if (rc == 0) return kExitDone;
    // --json may not have been parsed when the error came: look for it by hand.
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == "--json") {
        NoteFailure(e.what());
        std::cout << FailureJson(kExitUsage).dump(2) << std::endl;
        break;
      }
    }
    return kExitUsage;
  }
  if (globals.disks.empty()) {
    if (const char *env = std::getenv("TARNWELL_DISKS")) globals.disks = SplitColonList(env);
  }
  // Malformed disk-file options are usage errors, whatever command follows.
  const auto usageError = [&](const std::string &text) {
    std::cerr << "tarnwell: " << text << std::endl;
    NoteFailure(text);
    if (globals.json) std::cout << FailureJson(kExitUsage).dump(2) << std::endl;
    return kExitUsage;
  };
  u32 heads = 0, sectorsPerTrack = 0;
  if (!globals.geometry.empty() && !ParseGeometry(globals.geometry, heads, sectorsPerTrack))
    return usageError("--geometry wants HEADS/SECTORS with 1-255 heads and 1-63 sectors per track, not " +
                      globals.geometry);
  if (globals.sectorSize < 512 || globals.sectorSize > 65536 || (globals.sectorSize & (globals.sectorSize - 1)))
    return usageError("--sector-size must be a power of two from 512 to 65536");
  for (auto &command : commands) {
    if (!command.sub || !command.sub->parsed()) continue;
    const int rc = command.run(globals);
    if (rc != kExitDone && globals.json && !JsonPrinted()) std::cout << FailureJson(rc).dump(2) << std::endl;
    return rc;
  }
  std::cout << app.help();
  return kExitDone;
}
