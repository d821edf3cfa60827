/*
 * Supplies the disks, images and reference listings that the device tests work with. Image files
 * are built by a fixture script, damaged in place with dd and then loaded whole into a memory
 * source, on which a CKDevice is built. Damage must therefore be done before loading, and writes
 * through the device do not reach the file. The listings of sfdisk and mmls are parsed into plain
 * structs for comparison. Failures of the script, cp or dd are reported as test failures without
 * stopping the caller.
 */
#include "tests/devices/DeviceTestKit.h"

#include <cstdio>
#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "tests/support/TestSupport.h"
#include <gtest/gtest.h>

namespace tw::test {

// A file that cannot be opened or read completely gives an empty source, which MakeDiskFromFile
// turns into a disk of no sectors.
std::unique_ptr<FakeSectorSource> FakeSectorSource::FromFile(const std::string &path) {
  std::vector<uint8_t> bytes;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    bytes.resize(size > 0 ? size_t(size) : 0);
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    std::fclose(f);
  }
  return std::make_unique<FakeSectorSource>(std::move(bytes));
}

u16 FakeSectorSource::Transfer(bool write, u64 first, u32 count, u8 *buffer, u32 bytesPerSector) {
  if (onTransfer) onTransfer();
  // Logged before the checks, so failed transfers count too. The bad sectors are looked at before
  // the range, and neither failure copies any data, not even the good sectors ahead of a bad one.
  transfers.emplace_back(first, count);
  for (u64 s = first; s < first + count; ++s) {
    if (bad.count(s)) return badError;
  }
  u64 begin = first * bytesPerSector;
  u64 length = u64(count) * bytesPerSector;
  // Compares the length with what is left after begin, so the sum of the two cannot overflow. With
  // 32768 bytes, sector 63 leaves 512, and a request for two sectors fails.
  if (begin > bytes_.size() || length > bytes_.size() - begin) return kErrSectorNotFound;
  if (write) {
    ++writes;
    std::memcpy(bytes_.data() + begin, buffer, length);
  } else {
    std::memcpy(buffer, bytes_.data() + begin, length);
  }
  return 0;
}

// Takes totalSectors as given, without comparing it with the source, so a test can describe a disk
// larger or smaller than its data.
std::unique_ptr<CKDevice> MakeDisk(std::unique_ptr<CKSectorSource> source, u64 totalSectors, u32 heads,
                                   u32 sectorsPerTrack, u32 bytesPerSector, u8 type) {
  sDeviceInformation info;
  info.number = 128;
  info.type = type;
  info.cylinders = 1;
  info.heads = heads;
  info.sectorsPerTrack = sectorsPerTrack;
  info.bytesPerSector = bytesPerSector;
  info.totalSectors = totalSectors;
  info.name = u"80h";
  info.model = u"Test Disk";
  return std::make_unique<CKDevice>(info, std::move(source));
}

std::unique_ptr<CKDevice> MakeDiskFromFile(const std::string &path, u32 heads, u32 sectorsPerTrack) {
  auto source = FakeSectorSource::FromFile(path);
  // Must be read before the source is moved into the disk. A trailing part of a sector is dropped
  // by the division.
  u64 total = source->bytes().size() / 512;
  return MakeDisk(std::move(source), total, heads, sectorsPerTrack);
}

bool RecordingEvents::SaidSomething(const std::string &part) const {
  for (const auto &m : messages) {
    if (m.text.find(part) != std::string::npos) return true;
  }
  for (const auto &m : questions) {
    if (m.text.find(part) != std::string::npos) return true;
  }
  return false;
}

// Remembers the registration it replaces, so scopes can be nested as long as they end in reverse
// order.
ScopedEvents::ScopedEvents(Events *events) : previous_(CKNotifier::Get().Registered()) {
  CKNotifier::Get().Register(events);
}
ScopedEvents::~ScopedEvents() { CKNotifier::Get().Register(previous_); }

}  // namespace tw::test

#include <filesystem>
#include <regex>
#include <sstream>

namespace tw::test {

std::vector<SfdiskEntry> SfdiskDump(const std::string &image) {
  CommandResult r = Run("sfdisk -d " + Quote(image));
  std::vector<SfdiskEntry> out;
  // The number is the run of digits just before the colon, as in "disk.img1 : start= 2048". Header
  // lines do not match and are skipped.
  std::regex line(R"((\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-fA-F]+)(, bootable)?)");
  std::istringstream in(r.out);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    SfdiskEntry e;
    e.number = std::stoi(m[1]);
    e.start = std::stoull(m[2]);
    e.size = std::stoull(m[3]);
    e.type = unsigned(std::stoul(m[4], nullptr, 16));
    e.bootable = m[5].matched;
    out.push_back(e);
  }
  return out;
}

std::vector<MmlsSlot> MmlsAllocated(const std::string &image) {
  CommandResult r = Run("mmls " + Quote(image));
  std::vector<MmlsSlot> out;
  // Only rows with a table:slot pair such as 000:001 match, which leaves out metadata and
  // unallocated rows. The end column is passed over; start, length and the hexadecimal type in
  // parentheses are captured.
  std::regex line(R"(^\d+:\s+\d+:\d+\s+(\d+)\s+\d+\s+(\d+)\s+.*\(0x([0-9a-fA-F]+)\))");
  std::istringstream in(r.out);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    out.push_back({std::stoull(m[1]), std::stoull(m[2]), unsigned(std::stoul(m[3], nullptr, 16))});
  }
  return out;
}

// Each layout is built once per test program; every test gets its own copy to damage.
std::string MakeMbrImage(const TempDir &dir, const std::string &layout) {
  static TempDir cache;
  std::string built = cache.file(layout + ".img");
  if (!std::filesystem::exists(built)) {
    CommandResult r = Run("sh " + Quote(FixtureScript("mbr-disk.sh")) + " " + Quote(built) + " " + layout);
    // ADD_FAILURE is used because the fatal ASSERT macros need a function that returns void.
    if (r.exitCode != 0) ADD_FAILURE() << "fixture " << layout << " failed: " << r.err;
  }
  std::string path = dir.file(layout + ".img");
  CommandResult r = Run("cp --sparse=always " + Quote(built) + " " + Quote(path));
  if (r.exitCode != 0) ADD_FAILURE() << "copy of " << layout << " failed: " << r.err;
  return path;
}

void PatchWithDd(const std::string &image, uint64_t offset, const std::vector<uint8_t> &bytes) {
  TempDir tmp;
  std::string patch = tmp.file("patch.bin");
  WriteFile(patch, bytes);
  // A block size of 1 makes seek a byte offset, and notrunc keeps the part of the image behind the
  // patch.
  CommandResult r = Run("dd if=" + Quote(patch) + " of=" + Quote(image) + " bs=1 seek=" + std::to_string(offset) +
                        " conv=notrunc status=none");
  if (r.exitCode != 0) ADD_FAILURE() << "dd failed: " << r.err;
}

void CopySectorsWithDd(const std::string &image, uint64_t from, uint64_t to, uint64_t count) {
  // Input and output are the same file, so without notrunc dd would cut it off at the seek
  // position before copying. The block size makes skip, seek and count whole sectors.
  CommandResult r = Run("dd if=" + Quote(image) + " of=" + Quote(image) + " bs=512 skip=" + std::to_string(from) +
                        " seek=" + std::to_string(to) + " count=" + std::to_string(count) + " conv=notrunc status=none");
  if (r.exitCode != 0) ADD_FAILURE() << "dd failed: " << r.err;
}

}  // namespace tw::test
