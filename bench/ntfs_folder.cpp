// Lists one folder of 100,000 entries made through an ntfs-3g mount, with the NTFS
// drive and with The Sleuth Kit's fls on the same image, and prints the ratio.
//   bench_ntfs_folder [ENTRIES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKSectorIO.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"

namespace {

// Serves 512-byte sectors from an image file through stdio, read-only. A failed open leaves a null
// handle, which reads report as kErrSectorNotFound instead of throwing. Each instance owns its
// handle and so has its own file position.
class FileIO : public CKSectorIO {
public:
  explicit FileIO(const std::string &path) : file_(std::fopen(path.c_str(), "rb")) {}
  ~FileIO() override {
    if (file_) std::fclose(file_);
  }
  // All or nothing: a short fread, such as a range running past the end of the image, returns an
  // error even if some sectors reached the buffer.
  u16 ReadSectors(u64 sector, u32 count, void *buffer) override {
    if (!file_ || std::fseek(file_, long(sector * 512), SEEK_SET)) return kErrSectorNotFound;
    return std::fread(buffer, 512, count, file_) == count ? 0 : kErrSectorNotFound;
  }
  u16 WriteSectors(u64, u32, const void *) override { return kErrAccessDenied; }
  // Sizes the image through the open descriptor's entry in /proc, so this needs Linux. The
  // division drops a trailing partial sector.
  u64 SectorCount() override { return std::filesystem::file_size("/proc/self/fd/" + std::to_string(fileno(file_))) / 512; }

private:
  std::FILE *file_;
};

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main(int argc, char **argv) {
  unsigned entries = argc > 1 ? unsigned(std::atoi(argv[1])) : 100000;
  // Two levels up from this source file is the root of the tree, so the benchmark needs the source
  // tree it was compiled from for the fixture script.
  std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path();
  std::string dir = (std::filesystem::temp_directory_path() / "tarnwell-bench-ntfs").string();
  std::filesystem::create_directories(dir);
  std::string volume = dir + "/volume.img";
  std::string script = (source / "tests/fixtures/ntfs-image.sh").string();
  std::printf("building a folder of %u entries through ntfs-3g ...\n", entries);
  std::string make = "bash '" + script + "' '" + dir + "' 4096 big " + std::to_string(entries);
  if (std::system(make.c_str()) != 0) {
    std::printf("could not build the image (ntfs-3g and /dev/fuse needed)\n");
    return 1;
  }

  // The timed stretch starts before the boot sector is read, so it includes opening the volume and
  // not just the count, as the fls run below does.
  auto start = std::chrono::steady_clock::now();
  std::vector<u8> boot(512);
  FileIO probe(volume);
  probe.ReadSectors(0, 1, boot.data());
  sBootInfo info;
  ParseBootSector(ByteView(boot.data(), 512), info);
  // The drive takes ownership of a reader of its own; the probe above serves only to fetch the
  // boot sector that fills info.
  CKDriveNTFS drive(std::make_unique<FileIO>(volume), nullptr, &info, fsNTFS);
  CKEntry *many = drive.EntryAt(0)->FindChild(CKString(u"many"), false);
  u32 listed = many ? many->CountChildren(false, true) : 0;
  double ours = Seconds(start);
  u64 record = many ? many->GetId() : 0;

  start = std::chrono::steady_clock::now();
  // This time includes starting the shell, fls and wc. The folder's id from the drive is passed as
  // the fls inode, and wc reduces the listing to one number.
  std::string fls = "fls '" + volume + "' " + std::to_string(record) + " | wc -l";
  std::FILE *pipe = popen(fls.c_str(), "r");
  unsigned flsLines = 0;
  if (pipe) {
    if (std::fscanf(pipe, "%u", &flsLines) != 1) flsLines = 0;
    pclose(pipe);
  }
  double theirs = Seconds(start);
  std::printf("tarnwell: %u entries in %.3f s\nfls:      %u entries in %.3f s\nratio:    %.1f x\n", listed, ours,
              flsLines, theirs, ours > 0 ? theirs / ours : 0.0);
  std::filesystem::remove_all(dir);
  // Only the drive's own count decides the exit status; a missing folder counts as 0 and fails
  // unless 0 entries were requested.
  return listed == entries ? 0 : 1;
}
