// Copies every file of a 2 GiB NTFS volume (1,000 files of mixed sizes, every byte
// written) out with `tarnwell copy`, and the same files with `cp -r` from an ntfs-3g
// mount of the same image, cold (the image dropped from the page cache) and warm, and
// prints the ratios. Skips when ntfs-3g cannot mount here.
//   bench_copy_out [FILES]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

int Shell(const std::string &command) { return std::system(command.c_str()); }

std::string Q(const std::string &s) { return "'" + s + "'"; }

// Drops the image's pages, so the next reader starts cold.
void DropCache(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

double Timed(const std::string &command) {
  const auto start = std::chrono::steady_clock::now();
  if (Shell(command) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  const unsigned files = argc > 1 ? unsigned(std::atoi(argv[1])) : 1000;
  const fs::path self = fs::canonical(fs::path(argv[0])).parent_path();
  const std::string tarnwell = (self.parent_path() / "bin" / "tarnwell").string();
  const std::string dir = (fs::temp_directory_path() / "tarnwell-bench-copy").string();
  fs::remove_all(dir);
  fs::create_directories(dir + "/mnt");
  const std::string image = dir + "/volume.img", mnt = dir + "/mnt";

  std::printf("building a 2 GiB NTFS volume with %u files through ntfs-3g ...\n", files);
  if (Shell("truncate -s 2G " + Q(image) + " && mkntfs -F -q -f -c 4096 " + Q(image) + " >/dev/null 2>&1") != 0 ||
      Shell("ntfs-3g " + Q(image) + " " + Q(mnt) + " 2>/dev/null") != 0) {
    std::printf("skipped: ntfs-3g cannot mount here (needs /dev/fuse)\n");
    fs::remove_all(dir);
    return 0;
  }
  // Mixed sizes: most files small, some of a few MiB, a few large; dense random bytes.
  std::string fill = "set -e; cd " + Q(mnt) + "; mkdir -p small medium large; for i in $(seq 1 " +
                     std::to_string(files) + "); do "
                     "if [ $((i % 100)) -eq 0 ]; then d=large; n=$((40 + i % 23)); u=M; "
                     "elif [ $((i % 10)) -eq 0 ]; then d=medium; n=$((1 + i % 5)); u=M; "
                     "else d=small; n=$((4 + (i * 37) % 120)); u=K; fi; "
                     "head -c ${n}${u} /dev/urandom > $d/file_$i.bin; done";
  if (Shell(fill) != 0) {
    Shell("umount " + Q(mnt));
    std::printf("could not fill the volume\n");
    return 1;
  }
  Shell("umount " + Q(mnt));
  Shell("du -sh --apparent-size " + Q(image) + " >/dev/null");

  const std::string ours = tarnwell + " --disk " + Q(image) + " copy 128 0 --to " + Q(dir + "/ours") + " >/dev/null";
  const std::string theirs = "ntfs-3g -o ro " + Q(image) + " " + Q(mnt) + " && cp -r " + Q(mnt + "/.") + " " +
                             Q(dir + "/theirs") + "; r=$?; umount " + Q(mnt) + "; exit $r";
  for (const char *when : {"cold", "warm"}) {
    const bool cold = std::string(when) == "cold";
    fs::remove_all(dir + "/ours");
    fs::remove_all(dir + "/theirs");
    Shell("sync");
    if (cold) DropCache(image);
    const double a = Timed(ours);
    Shell("sync");
    if (cold) DropCache(image);
    const double b = Timed(theirs);
    if (a < 0 || b < 0) {
      std::printf("%s: a copy failed\n", when);
      continue;
    }
    std::printf("%s: tarnwell copy %.2f s, cp -r from ntfs-3g %.2f s, ratio %.2f\n", when, a, b, a / b);
  }
  if (Shell("diff -r " + Q(dir + "/ours") + " " + Q(dir + "/theirs") + " >/dev/null") != 0)
    std::printf("the two copies differ!\n");
  fs::remove_all(dir);
  return 0;
}
