/*
 * Builds the UDF images once per process and gives the tests the means to compare a drive's
 * reading with an outside view and to damage an image on purpose. UdfOnBytes puts a drive over
 * bytes in memory, and the tree functions turn its folders into maps keyed by relative path, ready
 * to compare with 7-Zip's listing or a host folder. To damage an image, a test locates a
 * descriptor, changes it through the Put functions and calls ResealDescriptor last, since the sums
 * cover the changed bytes.
 */
#include "tests/filesystems/udf/UdfImages.h"

#include <cstring>
#include <filesystem>
#include <sstream>

namespace tw::test {

// Both statics are set up on the first call, so a failure is kept too: later callers get the same
// skipReason and the script does not run again.
const UdfImages &GetUdfImages() {
  static TempDir dir;
  static UdfImages images = [] {
    UdfImages u;
    if (!HaveTools({"genisoimage", "mkudffs", "sfdisk", "openssl"})) {
      u.skipReason = "genisoimage, mkudffs, sfdisk or openssl missing";
      return u;
    }
    u.dir = dir.path().string();
    const CommandResult r = Run("bash " + Quote(FixtureScript("udf-images.sh")) + " " + Quote(u.dir));
    if (r.exitCode != 0) {
      u.skipReason = "udf-images.sh failed: " + r.err;
      return u;
    }
    u.disc = dir.file("disc.iso");
    u.hd512 = dir.file("hd512.img");
    u.cd2048 = dir.file("cd2048.img");
    u.part512 = dir.file("part512.img");
    u.vat150 = dir.file("vat150.img");
    u.vat200 = dir.file("vat200.img");
    // These two are optional: ok still becomes true without them, and a test that needs one must
    // check for an empty path.
    if (std::filesystem::exists(dir.file("fill512.img"))) u.fill512 = dir.file("fill512.img");
    if (std::filesystem::exists(dir.file("spar.img"))) u.spar = dir.file("spar.img");
    u.ok = true;
    return u;
  }();
  return images;
}

std::map<std::string, SevenZipItem> SevenZipListing(const std::string &image) {
  std::map<std::string, SevenZipItem> out;
  const CommandResult r = Run("7zz l -slt -tudf " + Quote(image));
  std::istringstream in(r.out);
  std::string line, path;
  bool items = false;
  SevenZipItem item;
  // An item is stored only when the next path begins, so one more flush is needed after the loop
  // for the last item.
  auto flush = [&] {
    if (!path.empty()) out[path] = item;
    path.clear();
    item = SevenZipItem();
  };
  while (std::getline(in, line)) {
    if (line == "----------") {
      items = true;
      continue;
    }
    if (!items) continue;
    if (line.rfind("Path = ", 0) == 0) {
      flush();
      path = line.substr(7);
    } else if (line.rfind("Size = ", 0) == 0) {
      // An empty size counts as 0, because std::stoull throws on an empty string.
      item.size = std::stoull(line.substr(7).empty() ? "0" : line.substr(7));
    } else if (line.rfind("Folder = ", 0) == 0) {
      item.folder = line.substr(9) == "+";
    }
  }
  flush();
  return out;
}

// The sector reader is given a raw pointer into bytes, so bytes must not be resized afterwards.
// Members are destroyed in reverse order, the drive first.
UdfOnBytes::UdfOnBytes(std::vector<uint8_t> image, uint32_t bytesPerSector) : bytes(std::move(image)) {
  sectors = std::make_unique<CKMemorySectors>(bytes.data(), bytes.size(), bytesPerSector);
  drive = std::make_unique<CKDriveUDF>(sectors.get(), nullptr);
}

// Climbs to the entry without a parent, whose own name is left out, so the top folder gives an
// empty path.
std::string RelativePath(const CKEntry *e) {
  std::string path;
  for (const CKEntry *at = e; at && at->parent_; at = at->parent_) path = "/" + at->GetName().ToUtf8() + path;
  return path.empty() ? path : path.substr(1);
}

namespace {
void Walk(CKEntry *folder, std::map<std::string, uint64_t> &out, int depth) {
  // Bounds the recursion should a damaged image make folders contain each other.
  if (depth > 32) return;
  for (bool folders : {true, false}) {
    for (u32 i = 0;; ++i) {
      CKEntry *child = folder->GetChild(folders, i);
      if (!child) break;
      out[(child->IsDeleted() ? "*" : "") + RelativePath(child)] = child->size_;
      if (child->IsFolder()) Walk(child, out, depth + 1);
    }
  }
}
}  // namespace

std::map<std::string, uint64_t> WalkTree(CKEntry *folder) {
  std::map<std::string, uint64_t> out;
  Walk(folder, out, 0);
  return out;
}

// An empty path gives the top entry; a missing part ends the search with null.
CKEntry *FindPath(CKDrive &drive, const std::string &path) {
  CKEntry *at = drive.EntryAt(0);
  std::istringstream in(path);
  for (std::string part; at && std::getline(in, part, '/');) at = at->FindChild(CKString::FromUtf8(part), true);
  return at;
}

// The result has the entry's full size even when opening or reading fails, so only the error code
// tells a failure from a file of zeros.
std::vector<uint8_t> ReadAll(CKEntry *e, uint16_t *error) {
  std::vector<uint8_t> data(size_t(e->size_));
  std::unique_ptr<CKHandle> h(e->Open(0));
  const uint16_t rc = h ? h->Read(0, u32(data.size()), data.data()) : uint16_t(kErrInvalidHandle);
  if (error) *error = rc;
  return data;
}

size_t FindIdentifier(const std::vector<uint8_t> &image, const std::string &name) {
  // Identifiers are padded to multiples of 4 bytes, hence the step. The recorded name length
  // counts the leading compression byte, 8 for 8-bit characters: "a.txt" is recorded with length
  // 6.
  for (size_t at = 0; at + 38 + name.size() + 1 <= image.size(); at += 4) {
    if (image[at] != 1 || image[at + 1] != 1) continue;  // tag 257
    const size_t nameLength = image[at + 19];
    const size_t implementation = image[at + 36] | (image[at + 37] << 8);
    const size_t nameAt = at + 38 + implementation;
    if (nameLength != name.size() + 1 || nameAt + nameLength > image.size() || image[nameAt] != 8) continue;
    if (std::memcmp(&image[nameAt + 1], name.data(), name.size()) == 0) return at;
  }
  return std::string::npos;
}

// The CRC length at offset 10 is read, not computed, so a caller that changes the descriptor's
// size must set it first.
void ResealDescriptor(std::vector<uint8_t> &image, size_t offset) {
  // CRC-16/XMODEM by table (the tag uses it over the bytes after the 16-byte tag).
  static const auto table = [] {
    std::vector<uint16_t> t(256);
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t c = uint16_t(i << 8);
      // For i = 1 the bit reaches 0x8000 after seven shifts and the eighth gives 0x1021, so t[1]
      // is 0x1021.
      for (int k = 0; k < 8; ++k) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
      t[i] = c;
    }
    return t;
  }();
  const size_t length = image[offset + 10] | (image[offset + 11] << 8);
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ image[offset + 16 + i]) & 0xFF]);
  image[offset + 8] = uint8_t(crc);
  image[offset + 9] = uint8_t(crc >> 8);
  // The checksum adds up the tag's bytes except its own, CRC included, so it has to come after the
  // CRC.
  uint8_t sum = 0;
  for (size_t i = 0; i < 16; ++i)
    if (i != 4) sum = uint8_t(sum + image[offset + i]);
  image[offset + 4] = sum;
}

uint32_t U32At(const std::vector<uint8_t> &b, size_t at) {
  // The top byte is widened to unsigned first, since shifting an int of 0x80 or more by 24 would
  // reach the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t U16At(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
void PutU32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void PutU16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

std::map<std::string, std::vector<uint8_t>> HostTree(const std::string &folder) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = std::filesystem::relative(e.path(), folder).string();
    // Folders and empty files both map to no bytes, here and in DriveTree, so comparing the two
    // maps does not tell them apart.
    out[path] = e.is_regular_file() ? ReadFile(e.path().string()) : std::vector<uint8_t>();
  }
  return out;
}

namespace {
void CollectTree(CKEntry *folder, std::map<std::string, std::vector<uint8_t>> &out, int depth) {
  if (depth > 32) return;
  for (bool folders : {true, false}) {
    for (u32 i = 0;; ++i) {
      CKEntry *child = folder->GetChild(folders, i);
      if (!child) break;
      out[RelativePath(child)] = child->IsFolder() ? std::vector<uint8_t>() : ReadAll(child);
      if (child->IsFolder()) CollectTree(child, out, depth + 1);
    }
  }
}
}  // namespace

std::map<std::string, std::vector<uint8_t>> DriveTree(CKEntry *folder) {
  std::map<std::string, std::vector<uint8_t>> out;
  CollectTree(folder, out, 0);
  return out;
}

}  // namespace tw::test
