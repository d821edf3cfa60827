// Opening an image of 100 chunks against opening one raw file of the same bytes (a
// description naming the dense source file as its only chunk) plus the 100 chunk-file
// opens (open, size, close through the kernel's file object). Each open builds the
// image device and reads one sector from every chunk's stretch of the image. Cold: the
// pages of every chunk file and of the source are dropped before each timing (untimed);
// warm: they stay. The three are timed in turn within each round, in the opposite order
// every other round, so drift hits all; the ratio is given over the sums and as the
// median of the rounds' ratios. The same opens and reads are then made with bare system
// calls, on the chunk files and on the one raw file: their ratio is the system's own for
// this work, the floor under the image's (reading a hundred files cold costs the disk
// more than reading one).
//   bench_image_open [FOLDER] [GIB] [CHUNKS]     (default /tmp, 4 and 100)
// Needs about 2 x GIB of free space in FOLDER.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "kernel/core/CKFile.h"
#include "kernel/devices/image/CKDeviceImage.h"
#include "kernel/devices/image/CKImage.h"
#include "kernel/devices/image/ImageFormat.h"

using bench::DropFromCache;
using bench::MakeDenseFile;
using bench::Quote;
using bench::Seconds;
using bench::Shell;

namespace {

bool OpenAndTouch(const std::string &description, unsigned long long stride) {
  CKImage image;
  if (image.Open(CKString::FromUtf8(description)) != 0 || !image.Device(true)) return false;
  std::vector<unsigned char> sector(image.BytesPerSector());
  for (unsigned long long s = 0; s < image.TotalSectors(); s += stride) image.ReadSectors(s, 1, sector.data());
  return true;
}

// Where each touch's block lies: in which chunk file, at which offset, how long, and at
// which offset of the one raw file.
struct Place {
  size_t chunk = 0;
  off_t inChunk = 0, inSource = 0;
  size_t length = 0;
};

// The same opens and reads an image open makes, done with bare system calls: on the chunk
// files, or on the one raw file plus the chunk files' opens. Their ratio is the system's
// own for this work, the floor under the image's.
double BareChunks(const std::vector<std::string> &chunks, const std::vector<Place> &places, std::vector<char> &buffer) {
  return Seconds([&] {
    for (const Place &p : places) {
      const int fd = ::open(chunks[p.chunk].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      if (::fstat(fd, &st) == 0 && ::pread(fd, buffer.data(), p.length, p.inChunk) < 0) buffer[0] = 0;
      ::close(fd);
    }
  });
}

double BareOneFile(const std::string &source, const std::vector<std::string> &chunks, const std::vector<Place> &places,
                   std::vector<char> &buffer) {
  return Seconds([&] {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (const Place &p : places)
      if (::pread(fd, buffer.data(), p.length, p.inSource) < 0) buffer[0] = 0;
    ::close(fd);
    for (const auto &name : chunks) {
      const int c = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (c >= 0 && ::fstat(c, &st) == 0) ::close(c);
    }
  });
}

// The description with its FILES section replaced by the one file given.
bool WriteOneFileDescription(const std::string &from, const std::string &to, const std::string &file) {
  std::ifstream in(from, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  const size_t files = s.find("[FILES]"), check = s.find("[CHECK]");
  if (files == std::string::npos || check == std::string::npos) return false;
  s.replace(files, check - files, "[FILES]\r\nNUMBER_OF_FILES=1\r\nFILE1=" + file + "\r\n");
  std::ofstream(to, std::ios::binary | std::ios::trunc) << s;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  const unsigned long long gib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4;
  const unsigned long long wanted = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100;
  if (gib == 0 || wanted == 0) return 2;
  const std::string program = TARNWELL_PROGRAM;
  const std::string work = folder + "/tarnwell-bench-image-open";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  const std::string source = work + "/source.img", target = work + "/image.txt", one = work + "/one.txt";
  std::printf("making a dense %llu GiB disk file ...\n", gib);
  if (!MakeDenseFile(source, gib << 30)) return 1;
  const unsigned long long chunkMiB = ((gib << 10) + wanted - 1) / wanted;
  Shell(Quote(program) + " --disk " + Quote(source) + " image 128 " + Quote(target) + " --yes --chunk " +
        std::to_string(chunkMiB) + "M >/dev/null 2>&1");
  if (!WriteOneFileDescription(target, one, "source.img")) return 1;
  std::vector<std::string> chunks;
  const unsigned long long stride = (chunkMiB << 20) / 512;
  std::vector<Place> places;
  {
    CKImage image;
    if (image.Open(CKString::FromUtf8(target)) != 0) return 1;
    for (u32 i = 0; i < image.ChunkCount(); ++i) chunks.push_back(image.ChunkName(i).ToUtf8());
    std::vector<unsigned long long> ends;
    for (const auto &c : chunks) ends.push_back((ends.empty() ? 0 : ends.back()) + std::filesystem::file_size(c));
    const unsigned long long spb = image.SectorsPerBlock(), bps = image.BytesPerSector(), total = image.TotalSectors();
    for (unsigned long long s = 0; s < total; s += stride) {
      const unsigned long long block = s - s % spb, at = block * bps;
      const size_t k = size_t(std::upper_bound(ends.begin(), ends.end(), at) - ends.begin());
      if (k >= chunks.size()) break;
      places.push_back({k, off_t(at - (k ? ends[k - 1] : 0)), off_t(at), size_t(std::min(spb, total - block) * bps)});
    }
  }
  std::vector<char> buffer(1 << 20);

  for (bool cold : {true, false}) {
    const int rounds = cold ? 41 : 101;
    double tChunks = 0, tOne = 0, tOpens = 0, tBareChunks = 0, tBareOne = 0;
    std::vector<double> ratios;
    auto drop = [&] {
      if (!cold) return;
      for (const auto &c : chunks) DropFromCache(c);
      DropFromCache(source);
      DropFromCache(target);
      DropFromCache(one);
    };
    bool ok = OpenAndTouch(target, stride) && OpenAndTouch(one, stride);  // one round not timed
    for (int r = 0; r < rounds && ok; ++r) {
      auto timeChunks = [&] { return Seconds([&] { ok = ok && OpenAndTouch(target, stride); }); };
      auto timeOne = [&] { return Seconds([&] { ok = ok && OpenAndTouch(one, stride); }); };
      auto timeOpens = [&] {
        return Seconds([&] {
          for (const auto &name : chunks) {
            CKFile file;
            u64 size = 0;
            if (file.Open(CKString::FromUtf8(name), true) == 0) file.Size(size);
          }
        });
      };
      // Odd rounds time the three in the opposite order, so a disk that slows down or
      // speeds up within a round weighs on each alike.
      double a = 0, b = 0, c = 0;
      if (r % 2 == 0) {
        drop(), a = timeChunks();
        drop(), b = timeOne();
        drop(), c = timeOpens();
      } else {
        drop(), c = timeOpens();
        drop(), b = timeOne();
        drop(), a = timeChunks();
      }
      tChunks += a;
      tOne += b;
      tOpens += c;
      ratios.push_back(a / (b + c));
      drop(), tBareChunks += BareChunks(chunks, places, buffer);
      drop(), tBareOne += BareOneFile(source, chunks, places, buffer);
    }
    if (!ok) {
      std::fprintf(stderr, "cannot open the images in %s\n", work.c_str());
      return 1;
    }
    // The median of the rounds' ratios: one round slowed by another process moves it little.
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s (%d rounds): %zu chunks %.4f s; one raw file %.4f s + %zu chunk-file opens %.4f s = %.4f s; "
                "ratio %.3f (median of the rounds %.3f)\n",
                cold ? "cold" : "warm", rounds, chunks.size(), tChunks, tOne, chunks.size(), tOpens, tOne + tOpens,
                tChunks / (tOne + tOpens), ratios[ratios.size() / 2]);
    std::printf("  the same opens and reads made bare: on the chunks %.4f s, on one raw file plus the chunk opens "
                "%.4f s; the system's own ratio %.3f\n",
                tBareChunks, tBareOne, tBareChunks / tBareOne);
  }
  std::filesystem::remove_all(work);
  return 0;
}
