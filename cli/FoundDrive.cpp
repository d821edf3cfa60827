#include "cli/FoundDrive.h"

#include "app/ForeignVolumes.h"
#include "app/FoundOverlaps.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"

namespace {

std::atomic<bool> gStopRequested{false};

extern "C" void OnInterrupt(int) { gStopRequested = true; }

// Forwards everything to the session's events; adds the progress line on standard error
// and turns Ctrl-C into the kernel's stop request.
class ScanEvents : public Events {
public:
  ScanEvents(Events *inner, bool showProgress) : inner_(inner), show_(showProgress) {}
  ~ScanEvents() override {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
  }
  void ShowStatus(const CKString &t) override { inner_->ShowStatus(t); }
  void EnterFolder(const CKString &p) override { inner_->EnterFolder(p); }
  void LeaveFolder() override { inner_->LeaveFolder(); }
  void OperationStarted(u8 kind) override { inner_->OperationStarted(kind); }
  u32 OperationEnded() override { return inner_->OperationEnded(); }
  void SetTitle(const CKString &t) override { inner_->SetTitle(t); }
  void SetDetail(const CKString &t) override { inner_->SetDetail(t); }
  void SetProgress(u32 a, u32 b) override { inner_->SetProgress(a, b); }
  void SetTimes(i64 elapsed, i64 remaining, const CKString &text) override {
    if (!show_ || text.IsEmpty()) return;
    std::cerr << "\r\033[K" << text.ToUtf8() << "  elapsed " << Clock(elapsed) << ", remaining " << Clock(remaining)
              << std::flush;
    shown_ = true;
  }
  int IsStopRequested() override { return gStopRequested ? 1 : inner_->IsStopRequested(); }
  u32 Ask(u8 k, const CKString &q, u32 a) override { return inner_->Ask(k, q, a); }
  void Message(u8 k, const CKString &t) override {
    Clear();
    inner_->Message(k, t);
  }
  u32 AskOnError(u8 k, const CKString &t, u32 a) override { return inner_->AskOnError(k, t, a); }
  void AskFileName(CKString &o, u8 k, const CKString &p, const CKString &c) override { inner_->AskFileName(o, k, p, c); }
  void AskText(CKString &o, const CKString &p, const CKString &c) override { inner_->AskText(o, p, c); }
  void PartitionFound(u32 i, u8 e, u64 s, u64 n, u8 fs, const CKString &name, u8 q) override {
    inner_->PartitionFound(i, e, s, n, fs, name, q);
  }
  void FileFound(u64 k, u64 s, u64 z, const CKString &n) override { inner_->FileFound(k, s, z, n); }
  int ChooseBootSector(u8 k, const tBYTES &p, const tBYTES &c, tBYTES &r) override {
    return inner_->ChooseBootSector(k, p, c, r);
  }
  void OpeningFile(const CKString &n) override { inner_->OpeningFile(n); }

private:
  static std::string Clock(i64 seconds) {
    if (seconds < 0) seconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(seconds / 60), (long long)(seconds % 60));
    return text;
  }
  void Clear() {
    if (shown_) std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
  }
  Events *inner_;
  bool show_;
  bool shown_ = false;
};

}  // namespace

bool ParseFileSystemList(const std::string &text, u8 &bits) {
  bits = 0;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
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
  if (!device->HasMedia()) {
    error = "Device is not ready";
    return nullptr;
  }
  std::unique_ptr<Scanner> scanner(device->CreateScanner());
  if (!scanner) error = "Scanner is not defined";
  return scanner;
}

u8 RunQuickScan(Scanner &scanner, const FoundScanOptions &options, bool showProgress) {
  scanner.SetOptions(options.skipFound ? skQuickScanSkipFound : skQuickScan, 0, options.start, options.count,
                     options.fileSystems, 0, 0, 1);
  return RunScan(scanner, showProgress);
}

u8 RunScan(Scanner &scanner, bool showProgress) {
  CKNotifier &notifier = CKNotifier::Get();
  Events *previous = notifier.Registered();
  NullEvents none;
  ScanEvents wrapped(previous ? previous : &none, showProgress);
  gStopRequested = false;
  auto oldHandler = std::signal(SIGINT, OnInterrupt);
  notifier.Register(&wrapped);
  u8 flags = scanner.Scan();
  notifier.Register(previous);
  std::signal(SIGINT, oldHandler == SIG_ERR ? SIG_DFL : oldHandler);
  return flags;
}

bool LoadFoundResults(Scanner &scanner, const std::string &file, std::string &error) {
  CKString path = CKString::FromUtf8(file);
  CKString name;
  u8 kind;
  u32 unallocated, lo, hi;
  sDateTime started, ended;
  u8 fs;
  u64 start, count, passed;
  if (!scanner.PeekResults(path, name, kind, unallocated, started, ended, fs, lo, hi, start, count, passed)) {
    error = "cannot read scan results from " + file;
    return false;
  }
  if (!scanner.LoadResults(path)) {
    error = "the scan results in " + file + " do not belong to this disk or are damaged";
    return false;
  }
  return true;
}

nlohmann::json FoundJson(Scanner &scanner) {
  nlohmann::json list = nlohmann::json::array();
  const std::vector<sFoundOverlap> overlaps = FindFoundOverlaps(scanner);
  for (u32 i = 0; i < scanner.GetPartitionCount(); ++i) {
    u64 start = 0, sectors = 0;
    u8 fs = 0, quality = 0;
    CKString label;
    scanner.GetPartitionPlace(i, start, sectors, fs, label);
    u32 evidence = scanner.GetPartitionInfo(i, quality);
    list.push_back({{"index", i},
                    {"start", start},
                    {"sectors", sectors},
                    {"file_system", Utf8(FileSystemName(fs))},
                    {"quality", quality},
                    {"quality_name", Utf8(QualityName(quality))},
                    {"evidence", evidence},
                    {"label", Utf8(label)},
                    {"overlaps", overlaps[i].overlaps},
                    {"likelier_current", overlaps[i].likelierCurrent}});
  }
  return {{"found", list}};
}

void PrintFoundTable(Scanner &scanner) {
  u32 n = scanner.GetPartitionCount();
  if (n == 0) {
    std::cout << "No partitions found.\n";
    std::unique_ptr<Device> device(scanner.GetDevice());
    if (device) {
      for (const std::string &line : DescribeForeignVolumes(*device))
        std::cout << "This disk holds " << line << ": a file system this program does not read or recover.\n";
    }
    return;
  }
  char line[256];
  std::snprintf(line, sizeof line, "  %3s  %12s %12s  %-11s %-12s %-8s  %s\n", "#", "start", "sectors", "file system",
                "quality", "evidence", "label");
  std::cout << line;
  const std::vector<sFoundOverlap> overlaps = FindFoundOverlaps(scanner);
  bool anyOverlap = false;
  for (u32 i = 0; i < n; ++i) {
    u64 start = 0, sectors = 0;
    u8 fs = 0, quality = 0;
    CKString label;
    scanner.GetPartitionPlace(i, start, sectors, fs, label);
    u32 evidence = scanner.GetPartitionInfo(i, quality);
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%03X", evidence);
    std::snprintf(line, sizeof line, "  %3u  %12llu %12llu  %-11s %-12s %-8s  %s\n", i, (unsigned long long)start,
                  (unsigned long long)sectors, Utf8(FileSystemName(fs)).c_str(), Utf8(QualityName(quality)).c_str(),
                  flags, Utf8(label).c_str());
    std::cout << line;
    if (!overlaps[i].overlaps.empty()) {
      anyOverlap = true;
      std::cout << "        overlaps #";
      for (size_t k = 0; k < overlaps[i].overlaps.size(); ++k) std::cout << (k ? ", #" : "") << overlaps[i].overlaps[k];
      std::cout << (overlaps[i].likelierCurrent ? " -- the likelier present volume (used more recently)" : "") << "\n";
    }
  }
  if (anyOverlap)
    std::cout << "Overlapping partitions cannot all be in the table: recover the present one (check its files first).\n";
}

bool ResolveFoundDrive(KernelSession &session, const std::string &dev, u32 index, const std::string &resultsFile,
                       FoundDrive &out, std::string &error) {
  out.scanner = OpenScanner(session, dev, error);
  if (!out.scanner) return false;
  if (!resultsFile.empty()) {
    if (!LoadFoundResults(*out.scanner, resultsFile, error)) return false;
  } else {
    RunQuickScan(*out.scanner, FoundScanOptions(), isatty(STDERR_FILENO) != 0);
  }
  if (index >= out.scanner->GetPartitionCount()) {
    error = "there is no found partition " + std::to_string(index) + " (" +
            std::to_string(out.scanner->GetPartitionCount()) + " found)";
    return false;
  }
  out.wrapper.reset(out.scanner->GetDrive(index));
  if (!out.wrapper) {
    error = "found partition " + std::to_string(index) + " cannot be opened as a drive";
    return false;
  }
  return true;
}

void FoundOption::AddTo(CLI::App *sub) {
  sub->add_option("--found", index, "Found partition K of a QuickScan run now, or of --results FILE")
      ->type_name("K")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--results", results, "Scan-results file that holds the found partition")->type_name("FILE");
}
