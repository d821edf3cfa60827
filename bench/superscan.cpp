// SuperScan of a dense disk file (every sector written: random bytes, an NTFS volume
// whose boot sectors are both gone, a FAT32 volume found by its copy, and a stretch of
// MFT file records) against `cat FILE >/dev/null` in the same run, cold (the file's
// pages dropped with posix_fadvise) and warm; and the memory the kept MFT records take.
//   bench_superscan [FOLDER] [GIB]   (FOLDER for the file, default /tmp; GIB default 8)
// Each time is the better of two runs. The target is SuperScan <= 1.25 x cat.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kernel/core/CKNotifier.h"
#include "bench/PreadSource.h"
#include "kernel/scan/CScanDevice.h"

namespace {

constexpr unsigned long long kSectorsPerGiB = 2097152;

void DropCache(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

double Seconds(const std::string &command, const std::string &file, bool cold) {
  double best = 1e30;
  for (int run = 0; run < 2; ++run) {
    if (cold) DropCache(file);
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}


long MaxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp";
  unsigned long long gib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 8;
  if (gib < 1) gib = 1;
  std::string dir = folder + "/tarnwell-bench-superscan";
  std::string img = dir + "/dense.img";
  std::filesystem::create_directories(dir);
  std::string tarnwell = (std::filesystem::path(argv[0]).parent_path() / "../bin/tarnwell").string();

  // Random bytes everywhere; a 512 MiB NTFS volume at 1 GiB with both boot sectors
  // zeroed; a 256 MiB FAT32 volume (copy at 6) at 2 GiB + 63 with its primary zeroed; and
  // 256 MiB of copies of one user file's MFT record at 3 GiB (the records a disk of files
  // leaves behind), so the records kept can be counted.
  const unsigned long long ntfsAt = kSectorsPerGiB, fatAt = std::min(2, int(gib) - 1) * kSectorsPerGiB + 63;
  std::string make = "set -e; cd '" + dir + "'; rm -f dense.img v.img rec.bin; " +
                     "openssl enc -aes-128-ctr -nosalt -pass pass:bench -in /dev/zero 2>/dev/null | head -c " +
                     std::to_string(gib << 30) + " >dense.img; " +
                     "truncate -s 512M v.img; mkntfs -F -Q -q -c 4096 -p " + std::to_string(ntfsAt) +
                     " -H 255 -S 63 v.img >/dev/null 2>&1; printf 'x' >x.txt; ntfscp -f -q v.img x.txt /x.txt; " +
                     "dd if=v.img of=dense.img bs=1M seek=" + std::to_string(ntfsAt / 2048) +
                     " conv=notrunc status=none; " +
                     "mft=$(od -An -t u8 -j 48 -N 8 v.img | tr -d ' '); " +
                     "dd if=v.img of=rec.bin bs=1024 skip=$((mft * 4 + 64)) count=1 status=none; " +
                     "dd if=/dev/zero of=dense.img bs=512 seek=" + std::to_string(ntfsAt) +
                     " count=1 conv=notrunc status=none; " +
                     "dd if=/dev/zero of=dense.img bs=512 seek=" + std::to_string(ntfsAt + 1048575) +
                     " count=1 conv=notrunc status=none; rm -f v.img x.txt; " +
                     "truncate -s 256M f.img; mkfs.fat -F 32 -s 8 -h " + std::to_string(fatAt) +
                     " f.img >/dev/null; dd if=f.img of=dense.img bs=512 seek=" + std::to_string(fatAt) +
                     " conv=notrunc status=none; dd if=/dev/zero of=dense.img bs=512 seek=" + std::to_string(fatAt) +
                     " count=1 conv=notrunc status=none; rm -f f.img; ";
  if (gib >= 4)
    make += "for i in $(seq 1 18); do cat rec.bin rec.bin >r2.bin; mv r2.bin rec.bin; done; "
            "dd if=rec.bin of=dense.img bs=1M seek=3072 conv=notrunc status=none; ";
  make += "rm -f rec.bin";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "cannot build the dense disk file (openssl, mkntfs, ntfscp, mkfs.fat needed)\n");
    return 1;
  }
  const std::string cat = "cat '" + img + "' >/dev/null";
  const std::string cli = "'" + tarnwell + "' --disk '" + img + "' --json superscan 128 >'" + dir + "/cli.json' 2>/dev/null";
  double catCold = Seconds(cat, img, true), cliCold = Seconds(cli, img, true);
  double catWarm = Seconds(cat, img, false), cliWarm = Seconds(cli, img, false);

  NullEvents events;
  CKNotifier::Get().Register(&events);
  bench::PreadSource source(img, true);
  long rssBefore = MaxRssKiB();
  CScanDevice scanner(source);
  sScanOptions options;
  options.kind = skSuperScan;
  options.fileSystems = fsFAT16 | fsFAT32 | fsNTFS;
  options.fileTypesLow = options.fileTypesHigh = 0;
  options.ignoreBadSectors = 1;
  scanner.SetOptions(options);
  auto t0 = std::chrono::steady_clock::now();
  scanner.Scan();
  double kernelWarm = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long rssAfter = MaxRssKiB();
  size_t records = scanner.Ntfs() ? scanner.Ntfs()->RecordCount() : 0;
  CKNotifier::Get().Register(nullptr);

  std::printf("dense disk file              %llu GiB\n", gib);
  std::printf("cat FILE >/dev/null          cold %7.3f s   warm %7.3f s\n", catCold, catWarm);
  std::printf("tarnwell superscan           cold %7.3f s   warm %7.3f s\n", cliCold, cliWarm);
  std::printf("SuperScan in process (warm)       %7.3f s   found %u\n", kernelWarm, scanner.PartitionCount());
  std::printf("ratio to cat:                cold %.3f   warm %.3f   (target <= 1.25)\n", cliCold / catCold,
              cliWarm / catWarm);
  std::printf("MFT records kept             %zu, %zu bytes each in memory; peak RSS grew %ld KiB (%.1f bytes/record)\n",
              records, sizeof(sVirtualMFTRec), rssAfter - rssBefore,
              records ? double(rssAfter - rssBefore) * 1024.0 / double(records) : 0.0);
  std::filesystem::remove_all(dir);
  return 0;
}
