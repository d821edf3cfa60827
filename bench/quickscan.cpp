// QuickScan of a 16 GiB disk file (sparse, volumes scattered at GiB offsets, table gone)
// against `cat FILE >/dev/null` and TestDisk's quick search, warm cache, in one run.
//   bench_quickscan [FOLDER]     (FOLDER for the 16 GiB sparse file; default /tmp)
// Prints the times, what each found, and the ratios. The QuickScan is timed twice: the
// command line as users run it (which steps over the file's holes), and the kernel scan
// over a plain reader that reads every candidate place (what a fully written disk costs).
// Each time is the better of two runs; the first cat warms the cache.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "kernel/core/CKNotifier.h"
#include "bench/PreadSource.h"
#include "kernel/scan/CScanDevice.h"

namespace {

constexpr unsigned long long kG = 2097152;  // sectors per GiB

// The better of two runs (the machine may be busy with other work).
double Seconds(const std::string &command) {
  double best = 1e30;
  for (int run = 0; run < 2; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}


int CountTestDisk(const std::string &log) {
  std::ifstream in(log);
  std::string line;
  bool results = false;
  int n = 0;
  std::regex row(R"(^\s*\d+\s+[*PLE ]\s+(FAT16|FAT32|HPFS - NTFS))");
  while (std::getline(in, line)) {
    if (line.find("interface_write()") != std::string::npos) results = true;
    if (results && std::regex_search(line, row)) ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp";
  std::string dir = folder + "/tarnwell-bench-quickscan";
  std::string img = dir + "/disk16g.img";
  std::filesystem::create_directories(dir);
  std::string tarnwell = (std::filesystem::path(argv[0]).parent_path() / "../bin/tarnwell").string();

  // Volumes at GiB offsets, every one at a track start or a 1 MiB step.
  char table[512];
  std::snprintf(table, sizeof table,
                "label: dos\nunit: sectors\n%llu,65536,6\n%llu,131072,c\n%llu,262144,7\n%llu,131040,c\n%llu,524288,7\n",
                1 * kG, 3 * kG + 2048, 7 * kG, 11 * kG / 63 * 63, 13 * kG);
  std::string make = "set -e; cd '" + dir + "'; rm -f disk16g.img n.img; truncate -s 16G disk16g.img; printf '" +
                     std::string(table) + "' | sfdisk -q --no-reread disk16g.img; " +
                     "mkfs.fat -F 16 -g 64/32 -n BENCH16 --offset=" + std::to_string(1 * kG) + " disk16g.img 32768 >/dev/null 2>&1; " +
                     "mkfs.fat -F 32 -s 1 -g 64/32 -n BENCH32 --offset=" + std::to_string(3 * kG + 2048) + " disk16g.img 65536 >/dev/null 2>&1; " +
                     "mkfs.fat -F 32 -s 1 -g 255/63 -n BENCH32B --offset=" + std::to_string(11 * kG / 63 * 63) + " disk16g.img 65520 >/dev/null 2>&1; ";
  for (unsigned long long at : {7 * kG, 13 * kG}) {
    unsigned long long n = at == 7 * kG ? 262144 : 524288;
    make += "truncate -s " + std::to_string(n * 512) + " n.img; mkntfs -F -Q -q -s 512 -p " + std::to_string(at) +
            " -H 255 -S 63 n.img >/dev/null 2>&1; dd if=n.img of=disk16g.img bs=1M seek=" + std::to_string(at / 2048) +
            " conv=notrunc status=none; rm -f n.img; ";
  }
  make += "dd if=/dev/zero of=disk16g.img bs=1 seek=446 count=64 conv=notrunc status=none";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "cannot build the 16 GiB disk file (sfdisk, mkfs.fat, mkntfs needed)\n");
    return 1;
  }
  double cat = Seconds("cat '" + img + "' >/dev/null");
  double testdisk = Seconds("cd '" + dir + "' && rm -f testdisk.log && testdisk /log /cmd '" + img +
                            "' partition_i386,analyze >/dev/null 2>&1");
  int testdiskFound = CountTestDisk(dir + "/testdisk.log");
  double cli = Seconds("'" + tarnwell + "' --disk '" + img + "' --json quickscan 128 >'" + dir + "/cli.json'");
  std::ifstream json(dir + "/cli.json");
  std::string text((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
  int cliFound = 0;
  for (size_t at = text.find("\"start\""); at != std::string::npos; at = text.find("\"start\"", at + 1)) ++cliFound;

  NullEvents events;
  CKNotifier::Get().Register(&events);
  bench::PreadSource source(img, false);
  CScanDevice scanner(source);
  sScanOptions options;
  options.kind = skQuickScanSkipFound;
  options.fileSystems = fsFAT16 | fsFAT32 | fsNTFS;
  options.ignoreBadSectors = 1;
  double kernel = 1e30;
  for (int run = 0; run < 2; ++run) {
    scanner.SetOptions(options);
    auto t0 = std::chrono::steady_clock::now();
    scanner.Scan();
    kernel = std::min(kernel, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  CKNotifier::Get().Register(nullptr);

  std::printf("cat FILE >/dev/null          %7.3f s\n", cat);
  std::printf("TestDisk quick search        %7.3f s  found %d\n", testdisk, testdiskFound);
  std::printf("tarnwell quickscan (holes)   %7.3f s  found %d\n", cli, cliFound);
  std::printf("QuickScan, every candidate   %7.3f s  found %u\n", kernel, scanner.PartitionCount());
  std::printf("ratio to cat:       quickscan %.3f, every candidate %.3f, TestDisk %.3f\n", cli / cat, kernel / cat,
              testdisk / cat);
  std::printf("ratio to TestDisk:  quickscan %.3f, every candidate %.3f\n", cli / testdisk, kernel / testdisk);
  std::filesystem::remove_all(dir);
  return 0;
}
