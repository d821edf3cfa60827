// Imaging a dense 4 GiB disk file with `tarnwell image` against `dd if=SRC of=OUT bs=1M`
// in the same run, cold (the source dropped from the page cache first) and warm.
// (Opening images: bench_image_open.)
//   bench_image_create [FOLDER] [GIB]     (default /tmp and 4)
// Each time is the better of two runs. Needs about 3 x GIB of free space in FOLDER.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/BenchFiles.h"

using bench::Best;
using bench::DropFromCache;
using bench::MakeDenseFile;
using bench::Quote;
using bench::Shell;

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
  std::filesystem::remove_all(work);
  return 0;
}
