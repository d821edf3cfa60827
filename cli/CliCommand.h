// Subcommands register themselves: each cli/cmd_*.cpp holds one command and a
// CliCommandRegistrar, so adding a command never edits main.cpp.
#pragma once
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

// Exit status contract.
enum CliExit : int {
  kExitDone = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitDeclined = 3,
  kExitNotReread = 4,
};

// Options every command sees, filled in by the global flags before a command runs.
struct CliGlobals {
  std::vector<std::string> disks;  // --disk FILE (and TARNWELL_DISKS)
  std::vector<std::string> images;  // --image FILE: image description files added as devices
  bool json = false;
  std::string geometry;            // --geometry H/S
  unsigned sectorSize = 512;       // --sector-size
};

// A command adds its subcommand with its options to the app and returns it, with the
// action that runs when that subcommand was given (after all parsing, so the globals
// are complete). The action returns the exit status.
using CliAction = std::function<int(CliGlobals &globals)>;
struct CliCommand {
  CLI::App *sub = nullptr;
  CliAction run;
};
using CliCommandSetup = std::function<CliCommand(CLI::App &app)>;

struct CliCommandRegistrar {
  CliCommandRegistrar(int order, CliCommandSetup setup);
};

// Adds the registered commands in their order.
std::vector<CliCommand> SetUpCommands(CLI::App &app);
