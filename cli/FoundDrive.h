// Found partitions on the command line: running a QuickScan as the window runs it,
// loading one from a results file, listing what it found, and resolving `--found K
// [--results FILE]` to the drive of found partition K.
#pragma once
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "app/FoundFilter.h"
#include "app/FoundResults.h"
#include "cli/KernelSession.h"

struct FoundScanOptions {
  u64 start = 0;
  u64 count = 0;  // 0: to the device's end
  u8 fileSystems = fsFAT12 | fsFAT16 | fsFAT32 | fsNTFS;
  // The window's kind 2: go on after the end of each partition found. Off by default, so
  // that a volume of a former layout never hides the present one inside it.
  bool skipFound = false;
};

// "FAT16,FAT32,NTFS" (any case, FAT12 allowed) into file-system bits; false for an
// unknown name.
bool ParseFileSystemList(const std::string &text, u8 &bits);

// The scanner of the device named by dev; null with the reason.
std::unique_ptr<Scanner> OpenScanner(KernelSession &session, const std::string &dev, std::string &error);

// Runs a QuickScan (kind 1, or 2 with skipFound); Ctrl-C asks it to stop. The run flags.
u8 RunQuickScan(Scanner &scanner, const FoundScanOptions &options, bool showProgress);
// Runs (or resumes) the scan as configured, with progress and Ctrl-C as a stop request.
u8 RunScan(Scanner &scanner, bool showProgress);
// Bytes per sector of the scanned device (512 when it cannot be told).
u32 ScannedBytesPerSector(Scanner &scanner);

// Keeps the scan's results as the latest of its disk (see app/DiskResults.h); a
// warning on standard error when they cannot be kept.
void KeepLatestResults(Scanner &scanner);
// Loads the latest results of the scanner's disk, saying on standard error which file;
// false (nothing said) when there are none.
bool LoadLatestResults(Scanner &scanner);

// {"found":[...]} and the readable table; with a filter only what passes it (each row
// keeps its index in the scan).
nlohmann::json FoundJson(Scanner &scanner, const sFoundFilter *filter = nullptr);
// With explain, a column names each row's evidence bits; without, a legend line under
// the table names the bits that occur.
void PrintFoundTable(Scanner &scanner, const sFoundFilter *filter = nullptr, bool explain = false);
// The `--explain` flag of the commands that print that table.
void AddExplainOption(CLI::App *sub, bool &explain);

// The scan behind `--found K [--results FILE]`: the results of FILE, or a QuickScan of
// the whole device run now, and the drive of its found partition K.
struct FoundDrive {
  std::unique_ptr<Scanner> scanner;
  std::unique_ptr<Drive> wrapper;  // released before the scanner
};
bool ResolveFoundDrive(KernelSession &session, const std::string &dev, u32 index, const std::string &resultsFile,
                       FoundDrive &out, std::string &error);

// The `--found K [--results FILE]` options of the drive commands.
struct FoundOption {
  int index = -1;  // -1: not given
  std::string results;
  void AddTo(CLI::App *sub);
  bool Given() const { return index >= 0; }
};

// The options the scan commands share, in their order: DEV, --start, --count, --fs
// (fsHelp names the command's default set) and --save.
void AddScanOptions(CLI::App *sub, std::string &dev, u64 &start, u64 &count, std::string &fileSystems,
                    const char *fsHelp, std::string &save);
