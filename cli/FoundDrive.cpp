/*
 * Scans a disk for partitions, shows what was found, and opens one of them as a Drive by its
 * index. OpenScanner gives the Scanner that holds the results; RunScan fills it from the disk, or
 * LoadLatestResults and a results file fill it from an earlier scan. FoundJson and PrintFoundTable
 * read it by index, and ResolveFoundDrive uses the same index to pick a drive, so the numbers
 * shown must be the scanner's own. Notices go to standard error, apart from the data a command
 * prints.
 */
#include "cli/FoundDrive.h"
#include "cli/ProgressEvents.h"

#include "app/ForeignVolumes.h"
#include "app/FoundOverlaps.h"
#include "app/SizeFormat.h"
#include "cli/EvidenceText.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "app/DiskResults.h"
#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"

u32 ScannedBytesPerSector(Scanner &scanner) {
  std::unique_ptr<Device> device(scanner.GetDevice());
  u32 bps = device ? device->GetBytesPerSector() : 0;
  // A missing device or a reported size of 0 falls back to 512, so sizes computed from the sector
  // count do not become 0.
  return bps ? bps : 512;
}

// Takes names in either case, so fat32,NTFS sets two bits. Empty items are skipped and an empty
// text gives 0 with success. Blanks are not trimmed, so a space after the comma makes the name
// unknown. On false, bits may already hold the names read before the bad one.
bool ParseFileSystemList(const std::string &text, u8 &bits) {
  bits = 0;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    // The cast is needed because toupper is undefined for negative values, which a plain char
    // above 127 can have.
    for (char &c : item) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (item == "FAT12") bits |= fsFAT12;
    else if (item == "FAT16") bits |= fsFAT16;
    else if (item == "FAT32") bits |= fsFAT32;
    else if (item == "NTFS") bits |= fsNTFS;
    else if (!item.empty()) return false;
  }
  return true;
}

std::unique_ptr<Scanner> OpenScanner(KernelSession &session, const std::string &dev, std::string &error) {
  std::unique_ptr<Device> device = session.ResolveDevice(dev, error);
  if (!device) return nullptr;
  // Checked before a scanner is made, so an empty drive gets its own message and not the one for a
  // device without a scanner.
  if (!device->HasMedia()) {
    error = "Device is not ready";
    return nullptr;
  }
  std::unique_ptr<Scanner> scanner(device->CreateScanner());
  if (!scanner) error = "Scanner is not defined";
  return scanner;
}

u8 RunQuickScan(Scanner &scanner, const FoundScanOptions &options, bool showProgress) {
  // The options have to be in place before RunScan, which starts the scan with whatever the
  // scanner was last given.
  scanner.SetOptions(options.skipFound ? skQuickScanSkipFound : skQuickScan, 0, options.start, options.count,
                     options.fileSystems, 0, 0, 1);
  return RunScan(scanner, showProgress);
}

u8 RunScan(Scanner &scanner, bool showProgress) {
  CKNotifier &notifier = CKNotifier::Get();
  Events *previous = notifier.Registered();
  // Stands in when no receiver is registered, so that the wrapper always has one to refer to.
  NullEvents none;
  ProgressEvents wrapped(previous ? previous : &none, showProgress);
  StopOnInterrupt interrupt;
  notifier.Register(&wrapped);
  u8 flags = scanner.Scan();
  // The earlier receiver, or null, goes back before wrapped leaves scope; otherwise the notifier
  // would keep a pointer to a destroyed object.
  notifier.Register(previous);
  return flags;
}

nlohmann::json FoundJson(Scanner &scanner, const sFoundFilter *filter) {
  nlohmann::json list = nlohmann::json::array();
  u32 bytesPerSector = ScannedBytesPerSector(scanner);
  // Computed over all found partitions and indexed like the scanner, so overlaps[i] belongs to
  // partition i even when the filter drops rows.
  const std::vector<sFoundOverlap> overlaps = FindFoundOverlaps(scanner);
  for (u32 i = 0; i < scanner.GetPartitionCount(); ++i) {
    u64 start = 0, sectors = 0;
    u8 fs = 0, quality = 0;
    CKString label;
    scanner.GetPartitionPlace(i, start, sectors, fs, label);
    u32 evidence = scanner.GetPartitionInfo(i, quality);
    // A dropped row does not renumber the others: if the filter passes only the second and fourth
    // partitions, their indexes stay 1 and 3 and still work with --found.
    if (filter && !PassesFilter(*filter, fs, sectors * bytesPerSector, quality, evidence)) continue;
    nlohmann::json row = {{"index", i},
                          {"start", start},
                          {"sectors", sectors},
                          {"file_system", Utf8(FileSystemName(fs))},
                          {"quality", quality},
                          {"quality_name", Utf8(QualityName(quality))},
                          {"evidence", evidence},
                          {"label", Utf8(label)},
                          {"overlaps", overlaps[i].overlaps},
                          {"likelier_current", overlaps[i].likelierCurrent}};
    u8 detector = 0;
    u32 files = 0, folders = 0;
    if (scanner.GetPartitionSource(i, detector, files, folders) && detector != 0) {
      row["detector"] = detector == 2 ? "ntfs" : "fat";
      // The file and folder counts are given only for the NTFS detector, under names that refer to
      // its MFT.
      if (detector == 2) {
        row["mft_files"] = files;
        row["mft_folders"] = folders;
      }
    }
    list.push_back(row);
  }
  return {{"found", list}};
}

void PrintFoundTable(Scanner &scanner, const sFoundFilter *filter, bool explain) {
  u32 n = scanner.GetPartitionCount();
  // Only a scan without any result ends here; a filter that hides every row still prints the
  // heading.
  if (n == 0) {
    std::cout << "No partitions found.\n";
    std::unique_ptr<Device> device(scanner.GetDevice());
    if (device) {
      for (const std::string &line : DescribeForeignVolumes(*device))
        std::cout << "This disk holds " << line << ": a file system this program does not read or recover.\n";
    }
    return;
  }
  u32 bytesPerSector = ScannedBytesPerSector(scanner);
  char line[256];
  std::snprintf(line, sizeof line, "  %3s  %12s %12s %9s  %-11s %-12s %-8s  %s%s\n", "#", "start", "sectors", "size",
                "file system", "quality", "evidence", explain ? "evidence in words               " : "", "label");
  std::cout << line;
  u32 bitsSeen = 0;
  const std::vector<sFoundOverlap> overlaps = FindFoundOverlaps(scanner);
  bool anyOverlap = false;
  for (u32 i = 0; i < n; ++i) {
    u64 start = 0, sectors = 0;
    u8 fs = 0, quality = 0;
    CKString label;
    scanner.GetPartitionPlace(i, start, sectors, fs, label);
    u32 evidence = scanner.GetPartitionInfo(i, quality);
    if (filter && !PassesFilter(*filter, fs, sectors * bytesPerSector, quality, evidence)) continue;
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%03X", evidence);
    // Collected after the filter, so the legend explains only bits that are visible in the table.
    bitsSeen |= evidence;
    std::string words;
    if (explain) {
      u8 detector = 0;
      u32 files = 0, folders = 0;
      if (!scanner.GetPartitionSource(i, detector, files, folders)) detector = 0;
      words = EvidenceWords(evidence, detector, fs);
      // Pads to 32 columns to keep the labels aligned; longer words still get one space before the
      // label.
      words.resize(std::max<size_t>(words.size() + 1, 32), ' ');
    }
    std::snprintf(line, sizeof line, "  %3u  %12llu %12llu %9s  %-11s %-12s %-8s  ", i, (unsigned long long)start,
                  (unsigned long long)sectors, ToUtf8(ShortSizeText(sectors * bytesPerSector)).c_str(),
                  Utf8(FileSystemName(fs)).c_str(), Utf8(QualityName(quality)).c_str(), flags);
    // The words and the label are written outside the fixed line buffer, so a long one is not cut
    // off at its 256 bytes.
    std::cout << line << words << Utf8(label) << "\n";
    // The numbers can name partitions that the filter left out of the table, since overlaps are
    // found before filtering.
    if (!overlaps[i].overlaps.empty()) {
      anyOverlap = true;
      std::cout << "        overlaps #";
      for (size_t k = 0; k < overlaps[i].overlaps.size(); ++k) std::cout << (k ? ", #" : "") << overlaps[i].overlaps[k];
      std::cout << (overlaps[i].likelierCurrent ? " -- the likelier present volume (used more recently)" : "") << "\n";
    }
  }
  if (anyOverlap)
    std::cout << "Overlapping partitions cannot all be in the table: recover the present one (check its files first).\n";
  if (!explain && bitsSeen) std::cout << EvidenceLegend(bitsSeen) << "\n";
}

void AddExplainOption(CLI::App *sub, bool &explain) {
  sub->add_flag("--explain", explain, "Name the evidence bits of each found partition in words");
}

namespace {

// Empty when the scanner gives no device; both callers treat an empty path as having no place to
// keep results.
std::string LatestOf(Scanner &scanner) {
  std::unique_ptr<Device> device(scanner.GetDevice());
  return device ? LatestResultsPath(*device) : std::string();
}

}  // namespace

// Keeping the results is a convenience, so a failure only warns and the command goes on. Errors
// from preparing the folder are not reported on their own; what counts is whether the save
// succeeds.
void KeepLatestResults(Scanner &scanner) {
  const std::string path = LatestOf(scanner);
  if (path.empty()) return;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(folder, ec);
  // Replaces the folder's permissions, also when it existed before, so that only its owner can
  // read the results.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  if (!SaveFoundResults(scanner, path))
    std::cerr << "tarnwell: the results could not be kept in " << path
              << " (the commands that name a found partition then need --results)" << std::endl;
}

bool LoadLatestResults(Scanner &scanner) {
  const std::string path = LatestOf(scanner);
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
  std::string error;
  // The reason is dropped on purpose: for ResolveFoundDrive an unreadable file is the same as
  // none, and it scans again.
  if (!LoadFoundResults(scanner, path, error)) return false;
  std::cerr << "tarnwell: the found partitions of this disk's latest scan (" << path
            << "); run quickscan again after the disk changed" << std::endl;
  return true;
}

bool ResolveFoundDrive(KernelSession &session, const std::string &dev, u32 index, const std::string &resultsFile,
                       FoundDrive &out, std::string &error) {
  out.scanner = OpenScanner(session, dev, error);
  if (!out.scanner) return false;
  // A file named by the user must load; its failure is returned and no scan takes its place, as
  // the index was meant for that file.
  if (!resultsFile.empty()) {
    if (!LoadFoundResults(*out.scanner, resultsFile, error)) return false;
  } else if (!LoadLatestResults(*out.scanner)) {
    // Without a scan of this disk kept, one runs now, and is kept, so the indexes the
    // next command uses are these.
    std::cerr << "tarnwell: no scan of this disk is kept: running a QuickScan now" << std::endl;
    RunQuickScan(*out.scanner, FoundScanOptions(), isatty(STDERR_FILENO) != 0);
    KeepLatestResults(*out.scanner);
  }
  // Indexes count from 0: with 3 partitions found, 2 is the last valid one and 3 is refused.
  if (index >= out.scanner->GetPartitionCount()) {
    error = "there is no found partition " + std::to_string(index) + " (" +
            std::to_string(out.scanner->GetPartitionCount()) + " found)";
    return false;
  }
  // The scanner stays in out beside the drive taken from it, so both last as long as the caller's
  // FoundDrive.
  out.wrapper.reset(out.scanner->GetDrive(index));
  if (!out.wrapper) {
    error = "found partition " + std::to_string(index) + " cannot be opened as a drive";
    return false;
  }
  return true;
}

// The parser stores references to index and results, so this object must stay in place until
// parsing is done.
void FoundOption::AddTo(CLI::App *sub) {
  sub->add_option("--found", index, "Found partition K of the disk's latest scan (QuickScan run now when none is kept), or of --results FILE; "
                  "counted from 0, as the window names found drives (\"K: LABEL\") and the log lists them")
      ->type_name("K")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--results", results, "Scan-results file that holds the found partition")->type_name("FILE");
}

// The variables are bound by reference and must outlive the parsing. An option that is not given
// leaves its variable untouched, so the caller sets the defaults beforehand. The file-system list
// stays plain text here; ParseFileSystemList turns such a list into bits.
void AddScanOptions(CLI::App *sub, std::string &dev, u64 &start, u64 &count, std::string &fileSystems,
                    const char *fsHelp, std::string &save) {
  sub->add_option("DEV", dev, "Device: number, name, display name or disk file")->required();
  sub->add_option("--start", start, "First sector of the range (default 0)");
  sub->add_option("--count", count, "Sectors in the range (default: to the end of the device)");
  sub->add_option("--fs", fileSystems, fsHelp)->type_name("LIST");
  sub->add_option("--save", save, "Save the results (also of a stopped scan) to this file")->type_name("FILE");
}
