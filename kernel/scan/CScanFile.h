// The SuperScan detector of files recognised by their signatures: the found-file list and
// the state of each recogniser that follows a file across sectors. No recogniser runs in
// this build, so a scan adds no files; what a results file holds is kept, checked field
// by field on load, and written back unchanged.
#pragma once
#include <string>
#include <vector>

#include "kernel/scan/SuperScanDetector.h"

class CKRecordStream;

class CScanFile : public SuperScanDetector {
public:
  // A found file: one type bit, the first sector (absolute), the size in bytes and the
  // name as the file holds it (8-bit text; empty when the recogniser learnt none).
  struct _result {
    u64 typeKey = 0;
    u64 firstSector = 0;
    u64 size = 0;
    std::string name;
    bool operator==(const _result &) const = default;
  };

  // Where each recogniser stands; all-ones starts follow nothing.
  struct sRecognisers {
    u64 jpegStart = kNotSet, jpegSearchSector = kNotSet;
    u32 jpegOffset = 0, jpegBytesBefore = 0;
    u64 crwStart = kNotSet;
    u32 crwOffset = 0;
    u64 mpegStart = kNotSet;
    std::vector<u64> zipStarts;
    u64 jetStart = kNotSet;
    u16 jetPageSectors = 0;
    u64 x3fStart = kNotSet;
    u64 mp3Until = 0;
    u64 textStart = kNotSet, textType = 0;
    u8 textOffset = 0, textWide = 0;
    std::vector<u8> textStack;
    bool operator==(const sRecognisers &) const = default;
  };

  static constexpr u32 kTypeCount = 57;
  static constexpr size_t kMaxNameBytes = 259;

  void Reset() override;
  u8 ScanSector(const u8 *, u64) override { return 0; }
  u32 QuietSectors(const u8 *, u32 count, u32) const override { return count; }
  u32 FoundFileCount() const override { return u32(files_.size()); }

  const std::vector<_result> &Files() const { return files_; }
  const sRecognisers &State() const { return state_; }
  // For tests and callers that add files found elsewhere: appends a record as it stands.
  void AdoptFile(const _result &file) { files_.push_back(file); }
  void AdoptState(const sRecognisers &state) { state_ = state; }

  // The block of a results file (found files, marker, recogniser state).
  bool Save(CKRecordStream &out) const;
  // Reads a block of at most `remaining` bytes from a scan of a device of totalSectors
  // sectors of bytesPerSector bytes; false on any field that cannot stand there (this
  // object may then hold part of the block: load into a fresh one).
  bool Load(CKRecordStream &in, size_t remaining, u64 totalSectors, u32 bytesPerSector);

private:
  std::vector<_result> files_;
  sRecognisers state_;
};
