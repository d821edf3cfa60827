// tarnwell quickscan DEV: looks for lost FAT and NTFS partitions as the window's
// QuickScan does, lists them with quality and evidence, and can keep the results.
#include <unistd.h>

#include <iostream>

#include "cli/FoundDrive.h"

namespace {

// Runs a new scan or goes on with a saved one, then keeps, saves and prints what was found.
// RunQuickScanCommand checks the text options before it opens the session, so a typing error costs
// no disk access. Both ways of scanning work on the same scanner and return flags, and the later
// steps read their results from it. A stopped scan passes through the same steps, so its partial
// results are kept and shown too.
struct QuickScanArgs {
  std::string dev;
  u64 start = 0;
  u64 count = 0;
  std::string fileSystems;
  std::string save;
  std::string resume;
  bool skipFound = false;
  std::string readMode = "auto";
  bool explain = false;
};

int RunQuickScanCommand(CliGlobals &globals, const QuickScanArgs &args) {
  FoundScanOptions options;
  options.skipFound = args.skipFound;
  options.start = args.start;
  options.count = args.count;
  // An empty list skips the parser and leaves the default set in FoundScanOptions as it is.
  if (!args.fileSystems.empty() && !ParseFileSystemList(args.fileSystems, options.fileSystems)) {
    std::cerr << "tarnwell: --fs takes FAT12, FAT16, FAT32 and NTFS, separated by commas" << std::endl;
    return kExitUsage;
  }
  eScanReadMode readMode = eScanReadMode::kAuto;
  if (!ParseReadMode(args.readMode, readMode)) {
    std::cerr << "tarnwell: --read-mode takes auto, spans or places" << std::endl;
    return kExitUsage;
  }
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  std::unique_ptr<Scanner> scanner = OpenScanner(session, args.dev, error);
  if (!scanner) return Fail(error);
  // Set before the branch below, so the read mode applies to a resumed scan as well as to a new
  // one.
  scanner->SetReadMode(readMode);
  // Progress depends on stderr alone, so redirecting stdout to a file does not hide it.
  bool progress = isatty(STDERR_FILENO) != 0;
  u8 flags = 0;
  if (!args.resume.empty()) {
    // The saved results must be in the scanner before RunScan goes on from them. This path does
    // not pass options, so --start, --count, --fs and --skip-found have no effect through it.
    if (!LoadFoundResults(*scanner, args.resume, error)) return Fail(error);
    flags = RunScan(*scanner, progress);
  } else {
    flags = RunQuickScan(*scanner, options, progress);
  }
  // Done before --save, so a results file that cannot be written does not prevent this step.
  KeepLatestResults(*scanner);
  if (!args.save.empty() && !SaveFoundResults(*scanner, args.save))
    return Fail("cannot save the scan results to " + args.save);
  if (globals.json) {
    nlohmann::json out = FoundJson(*scanner);
    out["stopped"] = (flags & kScanStopped) != 0;
    out["processed"] = scanner->GetProcessed();
    out["read_mode"] = ReadModeName(scanner->GetReadMode());
    PrintJson(out);
  } else {
    PrintFoundTable(*scanner, nullptr, args.explain);
    if (flags & kScanStopped)
      std::cout << "Stopped after " << scanner->GetProcessed() << " sectors"
                << (args.save.empty() ? "" : "; the results file can go on with --resume") << ".\n";
  }
  // Stopping early has its own exit status, so a script can tell partial results from a finished
  // scan even though both are printed.
  return (flags & kScanStopped) ? kExitDeclined : kExitDone;
}

CliCommandRegistrar reg(40, [](CLI::App &app) {
  // The options are bound by reference, and parsing happens after this lambda has returned, so
  // they live on the heap. The copy of the pointer in the run handler keeps them alive until then;
  // plain locals would dangle.
  auto args = std::make_shared<QuickScanArgs>();
  CLI::App *sub = app.add_subcommand("quickscan", "Look for lost FAT and NTFS partitions (QuickScan)");
  AddScanOptions(sub, args->dev, args->start, args->count, args->fileSystems, "File systems to look for (default FAT12,FAT16,FAT32,NTFS)", args->save);
  AddExplainOption(sub, args->explain);
  sub->add_flag("--skip-found", args->skipFound,
                "Go on after the end of each partition found (faster; may miss a volume inside an older one)");
  sub->add_option("--resume", args->resume, "Go on with the scan saved in this results file")->type_name("FILE");
  sub->add_option("--read-mode", args->readMode,
                  "How the disk is read: auto (measured at the start), spans (streaming) or places")
      ->type_name("MODE");
  return CliCommand{sub, [args](CliGlobals &globals) { return RunQuickScanCommand(globals, *args); }};
});

}  // namespace
