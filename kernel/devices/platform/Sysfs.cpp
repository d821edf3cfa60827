/*
 * Reads block devices, partitions, holders and identity texts from a sysfs tree below root_.
 * Attribute trims a small file's text and the number readers parse it strictly, so a missing file
 * becomes an empty string and then a failed parse rather than an exception. Name helpers pick out
 * whole disks and CD-ROM drives and give names a natural order. Locate goes the other way, from a
 * device number back to the disk and the position on it.
 */
#include "kernel/devices/platform/Sysfs.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

bool AllDigits(const std::string &s, size_t from) {
  // An empty tail does not count as digits, so a bare "sr" is no drive name.
  if (from >= s.size()) return false;
  return std::all_of(s.begin() + long(from), s.end(), [](char c) { return std::isdigit(u8(c)) != 0; });
}

std::string Trim(const std::string &s) {
  size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  size_t last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Small sysfs files only; a missing or unreadable one reads as empty.
std::string ReadSmallFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(4096, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  // A file shorter than the buffer ends the read early, which is normal here; gcount tells how
  // much really arrived.
  text.resize(size_t(in.gcount()));
  return text;
}

bool ParseU64(const std::string &s, u64 &v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number: "12x" fails, though v may already hold 12, so use v only on
  // true. Blanks fail too, so callers trim first.
  return ec == std::errc() && p == s.data() + s.size();
}

// Splits text such as "259:3" into 259 and 3; major and minor stay untouched unless both halves
// are valid and fit 32 bits.
bool ParseDevNumbers(const std::string &text, u32 &major, u32 &minor) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  u64 a = 0, b = 0;
  if (!ParseU64(text.substr(0, colon), a) || !ParseU64(text.substr(colon + 1), b)) return false;
  if (a > 0xFFFFFFFFu || b > 0xFFFFFFFFu) return false;
  major = u32(a);
  minor = u32(b);
  return true;
}

// Printable ASCII only: these texts end up in JSON and reports.
std::string Printable(const std::string &s) {
  std::string out;
  // Each rejected byte becomes a blank instead of vanishing, so words separated by a control
  // character stay apart.
  for (char c : s) out.push_back(u8(c) >= 0x20 && u8(c) < 0x7F ? c : ' ');
  return Trim(out);
}

}  // namespace

// Accepts whole devices only. "sda" is a disk, while "sda1" is skipped because a digit follows the
// letters; likewise "mmcblk0p1" fails the digits-only test.
eBlockKind ClassifyBlockName(const std::string &name) {
  if (StartsWith(name, "sr") && AllDigits(name, 2)) return eBlockKind::CdRom;
  auto lettersAfter = [&](size_t from) {
    return from < name.size() &&
           std::all_of(name.begin() + long(from), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  };
  if (StartsWith(name, "sd") && lettersAfter(2)) return eBlockKind::Disk;
  if (StartsWith(name, "vd") && lettersAfter(2)) return eBlockKind::Disk;
  if (StartsWith(name, "xvd") && lettersAfter(3)) return eBlockKind::Disk;
  if (StartsWith(name, "hd") && lettersAfter(2)) return eBlockKind::Disk;
  if (StartsWith(name, "mmcblk") && AllDigits(name, 6)) return eBlockKind::Disk;  // not mmcblk0boot0, mmcblk0rpmb
  if (StartsWith(name, "nvme")) {
    // nvme<ctrl>n<ns>; nvme<ctrl>c<path>n<ns> are hidden multipath legs.
    size_t i = 4, digits = 0;
    while (i < name.size() && std::isdigit(u8(name[i]))) ++i, ++digits;
    // In "nvme0n1" the digits end at 'n' and "1" follows, so it is a disk. "nvme0c1n1" meets 'c'
    // first, and "nvme0n1p2" has more than digits after the 'n'; both are skipped.
    if (digits && i < name.size() && name[i] == 'n' && AllDigits(name, i + 1)) return eBlockKind::Disk;
  }
  return eBlockKind::Skipped;
}

namespace {

// The leading family name of a block device ("sd", "nvme", "mmcblk"...).
size_t FamilyLength(const std::string &name) {
  // The known families are needed because letters alone do not show where the family ends: "sdaa"
  // must split into "sd" and "aa". Other names use their leading letters.
  for (const char *family : {"mmcblk", "nvme", "xvd", "hd", "sd", "sr", "vd"})
    if (StartsWith(name, family)) return std::char_traits<char>::length(family);
  size_t n = 0;
  while (n < name.size() && std::isalpha(u8(name[n]))) ++n;
  return n;
}

// Runs of letters compare by length, then text (sdz before sdaa); runs of digits by value.
int CompareRuns(const std::string &a, const std::string &b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = std::isdigit(u8(a[i])) != 0, db = std::isdigit(u8(b[j])) != 0;
    if (da != db) return da ? -1 : 1;
    size_t ei = i, ej = j;
    while (ei < a.size() && (std::isdigit(u8(a[ei])) != 0) == da) ++ei;
    while (ej < b.size() && (std::isdigit(u8(b[ej])) != 0) == db) ++ej;
    std::string ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
    if (da) {
      // Without leading zeros, the longer digit run is the larger number, whatever its size. A run
      // of zeros finds no other digit, gets npos, and is erased whole, so it sorts below "1".
      ra.erase(0, std::min(ra.find_first_not_of('0'), ra.size()));
      rb.erase(0, std::min(rb.find_first_not_of('0'), rb.size()));
    }
    if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
    if (int c = ra.compare(rb)) return c;
    i = ei;
    j = ej;
  }
  // At least one name is used up here, and the one with text left sorts later: "sda" comes before
  // "sda1".
  return int(a.size() - i > 0) - int(b.size() - j > 0);
}

}  // namespace

bool BlockNameLess(const std::string &a, const std::string &b) {
  size_t fa = FamilyLength(a), fb = FamilyLength(b);
  if (int c = a.substr(0, fa).compare(b.substr(0, fb))) return c < 0;
  if (int c = CompareRuns(a.substr(fa), b.substr(fb))) return c < 0;
  // Names such as "sd01" and "sd1" tie in the run comparison; plain text order then decides, so
  // only identical names count as equal.
  return a < b;
}

std::vector<std::string> CKSysfs::BlockNames() const {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms keep the walk from throwing: a missing directory gives an empty list, and
  // an error midway keeps the names found so far.
  for (fs::directory_iterator it(fs::path(root_) / "block", ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

std::string CKSysfs::Attribute(const std::string &disk, const std::string &relative) const {
  return Trim(ReadSmallFile(fs::path(root_) / "block" / disk / relative));
}

bool CKSysfs::NumberAttribute(const std::string &disk, const std::string &relative, u64 &value) const {
  return ParseU64(Attribute(disk, relative), value);
}

bool CKSysfs::DeviceNumbers(const std::string &disk, u32 &major, u32 &minor) const {
  return ParseDevNumbers(Attribute(disk, "dev"), major, minor);
}

std::vector<sSysPartition> CKSysfs::Partitions(const std::string &disk) const {
  std::vector<sSysPartition> parts;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(root_) / "block" / disk, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!StartsWith(name, disk.c_str())) continue;
    std::string rel = name + "/";
    u64 number = 0;
    // Partition directories sit inside the disk's own directory among other entries; a readable
    // number in their "partition" file is what tells them apart.
    if (!NumberAttribute(disk, rel + "partition", number)) continue;
    sSysPartition p;
    p.name = name;
    p.number = u32(std::min<u64>(number, 0xFFFFFFFFu));
    NumberAttribute(disk, rel + "start", p.start);
    NumberAttribute(disk, rel + "size", p.sectors);
    ParseDevNumbers(Attribute(disk, rel + "dev"), p.major, p.minor);
    parts.push_back(std::move(p));
  }
  // Directory order is arbitrary, and sorting by number puts partition 2 before 10, which sorting
  // by name would not.
  std::sort(parts.begin(), parts.end(), [](const sSysPartition &x, const sSysPartition &y) { return x.number < y.number; });
  return parts;
}

std::vector<std::string> CKSysfs::Holders(const std::string &disk, const std::string &partition) const {
  fs::path dir = fs::path(root_) / "block" / disk;
  // An empty partition name asks for the holders of the disk itself.
  if (!partition.empty()) dir /= partition;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir / "holders", ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Byte 1 is the page code, bytes 2 and 3 the big-endian length, and the serial follows from byte
// 4. Bytes 00 80 00 08 announce 8 characters; if fewer were read, the serial is cut to those.
std::string SerialFromVpdPage80(const std::string &page) {
  if (page.size() < 4 || u8(page[1]) != 0x80) return {};
  size_t length = (size_t(u8(page[2])) << 8) | u8(page[3]);
  return Printable(page.substr(4, std::min(length, page.size() - 4)));
}

sSysIdentity CKSysfs::Identity(const std::string &disk) const {
  sSysIdentity id;
  std::string vendor = Printable(Attribute(disk, "device/vendor"));
  std::string product = Printable(Attribute(disk, "device/model"));
  if (product.empty()) product = Printable(Attribute(disk, "device/name"));  // MMC cards
  // libata fills the SCSI vendor field with "ATA"; it names no maker.
  // virtio and other bus drivers put a numeric bus vendor id there ("0x1af4").
  if (vendor == "ATA" || vendor.rfind("0x", 0) == 0) vendor.clear();
  if (!vendor.empty() && !product.empty()) id.model = vendor + " " + product;
  else id.model = vendor.empty() ? product : vendor;
  id.revision = Printable(Attribute(disk, "device/rev"));
  if (id.revision.empty()) id.revision = Printable(Attribute(disk, "device/firmware_rev"));  // NVMe
  if (id.revision.empty()) id.revision = Printable(Attribute(disk, "device/fwrev"));         // MMC
  id.serial = Printable(Attribute(disk, "device/serial"));                                   // NVMe, MMC
  if (id.serial.empty()) id.serial = Printable(Attribute(disk, "serial"));                   // virtio
  // The page is binary, so it is read raw: Attribute would trim bytes that merely look like
  // blanks.
  if (id.serial.empty())
    id.serial = SerialFromVpdPage80(ReadSmallFile(fs::path(root_) / "block" / disk / "device/vpd_pg80"));
  return id;
}

bool CKSysfs::Locate(u32 major, u32 minor, std::string &disk, u64 &start, u64 &sectors) const {
  std::error_code ec;
  fs::path link = fs::path(root_) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
  // The entry under dev/block is a symbolic link; resolving it gives the real device directory,
  // whose name and parent are needed below.
  fs::path target = fs::canonical(link, ec);
  if (ec) return false;
  std::string name = target.filename().string();
  start = 0;
  sectors = 0;
  ParseU64(Trim(ReadSmallFile(target / "size")), sectors);
  if (fs::exists(target / "partition", ec)) {
    // A partition's directory lies inside its disk's, so the parent names the disk. Without a
    // readable start the call fails, though disk and sectors are already set.
    disk = target.parent_path().filename().string();
    return ParseU64(Trim(ReadSmallFile(target / "start")), start);
  }
  disk = name;
  return true;
}
