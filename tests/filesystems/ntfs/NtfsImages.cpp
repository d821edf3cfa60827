/*
 * Gives the tests their NTFS volumes in two forms: image files built by a shell script, and byte
 * copies held in memory under a kernel drive. Built images are kept in a map for the life of the
 * process, so tests asking for the same parameters share one result. The remaining helpers read an
 * image from outside the drive, through a sector source, its boot sector or the icat tool.
 */
#include "tests/filesystems/ntfs/NtfsImages.h"

#include <map>

#include "kernel/core/ByteReader.h"
#include "kernel/devices/BootSector.h"

namespace tw::test {

void NtfsMemoryDrive::Load(const std::vector<uint8_t> &bytes) {
  // The drive holds a raw pointer to the sectors, so it must go before they are replaced.
  drive.reset();
  sectors = std::make_unique<CKMemorySectors>(bytes.data(), bytes.size());
  sBootInfo info;
  ParseBootSector(ByteView(bytes.data(), 512), info);
  drive = std::make_unique<CKDriveNTFS>(sectors.get(), nullptr, &info, fsNTFS);
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> TextLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Failures are kept too, so a missing tool or failed script is not tried again. Callers must check
// ok, since both paths are filled in regardless. The reference stays valid as later images join
// the map.
const NtfsImage &GetNtfsImage(unsigned cluster, const std::string &mode, unsigned count) {
  static TempDir root;
  static std::map<std::string, NtfsImage> images;
  std::string key = std::to_string(cluster) + "-" + mode + "-" + std::to_string(count);
  auto it = images.find(key);
  if (it != images.end()) return it->second;
  NtfsImage image;
  std::string dir = root.file(key);
  std::filesystem::create_directories(dir);
  if (!HaveTools({"mkntfs", "ntfscp", "sfdisk", "ntfs-3g", "setfattr", "openssl"})) {
    image.skipReason = "missing tools: mkntfs, ntfscp, sfdisk, ntfs-3g, setfattr or openssl";
  } else {
    CommandResult r = Run("bash " + Quote(FixtureScript("ntfs-image.sh")) + " " + Quote(dir) + " " +
                          std::to_string(cluster) + " " + mode + " " + std::to_string(count));
    if (r.exitCode == 77) image.skipReason = "cannot mount NTFS through FUSE here: " + r.err;
    else if (r.exitCode != 0) image.skipReason = "fixture script failed: " + r.err;
    else image.ok = true;
  }
  image.volume = dir + "/volume.img";
  image.disk = dir + "/disk.img";
  return images.emplace(key, image).first->second;
}

FileSectorSource::FileSectorSource(const std::string &path, u64 firstByte) : first_(firstByte) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_) {
    std::fseek(file_, 0, SEEK_END);
    bytes_ = u64(std::ftell(file_)) - firstByte;
  }
}

FileSectorSource::~FileSectorSource() {
  if (file_) std::fclose(file_);
}

// Sectors are 512 bytes, counted from first_. A short read zeroes the rest of the buffer yet still
// returns an error.
u16 FileSectorSource::ReadVolumeSectors(u64 sector, u32 count, u8 *buffer) {
  size_t bytes = size_t(count) * 512;
  if (!file_ || std::fseek(file_, long(first_ + sector * 512), SEEK_SET) != 0) return kErrSectorNotFound;
  size_t got = std::fread(buffer, 1, bytes, file_);
  if (got < bytes) {
    std::fill(buffer + got, buffer + bytes, u8(0));
    return kErrSectorNotFound;
  }
  return 0;
}

NtfsGeometry GeometryOfImage(const std::string &path, u64 firstByte) {
  std::vector<uint8_t> sector(512, 0);
  if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
    if (std::fseek(f, long(firstByte), SEEK_SET) == 0 && std::fread(sector.data(), 1, 512, f) != 512) sector.assign(512, 0);
    std::fclose(f);
  }
  ByteView boot(sector.data(), 512);
  u32 bps = boot.U16Or(11);
  u32 spc = boot.U8Or(13);
  // A negative size byte is a power of two in bytes, a positive one a count of clusters: -10 gives
  // 1024 bytes, two sectors of 512.
  auto size = [&](int8_t v, u32 fallback) -> u32 {
    u64 bytes = v < 0 ? (u64(1) << -v) : u64(v) * bps * spc;
    if (bytes == 0) bytes = fallback;
    return u32(bytes / bps);
  };
  return NtfsGeometry::From(bps, spc, size(int8_t(boot.U8Or(64)), 1024), size(int8_t(boot.U8Or(68)), 4096),
                            boot.U64Or(48), boot.U64Or(56), boot.U64Or(40) + 1);
}

std::vector<uint8_t> Icat(const std::string &image, const std::string &address) {
  TempDir tmp;
  std::string out = tmp.file("icat.bin");
  Run("icat " + Quote(image) + " " + address + " >" + Quote(out));
  return ReadFile(out);
}

}  // namespace tw::test
