/*
 * Backs the scan tests with a device held in memory and a recorder of what the scan reports.
 * Sources made from the same path share one buffer until Sector is asked for a writable pointer,
 * and the recorder attaches itself to the global notifier when built and detaches when destroyed.
 */
#include "tests/scan/ScanTestSupport.h"

#include <cstring>
#include <fstream>

namespace tw::test {

MemorySource MemorySource::FromFile(const std::string &path, u32 sectorsPerTrack) {
  static std::map<std::string, std::shared_ptr<std::vector<u8>>> cache;
  auto &bytes = cache[path];
  if (!bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    u64 size = u64(in.tellg());
    bytes = std::make_shared<std::vector<u8>>(size_t(size), 0);
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes->data()), std::streamsize(size));
  }
  MemorySource s(0, sectorsPerTrack);
  s.bytes_ = bytes;
  return s;
}

u8 *MemorySource::Sector(u64 s) {
  // The cache holds a reference too, so the first write to a source from a file copies the image
  // and leaves the shared bytes unchanged.
  if (bytes_.use_count() > 1) bytes_ = std::make_shared<std::vector<u8>>(*bytes_);
  return bytes_->data() + size_t(s) * bps_;
}

u16 MemorySource::Read(u64 first, u32 count, u8 *buffer) {
  reads.push_back({first, count});
  if (first + count > TotalSectors()) {
    readPastEnd = true;
    return kErrSectorNotFound;
  }
  sectorsRead += count;
  for (u64 s = first; s < first + count; ++s) {
    // One bad sector fails the whole request and leaves the buffer as it was.
    if (bad.count(s)) return kErrCrc;
  }
  std::memcpy(buffer, bytes_->data() + size_t(first) * bps_, size_t(count) * bps_);
  return kErrSuccess;
}

namespace {
i64 gFakeSeconds = 0;
}

RecordingEvents::RecordingEvents() {
  CKNotifier::Get().Register(this);
  // Every clock reading is two seconds later, so every stop poll reaches the events.
  CKNotifier::Get().SetClock([] { return gFakeSeconds += 2; });
}

RecordingEvents::~RecordingEvents() {
  CKNotifier::Get().Register(nullptr);
  CKNotifier::Get().SetClock({});
}

int RecordingEvents::IsStopRequested() {
  int now = polls++;
  return now == stopAfterPolls ? 1 : 0;
}

}  // namespace tw::test
