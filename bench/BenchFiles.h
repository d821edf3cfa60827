// What the image benchmarks share: dense disk files, dropping a file's pages, timing.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline std::string Quote(const std::string &s) { return "'" + s + "'"; }

inline void Shell(const std::string &command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// Cold: the file's pages leave the page cache.
inline void DropFromCache(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

inline double Seconds(const std::function<void()> &work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The better of `runs` runs, each after `before` (untimed).
inline double Best(const std::function<void()> &before, const std::function<void()> &work, int runs = 2) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    before();
    best = std::min(best, Seconds(work));
  }
  return best;
}

// Every sector written, none alike: a xorshift stream.
inline bool MakeDenseFile(const std::string &path, unsigned long long bytes) {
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

}  // namespace bench
