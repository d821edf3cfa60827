// Test doubles for the device layer: sector sources over memory and over image files
// (with injectable failing sectors), events that record what the kernel said, and a
// helper that builds a hard-disk device on a source.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/core/Events.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/SectorSource.h"
#include "tests/support/TestSupport.h"

namespace tw::test {

// Sectors in memory (or in a file, opened read-only unless writable). Sectors in `bad`
// fail every transfer that touches them with `badError`; transfers past the end fail
// with 27. `transfers` logs (first, count) of each call.
class FakeSectorSource : public CKSectorSource {
public:
  explicit FakeSectorSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  static std::unique_ptr<FakeSectorSource> FromFile(const std::string &path);

  u16 Transfer(bool write, u64 first, u32 count, u8 *buffer, u32 bytesPerSector) override;

  std::set<u64> bad;
  u16 badError = kErrCrc;
  std::vector<std::pair<u64, u32>> transfers;
  std::function<void()> onTransfer;  // runs before every transfer (advance a fake clock)
  size_t writes = 0;
  std::vector<uint8_t> &bytes() { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
};

// Builds a hard disk (number 128, "80h") of the source's size on it; the device
// reads its tables at once.
std::unique_ptr<CKDevice> MakeDisk(std::unique_ptr<CKSectorSource> source, u64 totalSectors, u32 heads = 255,
                                   u32 sectorsPerTrack = 63, u32 bytesPerSector = 512, u8 type = dtHardDisk);
std::unique_ptr<CKDevice> MakeDiskFromFile(const std::string &path, u32 heads = 255, u32 sectorsPerTrack = 63);

// Records messages and questions; answers every question with `answer`.
class RecordingEvents : public NullEvents {
public:
  struct Said {
    u8 kind;
    std::string text;
  };
  std::vector<Said> messages;
  std::vector<Said> questions;
  u32 answer = 0;
  void Message(u8 kind, const CKString &text) override { messages.push_back({kind, text.ToUtf8()}); }
  u32 Ask(u8 kind, const CKString &text, u32) override {
    questions.push_back({kind, text.ToUtf8()});
    return answer;
  }
  u32 AskOnError(u8 kind, const CKString &text, u32) override {
    questions.push_back({kind, text.ToUtf8()});
    return answer;
  }
  bool SaidSomething(const std::string &part) const;
};

// Registers events with the notifier for the lifetime of the object.
class ScopedEvents {
public:
  explicit ScopedEvents(Events *events);
  ~ScopedEvents();

private:
  Events *previous_;
};

}  // namespace tw::test

namespace tw::test {

// One partition as `sfdisk -d` lists it.
struct SfdiskEntry {
  int number = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  unsigned type = 0;
  bool bootable = false;
};
std::vector<SfdiskEntry> SfdiskDump(const std::string &image);

// Allocated slots as `mmls` lists them: (start, length, type byte).
struct MmlsSlot {
  uint64_t start = 0;
  uint64_t length = 0;
  unsigned type = 0;
};
std::vector<MmlsSlot> MmlsAllocated(const std::string &image);

// Builds tests/fixtures/mbr-disk.sh LAYOUT into dir; returns the image path.
std::string MakeMbrImage(const TempDir &dir, const std::string &layout);

// Overwrites bytes of a file in place with dd.
void PatchWithDd(const std::string &image, uint64_t offset, const std::vector<uint8_t> &bytes);
// Copies `count` 512-byte sectors from one place of the file to another with dd.
void CopySectorsWithDd(const std::string &image, uint64_t from, uint64_t to, uint64_t count = 1);

}  // namespace tw::test
