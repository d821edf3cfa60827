// tarnwell found DEV --results FILE: the found partitions stored in a scan-results file,
// optionally through the found-partition filter of the window.
#include <iostream>
#include <sstream>

#include "cli/FoundDrive.h"

namespace {

// Prints the found partitions of a stored scan, narrowed by a filter; no scan is run here.
// RunFound has BuildFilter turn the option texts into the filter, opens a scanner for the device,
// loads the named results file or the latest kept scan into it, and hands both to the JSON or
// table printer. The filter comes first, so a malformed option ends with the usage code before the
// session is opened.
struct FoundArgs {
  std::string dev;
  std::string results;
  std::string fileSystems;
  std::string sizeMiB;
  std::string qualities;
  std::string evidence;
  bool explain = false;
};

// The whole text must be a number: 12x stops after 2 of its 3 characters and is refused, as are
// empty text and a number too large for the type. value may have been overwritten even when the
// result is false.
bool ParseNumber(const std::string &text, u64 &value, int base = 10) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    value = std::stoull(text, &used, base);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

// The filter the options describe; false with the reason for a malformed one.
bool BuildFilter(const FoundArgs &a, sFoundFilter &f, std::string &error) {
  // An option left empty keeps what sFoundFilter starts with; a given one replaces that part.
  if (!a.fileSystems.empty()) {
    u8 bits = 0;
    if (!ParseFileSystemList(a.fileSystems, bits)) {
      error = "--fs takes FAT12, FAT16, FAT32 and NTFS, separated by commas";
      return false;
    }
    f.showFat12 = bits & fsFAT12;
    f.showFat16 = bits & fsFAT16;
    f.showFat32 = bits & fsFAT32;
    f.showNtfs = bits & fsNTFS;
  }
  if (!a.sizeMiB.empty()) {
    size_t colon = a.sizeMiB.find(':');
    u64 from = 0, to = 0;
    // 100:2048 has its colon at 3 and gives 100 and 2048. The upper bound keeps both within i32,
    // to which they are cast below.
    if (colon == std::string::npos || !ParseNumber(a.sizeMiB.substr(0, colon), from) ||
        !ParseNumber(a.sizeMiB.substr(colon + 1), to) || from > 0x7FFFFFFF || to > 0x7FFFFFFF) {
      error = "--size-mib wants FROM:TO in whole MiB";
      return false;
    }
    f.sizeLimit = true;
    f.sizeFromMiB = i32(from);
    f.sizeToMiB = i32(to);
  }
  if (!a.qualities.empty()) {
    // Naming grades clears the starting choice first, so 7,8 leaves just elements 6 and 7 set.
    for (bool &q : f.quality) q = false;
    std::stringstream in(a.qualities);
    std::string item;
    while (std::getline(in, item, ',')) {
      u64 grade = 0;
      if (!ParseNumber(item, grade) || grade < 1 || grade > 8) {
        error = "--quality takes grades 1 to 8, separated by commas";
        return false;
      }
      f.quality[grade - 1] = true;
    }
  }
  if (!a.evidence.empty()) {
    f.basic = false;
    std::stringstream in(a.evidence);
    std::string item;
    while (std::getline(in, item, ',')) {
      size_t colon = item.find(':');
      std::string kind = item.substr(0, colon);
      u64 mask = 0;
      // Without a colon digits stays empty, which ParseNumber refuses. ntfs:0x1F has its colon at
      // 4, is read in base 16 from 1F and gives the mask 31; a kind named twice keeps its last
      // mask.
      std::string digits = colon == std::string::npos ? "" : item.substr(colon + 1);
      int base = digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0 ? 16 : 10;
      if (base == 16) digits = digits.substr(2);
      if ((kind != "ntfs" && kind != "fat") || !ParseNumber(digits, mask, base) || mask > 0xFFFFFFFF) {
        error = "--evidence wants ntfs:MASK,fat:MASK (decimal or 0x hexadecimal)";
        return false;
      }
      (kind == "ntfs" ? f.ntfsMask : f.fatMask) = u32(mask);
    }
  }
  return true;
}

int RunFound(CliGlobals &globals, const FoundArgs &args) {
  sFoundFilter filter;
  std::string error;
  if (!BuildFilter(args, filter, error)) {
    std::cerr << "tarnwell: " << error << std::endl;
    return kExitUsage;
  }
  KernelSession session;
  if (!session.Open(globals, error)) return Fail(error);
  std::unique_ptr<Scanner> scanner = OpenScanner(session, args.dev, error);
  if (!scanner) return Fail(error);
  if (args.results.empty()) {
    if (!LoadLatestResults(*scanner))
      return Fail("no scan of this disk is kept: run quickscan (or superscan) first, or name one with --results");
  } else if (!LoadFoundResults(*scanner, args.results, error)) {
    return Fail(error);
  }
  // --explain has an effect on the table alone.
  if (globals.json) PrintJson(FoundJson(*scanner, &filter));
  else PrintFoundTable(*scanner, &filter, args.explain);
  return kExitDone;
}

CliCommandRegistrar reg(41, [](CLI::App &app) {
  // The registrar's lambda returns before the command line is parsed, while CLI11 keeps references
  // to these fields. The run closure holds a share of the pointer, so they live as long as the
  // command.
  auto args = std::make_shared<FoundArgs>();
  CLI::App *sub = app.add_subcommand("found", "List the found partitions of the disk's latest scan or a results file");
  sub->add_option("DEV", args->dev, "Device the results belong to")->required();
  sub->add_option("--results", args->results, "Scan-results file (default: the disk's latest scan)")
      ->type_name("FILE");
  sub->add_option("--fs", args->fileSystems, "Only these file systems (FAT12,FAT16,FAT32,NTFS)")->type_name("LIST");
  sub->add_option("--size-mib", args->sizeMiB, "Only sizes from A to B MiB (whole MiB, both included)")
      ->type_name("A:B");
  sub->add_option("--quality", args->qualities, "Only these grades (1 Very Bad ... 8 Excellent)")->type_name("LIST");
  sub->add_option("--evidence", args->evidence,
                  "Only partitions with every evidence bit of the mask (NTFS drives, other drives)")
      ->type_name("ntfs:M,fat:M");
  AddExplainOption(sub, args->explain);
  return CliCommand{sub, [args](CliGlobals &globals) { return RunFound(globals, *args); }};
});

}  // namespace
