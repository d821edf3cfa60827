/*
 * Gathers command setups as registrars are constructed, then sorts them and runs each against the
 * app to obtain its subcommand and action.
 */
#include "cli/CliCommand.h"

#include <algorithm>

namespace {
struct Entry {
  int order;
  CliCommandSetup setup;
};
std::vector<Entry> &Registry() {
  // Built on first use, so registrars in other source files can run during static initialization
  // in whatever order.
  static std::vector<Entry> entries;
  return entries;
}
}  // namespace

CliCommandRegistrar::CliCommandRegistrar(int order, CliCommandSetup setup) {
  Registry().push_back({order, std::move(setup)});
}

std::vector<CliCommand> SetUpCommands(CLI::App &app) {
  auto &entries = Registry();
  // Stable, so equal orders keep registration order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.order < b.order; });
  std::vector<CliCommand> commands;
  for (auto &e : entries) commands.push_back(e.setup(app));
  return commands;
}
