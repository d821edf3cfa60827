// FAT speed: creating many files through the drive's own operations, mounting and
// listing the whole tree, and reading a large file. Builds its volume with mkfs.fat
// (or takes an image path as the first argument, read only).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/fat/CKDriveFAT.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Opening at the end lets tellg give the size before the buffer is allocated. A file that cannot
// be opened yields an empty vector.
std::vector<uint8_t> Load(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

// Builds the drive from the first 512 bytes of the volume, without mounting it: main makes that
// call itself, so it can be timed. The drive works through the caller's sectors, which must
// outlive it.
std::unique_ptr<CKDriveFAT> Open(CKMemorySectors &sectors) {
  const auto &b = sectors.Bytes();
  sBootInfo boot;
  ParseBootSector(ByteView(b.data(), 512), boot);
  return std::make_unique<CKDriveFAT>(&sectors, nullptr, &boot, boot.fileSystem);
}

}  // namespace

int main(int argc, char **argv) {
  std::string image = argc > 1 ? argv[1] : "/tmp/tarnwell-bench-fat.img";
  const bool made = argc <= 1;
  if (made) {
    std::remove(image.c_str());
    // The count is in 1 KiB blocks, so 524288 makes a 512 MiB volume. Eight 512-byte sectors give
    // 4 KiB clusters, about 131,000 of them, well above the 65,525 that FAT32 needs. With -C,
    // mkfs.fat refuses an existing file, hence the removal first.
    const std::string cmd = "mkfs.fat -C -F 32 -s 8 " + image + " 524288 >/dev/null";
    if (std::system(cmd.c_str()) != 0) return std::fprintf(stderr, "mkfs.fat failed\n"), 1;
  }
  std::vector<uint8_t> bytes = Load(image);
  // From here on the volume is worked on in memory, so the timings leave out disk reads, and
  // nothing below writes back to the image file.
  CKMemorySectors sectors(bytes.data(), bytes.size());
  if (made) {
    auto drive = Open(sectors);
    const sDateTime now = sDateTime::Now();
    const auto start = std::chrono::steady_clock::now();
    drive->BeginAccess();
    const int folders = 100, files = 200;
    for (int f = 0; f < folders; ++f) {
      CKString folder(u"X:\\folder number %d");
      folder.FillD(u64(f));
      drive->Create(folder, 0, kEntryFolder, now, now, now);
      for (int i = 0; i < files; ++i) {
        CKString path = folder;
        CKString name(u"\\a file with a long name %d.txt");
        name.FillD(u64(i));
        path.Append(name);
        drive->Create(path, 0, kEntryArchive, now, now, now);
      }
    }
    std::vector<char> big(64 << 20, 'x');
    CKOpenFile *file = nullptr;
    drive->Create(CKString(u"X:\\big.bin"), 0, kEntryArchive, now, now, now);
    drive->OpenFile(CKString(u"X:\\big.bin"), file);
    const auto writeStart = std::chrono::steady_clock::now();
    // 64 MiB goes out in 64 equal pieces of 1 MiB. Only this loop counts towards the write rate;
    // the creates, the close and EndAccess fall into the total alone.
    for (size_t at = 0; at < big.size(); at += 1 << 20) drive->WriteFile(file, big.data() + at, 1 << 20);
    const double writeSeconds = Seconds(writeStart);
    drive->CloseFile(file);
    drive->EndAccess();
    std::printf("create %d files in %d folders and write 64 MB: %.2f s (write %.0f MB/s)\n", folders * files, folders,
                Seconds(start), 64 / writeSeconds);
  }
  const auto mountStart = std::chrono::steady_clock::now();
  // A second drive over the same sectors: it sees what the first one wrote but shares none of its
  // state, so the mount starts afresh.
  auto drive = Open(sectors);
  drive->Open(cmDeleted);
  const double mountSeconds = Seconds(mountStart);
  const auto listStart = std::chrono::steady_clock::now();
  u64 entries = 0;
  drive->EntryAt(0)->Enumerate(nullptr, true, &entries, nullptr, nullptr, nullptr, nullptr, nullptr);
  const double listSeconds = Seconds(listStart);
  std::printf("mount (free-cluster count): %.3f s; list %llu entries: %.3f s\n", mountSeconds,
              (unsigned long long)entries, listSeconds);
  u64 largest = 0;
  CKEntry *big = nullptr;
  for (u32 i = 0; i < drive->EntryCount(); ++i) {
    CKEntry *e = drive->EntryAt(i);
    // Empty files never pass the strict comparison, so a volume without file data leaves big null
    // and skips the read test. Among equals the first wins.
    if (!e->IsFolder() && e->size_ > largest) largest = e->size_, big = e;
  }
  if (big) {
    std::vector<uint8_t> buffer(1 << 20);
    const auto readStart = std::chrono::steady_clock::now();
    std::unique_ptr<CKHandle> h(big->Open(0));
    for (u64 at = 0; at < big->size_; at += buffer.size()) {
      // The last piece is cut to what remains: 2.5 MiB is read as 1, 1 and 0.5 MiB.
      const u32 n = u32(std::min<u64>(buffer.size(), big->size_ - at));
      h->Read(at, n, buffer.data());
    }
    std::printf("read %llu bytes: %.0f MB/s\n", (unsigned long long)big->size_,
                double(big->size_) / (1 << 20) / Seconds(readStart));
  }
  // An image named on the command line is kept.
  if (made) std::remove(image.c_str());
  return 0;
}
