// tarnwell superscan DEV: reads every sector of the range and rebuilds FAT and NTFS
// volumes from their boot sectors and structures (NTFS also from its MFT records alone);
// Ctrl-C stops and keeps what was found, and a saved stopped scan goes on with --resume.
#include <unistd.h>

#include <iostream>

#include "cli/FoundDrive.h"

namespace {

// Turns one command line into one scan: the file system list is checked before a device is opened,
// then the scanner either takes its state from a results file or gets fresh options. After the run
// the results are kept, saved if asked, and only then printed.
struct SuperScanArgs {
  std::string dev;
  u64 start = 0;
  u64 count = 0;
  std::string fileSystems;
  std::string save;
  std::string resume;
  bool explain = false;
};

int RunSuperScanCommand(CliGlobals &globals, const SuperScanArgs &args) {
  u8 fileSystems = fsFAT16 | fsFAT32 | fsNTFS;
  if (!args.fileSystems.empty() && !ParseFileSystemList(args.fileSystems, fileSystems)) {
    std::cerr << "tarnwell: --fs takes FAT12, FAT16, FAT32 and NTFS, separated by commas" << std::endl;
    return kExitUsage;
  }
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  std::unique_ptr<Device> device = session.ResolveDevice(args.dev, error);
  if (!device) return Fail(error);
  if (!device->HasMedia()) return Fail("Device is not ready");
  std::unique_ptr<Scanner> scanner(device->CreateScanner());
  if (!scanner) return Fail("Scanner is not defined");
  if (!args.resume.empty()) {
    if (!LoadFoundResults(*scanner, args.resume, error)) return Fail(error);
    u8 kind = 0, fs = 0;
    u32 unallocated = 0, low = 0, high = 0, ignore = 0;
    u64 start = 0, count = 0;
    // The range and file systems come from the loaded results, not from the arguments. Only the
    // kind is used here, to turn away results of another scan type before the scan starts.
    scanner->GetOptions(kind, unallocated, start, count, fs, low, high, ignore);
    if (kind != skSuperScan) return Fail(args.resume + " holds QuickScan results; quickscan --resume goes on with them");
  } else {
    // The window's SuperScan: no file types, unreadable sectors passed over as runs.
    scanner->SetOptions(skSuperScan, 0, args.start, args.count, fileSystems, 0, 0, 1);
  }
  u8 flags = RunScan(*scanner, isatty(STDERR_FILENO) != 0);
  // Keeping and saving come before any output and do not depend on the stopped flag, so an
  // interrupted scan can be resumed. If saving fails, the command ends without printing the
  // results.
  KeepLatestResults(*scanner);
  if (!args.save.empty() && !SaveFoundResults(*scanner, args.save))
    return Fail("cannot save the scan results to " + args.save);
  if (globals.json) {
    nlohmann::json out = FoundJson(*scanner);
    out["stopped"] = (flags & kScanStopped) != 0;
    out["processed"] = scanner->GetProcessed();
    if (!args.save.empty()) out["results"] = args.save;
    PrintJson(out);
  } else {
    PrintFoundTable(*scanner, nullptr, args.explain);
    if (flags & kScanStopped)
      std::cout << "Stopped by User at sector " << scanner->GetProcessed()
                << (args.save.empty() ? "" : "; superscan --resume goes on with the saved results") << ".\n";
  }
  // A stopped scan has printed its results but still does not exit with kExitDone, so a script can
  // tell a partial search from a full one.
  return (flags & kScanStopped) ? kExitDeclined : kExitDone;
}

CliCommandRegistrar reg(42, [](CLI::App &app) {
  // Parsing fills these fields after this lambda has returned, so they cannot be locals. The copy
  // of the pointer captured by the run callback keeps them alive until the command has run.
  auto args = std::make_shared<SuperScanArgs>();
  CLI::App *sub = app.add_subcommand("superscan", "Read every sector and rebuild lost FAT and NTFS volumes (SuperScan)");
  AddScanOptions(sub, args->dev, args->start, args->count, args->fileSystems, "File systems to look for (default FAT16,FAT32,NTFS; FAT12 may be added)", args->save);
  AddExplainOption(sub, args->explain);
  auto *resume = sub->add_option("--resume", args->resume, "Go on with the SuperScan saved in this results file")
                     ->type_name("FILE");
  // The three options are looked up by name, so AddScanOptions must have added them first.
  resume->excludes(sub->get_option("--start"))->excludes(sub->get_option("--count"))->excludes(sub->get_option("--fs"));
  return CliCommand{sub, [args](CliGlobals &globals) { return RunSuperScanCommand(globals, *args); }};
});

}  // namespace
