// Imaging a dense 4 GiB disk file with `tarnwell image` against `dd if=SRC of=OUT bs=1M`
// in the same run, cold (the source dropped from the page cache first) and warm; then
// opening an image of 100 chunks against an image of one chunk of the same bytes (each
// opened, its device built, one sector read from every 41 MiB) plus 100 chunk-file opens
// through the kernel's file object.
//   bench_image_create [FOLDER] [GIB]     (default /tmp and 4)
// Each time is the better of two runs. Needs about 3 x GIB of free space in FOLDER.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kernel/core/CKFile.h"
#include "kernel/devices/image/CKDeviceImage.h"
#include "kernel/devices/image/CKImage.h"

namespace {

std::string Quote(const std::string &s) { return "'" + s + "'"; }

void DropFromCache(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

double Best(const std::function<void()> &before, const std::function<void()> &work) {
  double best = 1e30;
  for (int run = 0; run < 2; ++run) {
    before();
    auto t0 = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void Shell(const std::string &command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// Every sector written, none alike: a xorshift stream.
bool MakeDenseFile(const std::string &path, unsigned long long bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<unsigned long long> block(1 << 17);
  unsigned long long x = 0x9E3779B97F4A7C15ull;
  for (unsigned long long done = 0; done < bytes; done += block.size() * 8) {
    for (auto &v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    if (std::fwrite(block.data(), 8, block.size(), f) != block.size()) {
      std::fclose(f);
      return false;
    }
  }
  return std::fclose(f) == 0;
}

double OpenAndTouch(const std::string &description, unsigned long long stride, int rounds) {
  return Best([] {}, [&] {
    for (int r = 0; r < rounds; ++r) {
      CKImage image;
      if (image.Open(CKString::FromUtf8(description)) != 0 || !image.Device(true)) {
        std::fprintf(stderr, "cannot open %s\n", description.c_str());
        return;
      }
      std::vector<unsigned char> sector(512);
      for (unsigned long long s = 0; s < image.TotalSectors(); s += stride) image.ReadSectors(s, 1, sector.data());
    }
  });
}

}  // namespace

int main(int argc, char **argv) {
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  const unsigned long long gib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4;
  const std::string program = TARNWELL_PROGRAM;
  const std::string work = folder + "/tarnwell-bench-image";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  const std::string source = work + "/source.img", ddOut = work + "/dd.out", target = work + "/image.txt";
  std::printf("making a dense %llu GiB disk file ...\n", gib);
  if (!MakeDenseFile(source, gib << 30)) return 1;
  auto clean = [&] {
    std::filesystem::remove(ddOut);
    for (const auto &e : std::filesystem::directory_iterator(work))
      if (e.path().filename().string().rfind("image.txt", 0) == 0 || e.path().filename().string().rfind("one.txt", 0) == 0)
        std::filesystem::remove(e.path());
  };
  const std::string dd = "dd if=" + Quote(source) + " of=" + Quote(ddOut) + " bs=1M status=none";
  const std::string image = Quote(program) + " --disk " + Quote(source) + " image 128 " + Quote(target) + " --yes >/dev/null";
  for (bool cold : {true, false}) {
    auto before = [&] {
      clean();
      Shell("sync");
      if (cold) DropFromCache(source);
    };
    if (!cold) Shell("cat " + Quote(source) + " >/dev/null");
    const double tDd = Best(before, [&] { Shell(dd); });
    const double tImage = Best(before, [&] { Shell(image); });
    std::printf("%s: dd bs=1M %.2f s, tarnwell image %.2f s, ratio %.3f\n", cold ? "cold" : "warm", tDd, tImage,
                tImage / tDd);
  }
  clean();

  // 100 chunks of 41 MiB against one chunk of the same bytes.
  const unsigned long long chunk = ((gib << 30) / 100 + (1 << 20) - 1) & ~((1ull << 20) - 1);
  Shell(Quote(program) + " --disk " + Quote(source) + " image 128 " + Quote(target) + " --yes --chunk " +
        std::to_string(chunk >> 20) + "M >/dev/null");
  const std::string one = work + "/one.txt";
  Shell("cp " + Quote(target) + " " + Quote(one) + " && sed -i 's/^NUMBER_OF_FILES=.*/NUMBER_OF_FILES=1/; /^FILE[0-9]/d; "
        "s/^\\[FILES\\]/[FILES]\\r\\nFILE1=source.img/' " + Quote(one));
  const unsigned long long stride = chunk / 512;
  const int rounds = 20;
  const double tHundred = OpenAndTouch(target, stride, rounds);
  const double tOne = OpenAndTouch(one, stride, rounds);
  const double tOpens = Best([] {}, [&] {
    for (int r = 0; r < rounds; ++r)
      for (int i = 1; i <= 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, ".%03d", i);
        // A chunk open as the kernel makes it: open, size, close.
        CKFile file;
        u64 size = 0;
        if (file.Open(CKString::FromUtf8(target + name), true) == 0) file.Size(size);
      }
  });
  std::printf("open, build the device, read one sector per %llu MiB (%d rounds): 100 chunks %.4f s, one chunk %.4f s "
              "+ 100 chunk-file opens %.4f s = %.4f s, ratio %.3f\n",
              chunk >> 20, rounds, tHundred, tOne, tOpens, tOne + tOpens, tHundred / (tOne + tOpens));
  std::filesystem::remove_all(work);
  return 0;
}
