// Test doubles for the device scan: a device image in memory with injectable read
// errors and a read log, and an Events that records what the scan reports.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/Events.h"
#include "kernel/scan/ScanSource.h"

namespace tw::test {

class MemorySource : public ScanSource {
public:
  MemorySource(u64 sectors, u32 sectorsPerTrack = 63, u32 bytesPerSector = 512)
      : bytes_(std::make_shared<std::vector<u8>>(size_t(sectors) * bytesPerSector, 0)),
        spt_(sectorsPerTrack),
        bps_(bytesPerSector) {}
  // The image's bytes are read once per test program and shared until a test changes them.
  static MemorySource FromFile(const std::string &path, u32 sectorsPerTrack = 63);

  u64 TotalSectors() const override { return bytes_->size() / bps_; }
  u32 BytesPerSector() const override { return bps_; }
  u32 SectorsPerTrack() const override { return spt_; }
  u32 Heads() const override { return 255; }
  u8 MediaClass() const override { return 2; }
  CKString Name() const override { return CKString(u"Hard Disk 0"); }
  CKString Model() const override { return CKString(); }
  bool StreamsWholeTracks() const override { return stream; }
  u16 Read(u64 first, u32 count, u8 *buffer) override;
  std::vector<sScanArea> UnallocatedAreas() override { return areas; }

  u8 *Sector(u64 s);
  u64 SectorsRead() const { return sectorsRead; }

  bool stream = false;
  std::set<u64> bad;  // reads touching these fail with error 23
  std::vector<sScanArea> areas;
  std::vector<std::pair<u64, u32>> reads;
  u64 sectorsRead = 0;
  bool readPastEnd = false;  // set when anyone asked for a sector past the end

private:
  std::shared_ptr<std::vector<u8>> bytes_;
  u32 spt_, bps_;
};

struct FoundReport {
  u32 index;
  u8 event;
  u64 start, sectors;
  u8 fs;
  std::string name;
  u8 quality;
};

class RecordingEvents : public NullEvents {
public:
  RecordingEvents();
  ~RecordingEvents() override;
  int IsStopRequested() override;
  void Message(u8 kind, const CKString &text) override { messages.push_back({kind, text.ToUtf8()}); }
  u32 AskOnError(u8, const CKString &text, u32) override {
    questions.push_back(text.ToUtf8());
    return answer;
  }
  void PartitionFound(u32 index, u8 event, u64 start, u64 sectors, u8 fs, const CKString &name, u8 quality) override {
    found.push_back({index, event, start, sectors, fs, name.ToUtf8(), quality});
  }
  void SetTitle(const CKString &text) override { titles.push_back(text.ToUtf8()); }

  int stopAfterPolls = -1;  // -1: never; otherwise stop once, at that poll (0 = the first)
  int polls = 0;
  u32 answer = kAnswerIgnore;
  std::vector<std::pair<u8, std::string>> messages;
  std::vector<std::string> questions;
  std::vector<FoundReport> found;
  std::vector<std::string> titles;
};

}  // namespace tw::test
