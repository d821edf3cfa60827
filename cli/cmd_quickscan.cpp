// tarnwell quickscan DEV: looks for lost FAT and NTFS partitions as the window's
// QuickScan does, lists them with quality and evidence, and can keep the results.
#include <unistd.h>

#include <iostream>

#include "cli/FoundDrive.h"

namespace {

struct QuickScanArgs {
  std::string dev;
  u64 start = 0;
  u64 count = 0;
  std::string fileSystems;
  std::string save;
  std::string resume;
  bool skipFound = false;
};

int RunQuickScanCommand(CliGlobals &globals, const QuickScanArgs &args) {
  FoundScanOptions options;
  options.skipFound = args.skipFound;
  options.start = args.start;
  options.count = args.count;
  if (!args.fileSystems.empty() && !ParseFileSystemList(args.fileSystems, options.fileSystems)) {
    std::cerr << "tarnwell: --fs takes FAT12, FAT16, FAT32 and NTFS, separated by commas" << std::endl;
    return kExitUsage;
  }
  KernelSession session;
  std::string error;
  if (!session.Open(globals, error)) return Fail(error);
  std::unique_ptr<Scanner> scanner = OpenScanner(session, args.dev, error);
  if (!scanner) return Fail(error);
  bool progress = isatty(STDERR_FILENO) != 0;
  u8 flags = 0;
  if (!args.resume.empty()) {
    if (!LoadFoundResults(*scanner, args.resume, error)) return Fail(error);
    flags = RunScan(*scanner, progress);
  } else {
    flags = RunQuickScan(*scanner, options, progress);
  }
  if (!args.save.empty() && !scanner->SaveResults(CKString::FromUtf8(args.save)))
    return Fail("cannot save the scan results to " + args.save);
  if (globals.json) {
    nlohmann::json out = FoundJson(*scanner);
    out["stopped"] = (flags & kScanStopped) != 0;
    out["processed"] = scanner->GetProcessed();
    PrintJson(out);
  } else {
    PrintFoundTable(*scanner);
    if (flags & kScanStopped)
      std::cout << "Stopped after " << scanner->GetProcessed() << " sectors"
                << (args.save.empty() ? "" : "; the results file can go on with --resume") << ".\n";
  }
  return (flags & kScanStopped) ? kExitDeclined : kExitDone;
}

CliCommandRegistrar reg(40, [](CLI::App &app) {
  auto args = std::make_shared<QuickScanArgs>();
  CLI::App *sub = app.add_subcommand("quickscan", "Look for lost FAT and NTFS partitions (QuickScan)");
  sub->add_option("DEV", args->dev, "Device: number, name, display name or disk file")->required();
  sub->add_option("--start", args->start, "First sector of the range (default 0)");
  sub->add_option("--count", args->count, "Sectors in the range (default: to the end of the device)");
  sub->add_option("--fs", args->fileSystems, "File systems to look for (default FAT12,FAT16,FAT32,NTFS)")
      ->type_name("LIST");
  sub->add_option("--save", args->save, "Save the results (also of a stopped scan) to this file")->type_name("FILE");
  sub->add_flag("--skip-found", args->skipFound,
                "Go on after the end of each partition found (faster; may miss a volume inside an older one)");
  sub->add_option("--resume", args->resume, "Go on with the scan saved in this results file")->type_name("FILE");
  return CliCommand{sub, [args](CliGlobals &globals) { return RunQuickScanCommand(globals, *args); }};
});

}  // namespace
