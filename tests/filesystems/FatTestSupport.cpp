/*
 * Builds the volumes the FAT tests run on, opens them in memory and turns the driver's and The
 * Sleuth Kit's listings into maps that can be compared. MakeFatVolume gives the caller a private
 * copy of an image, MemoryFat reads it and puts a CKDriveFAT over the bytes, and ListDrive
 * enumerates that drive. ListWithFls and IcatBytes go to the image file instead, so they see a
 * driver's changes only after the test has written them back.
 */
#include "tests/filesystems/FatTestSupport.h"

#include <fstream>
#include <sstream>

#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKHandle.h"

namespace tw::test {

std::string MakeFatVolume(const TempDir &dir, const std::string &kind) {
  // Building a volume runs mtools some sixty times: each kind is built once per run and
  // copied for every test that asks.
  static TempDir cache;
  // Maps a kind to its built image. A failed build is stored as an empty path, so later requests
  // fail at once without running the script again.
  static std::map<std::string, std::string> built;
  auto it = built.find(kind);
  if (it == built.end()) {
    const std::string out = cache.file(kind + ".img");
    const CommandResult r = Run(Quote(FixtureScript("fat-volume.sh")) + " " + kind + " " + Quote(out));
    it = built.emplace(kind, r.exitCode == 0 ? out : std::string()).first;
  }
  if (it->second.empty()) return std::string();
  const std::string copy = dir.file(kind + ".img");
  // Copying keeps a test's writes out of the cached image; overwriting lets one directory ask for
  // the same kind twice.
  std::filesystem::copy_file(it->second, copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

MemoryFat MemoryFat::FromBytes(const std::vector<uint8_t> &bytes) {
  MemoryFat m;
  m.sectors = std::make_unique<CKMemorySectors>(bytes.data(), bytes.size());
  sBootInfo boot;
  ParseBootSector(ByteView(bytes.data(), bytes.size() < 512 ? bytes.size() : 512), boot);
  // Without a recognised boot sector the drive is still constructed, as FAT16 and with no boot
  // information, so damaged images can be opened too.
  const u8 fs = boot.IsRecognised() ? boot.fileSystem : u8(fsFAT16);
  // The drive gets a raw pointer to the sectors. It stays valid when m is moved to the caller,
  // because moving a unique_ptr does not move the object it owns.
  m.drive = std::make_unique<CKDriveFAT>(m.sectors.get(), nullptr, boot.IsRecognised() ? &boot : nullptr, fs);
  return m;
}

// Turns the driver's path into the form fls prints: "X:\Documents\Sub\a.txt" becomes
// "Documents/Sub/a.txt". A path without ":\" only has its separators changed.
static std::string Relative(const CKEntry &e) {
  std::string path = e.GetPath().ToUtf8();
  const size_t cut = path.find(":\\");
  if (cut != std::string::npos) path = path.substr(cut + 2);
  for (char &c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::map<std::string, ListedEntry> ListDrive(CKDrive &drive) {
  std::map<std::string, ListedEntry> out;
  CKEntry *root = drive.EntryAt(0);
  if (!root) return out;
  // Enumeration has to come first, as it adds the entries the loop reads by index. Index 0 is the
  // root, so the loop starts at 1.
  root->Enumerate(nullptr, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (u32 i = 1; i < drive.EntryCount(); ++i) {
    CKEntry *e = drive.EntryAt(i);
    ListedEntry le;
    le.folder = e->IsFolder();
    le.deleted = e->IsDeleted();
    le.size = e->size_;
    le.entry = e;
    // Two entries with the same path share one key, and the later one replaces the earlier.
    out[Relative(*e)] = le;
  }
  return out;
}

std::map<std::string, ListedEntry> ListWithFls(const std::string &image) {
  std::map<std::string, ListedEntry> out;
  const CommandResult r = Run("fls -r -p " + Quote(image));
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // "r/r * 18:\tname" or "d/d 5:\tname"
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 4) continue;
    const std::string head = line.substr(0, tab), name = line.substr(tab + 1);
    if (name.empty() || name[0] == '$' || name.find("/$") != std::string::npos ||
        name.find("(Volume Label Entry)") != std::string::npos)
      continue;
    ListedEntry le;
    le.folder = head[0] == 'd';
    le.deleted = head.find('*') != std::string::npos;
    // For "r/r * 18:" the digits before the colon give inode "18", the star marks it deleted and
    // the leading 'r' makes it a file.
    const size_t colon = head.rfind(':');
    size_t start = colon;
    while (start > 0 && isdigit(static_cast<unsigned char>(head[start - 1]))) --start;
    le.inode = head.substr(start, colon - start);
    out[name] = le;
  }
  return out;
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

std::vector<uint8_t> IcatBytes(const std::string &image, const std::string &inode) {
  TempDir tmp;
  const std::string out = tmp.file("icat.out");
  Run("icat -r " + Quote(image) + " " + inode + " >" + Quote(out));
  return ReadBytes(out);
}

std::vector<uint8_t> ReadEntry(CKEntry &entry, uint16_t *error) {
  // The buffer is zero-filled at the entry's full size and returned even when opening or reading
  // fails, so only the error value tells a failed read from a file of zeros.
  std::vector<uint8_t> data(size_t(entry.size_));
  std::unique_ptr<CKHandle> h(entry.Open(0));
  uint16_t rc = h ? h->Read(0, u32(data.size()), data.data()) : kErrInvalidHandle;
  if (error) *error = rc;
  return data;
}

void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  // Lowest byte first: 0x0A0B0C0D is stored as 0D 0C 0B 0A. Access through at() throws on an
  // offset past the end instead of writing outside the image.
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}
uint16_t Get16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }

}  // namespace tw::test
