// The full drive scan of a dense FAT32 volume (every sector written: mkfs.fat over a file
// of random bytes, so free clusters hold old data, with a few folders deleted among the
// kept ones) against reading the volume once with `cat`, in the same run, cold (the
// file's pages dropped with posix_fadvise) and warm; then the scan once more in process,
// counting its reads, so runs of free clusters are seen to be read in large pieces.
//   bench_fat_drive_scan [GIB] [ROUNDS] [FOLDER] [SECTORS_PER_CLUSTER]
// GIB default 16, ROUNDS default 3 (medians are printed), FOLDER default /tmp, cluster
// size mkfs.fat's own unless given. The target is scan <= 1.25 x cat.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "kernel/core/CKNotifier.h"
#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/fat/CKDriveFAT.h"

namespace {

// A volume file read with pread; every read's length is tallied.
class CountingFileSectors : public CKSectorIO {
public:
  explicit CountingFileSectors(const std::string &path) : fd_(open(path.c_str(), O_RDONLY)) {
    sectors_ = fd_ >= 0 ? u64(lseek(fd_, 0, SEEK_END)) / 512 : 0;
  }
  ~CountingFileSectors() override {
    if (fd_ >= 0) close(fd_);
  }
  u16 ReadSectors(u64 sector, u32 count, void *buffer) override {
    ++readsOfLength_[count];
    const ssize_t want = ssize_t(count) * 512;
    return pread(fd_, buffer, size_t(want), off_t(sector * 512)) == want ? kErrSuccess : kErrCrc;
  }
  u16 WriteSectors(u64, u32, const void *) override { return kErrWriteProtect; }
  u64 SectorCount() override { return sectors_; }
  const std::map<u32, u64> &ReadsOfLength() const { return readsOfLength_; }

private:
  int fd_;
  u64 sectors_ = 0;
  std::map<u32, u64> readsOfLength_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

long ChildPeakKiB() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
  const unsigned long long gib = std::max(1ull, argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 16);
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
  const std::string folder = argc > 3 ? argv[3] : "/tmp";
  const std::string clusterOption = argc > 4 ? std::string(" -s ") + argv[4] : "";
  const std::string dir = folder + "/tarnwell-bench-fat-drive-scan";
  const std::string img = dir + "/fat32.img", tree = dir + "/tree";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string tarnwell = TARNWELL_PROGRAM;

  std::printf("building a dense %llu GiB FAT32 volume in %s\n", gib, dir.c_str());
  std::fflush(stdout);
  if (!bench::MakeDenseFile(img, gib << 30)) return std::fprintf(stderr, "cannot write %s\n", img.c_str()), 1;
  // Twelve folders of files, four of them deleted again: the scan has lost folders to
  // find between used clusters, and everything else free holds old bytes.
  std::string make = "set -e; I=" + bench::Quote(img) + "; mkfs.fat -F 32" + clusterOption +
                     " -n DENSE \"$I\" >/dev/null; cd " + bench::Quote(dir) +
                     "; for d in $(seq 1 12); do mkdir -p tree/f$d/sub; "
                     "for i in $(seq 1 40); do head -c $((d * 1000 + i * 517)) /dev/urandom >tree/f$d/file$i.bin; done; "
                     "head -c 3000000 /dev/urandom >tree/f$d/sub/big.bin; done; "
                     "cd tree && mcopy -s -i \"$I\" f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11 f12 ::/; "
                     "for d in 2 5 8 11; do mdeltree -i \"$I\" ::/f$d; done; "
                     // Empty files take the deleted folders' slots (and no cluster):
                     // nothing names those folders' clusters any more.
                     "for i in $(seq 1 12); do : >n$i.txt; done; mcopy -i \"$I\" n*.txt ::/";
  if (std::system(make.c_str()) != 0)
    return std::fprintf(stderr, "cannot build the volume (mkfs.fat, mcopy, mdeltree needed)\n"), 1;
  std::filesystem::remove_all(tree);

  const std::string cat = "cat " + bench::Quote(img) + " >/dev/null";
  const std::string scan =
      bench::Quote(tarnwell) + " --disk " + bench::Quote(img) + " ls 128 0 --scan >/dev/null 2>&1";
  auto run = [](const std::string &command) { bench::Shell(command); };
  // Rounds interleave the two, so a busy machine weighs on both alike.
  std::vector<double> catCold, scanCold, catWarm, scanWarm;
  for (int r = 0; r < rounds; ++r) {
    bench::DropFromCache(img);
    catCold.push_back(bench::Seconds([&] { run(cat); }));
    bench::DropFromCache(img);
    scanCold.push_back(bench::Seconds([&] { run(scan); }));
    catWarm.push_back(bench::Seconds([&] { run(cat); }));
    scanWarm.push_back(bench::Seconds([&] { run(scan); }));
  }
  const long peakKiB = ChildPeakKiB();  // the largest child: the program (cat is small)

  // In process, warm: how the scan reads, and that it finds the deleted folders.
  NullEvents events;
  CKNotifier::Get().Register(&events);
  CountingFileSectors sectors(img);
  std::vector<u8> first(512);
  if (sectors.ReadSectors(0, 1, first.data()) != kErrSuccess) return std::fprintf(stderr, "cannot read\n"), 1;
  sBootInfo boot;
  ParseBootSector(ByteView(first.data(), 512), boot);
  auto drive = std::make_unique<CKDriveFAT>(&sectors, nullptr, &boot, boot.fileSystem);
  const double inProcess = bench::Seconds([&] { (void)drive->Open(cmScanned); });
  u32 lost = 0;
  for (u32 i = 0; i < drive->EntryCount(); ++i)
    if (drive->EntryAt(i)->flags_ & kEntryFound) ++lost;
  CKNotifier::Get().Register(nullptr);
  u64 reads = 0, sectorsRead = 0, single = 0, large = 0;
  for (const auto &[length, times] : sectors.ReadsOfLength()) {
    reads += times;
    sectorsRead += u64(length) * times;
    if (length == 1) single += times;
    if (length >= 255) large += u64(length) * times;
  }

  std::printf("dense FAT32 volume            %llu GiB, %u sectors per cluster, %d rounds (medians)\n", gib,
              boot.sectorsPerCluster, rounds);
  std::printf("cat VOLUME >/dev/null         cold %7.3f s   warm %7.3f s\n", Median(catCold), Median(catWarm));
  std::printf("tarnwell ls 128 0 --scan      cold %7.3f s   warm %7.3f s\n", Median(scanCold), Median(scanWarm));
  std::printf("ratio to cat:                 cold %.3f   warm %.3f   (target <= 1.25)\n",
              Median(scanCold) / Median(catCold), Median(scanWarm) / Median(catWarm));
  std::printf("peak memory of the program    %ld KiB\n", peakKiB);
  std::printf("in process (warm)             %.3f s, %u found entries (lost folders and their lost-and-found)\n",
              inProcess, lost);
  std::printf("reads                         %llu, %.1f%% of the volume's sectors; %.1f%% of those in reads of "
              "255 sectors or more (the most a drive asks at once); %llu reads of one sector\n",
              (unsigned long long)reads, 100.0 * double(sectorsRead) / double(sectors.SectorCount()),
              sectorsRead ? 100.0 * double(large) / double(sectorsRead) : 0.0, (unsigned long long)single);
  std::filesystem::remove_all(dir);
  return 0;
}
