// The scan's sector reading: the current and next track buffers, reads served from them,
// runs of unreadable sectors and the read-error dialogue. On devices whose head passes
// over whole tracks anyway the buffers are filled by whole-track reads; elsewhere a
// buffer sector is read only when someone looks at it, so a QuickScan reads just the
// candidate places and what they point to, with the same bytes either way.
//
// Where the disk's pages are not in memory yet, single small reads cost a disk request
// each; the reader then has the system stream aligned 1 MiB spans into memory ahead of
// it and takes the places from there, which is what a streaming reader costs without
// copying every byte out. Which way is cheaper is measured at the start of every run;
// the bytes looked at are the same. Whole tracks (a SuperScan, rotational disks) are
// copied out of 1 MiB span reads, the next spans again on their way.
#pragma once
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "kernel/core/AlignedBytes.h"
#include "kernel/scan/ScanReadMode.h"
#include "kernel/scan/ScanSource.h"

// Result bits of a scan read (also the run flags).
enum : u8 {
  kReadStop = 1,
  kReadErrorPassed = 2,
};

class ScanReader {
public:
  explicit ScanReader(ScanSource &source);

  // sectorsPerTrack already capped; ignoreBadSectors is the scan's option, which an
  // "Ignore All" answer sets for the rest of the scan. everySector: the scan looks at
  // every sector (a SuperScan), so whole tracks are read wherever the device is.
  void Configure(u32 sectorsPerTrack, u32 bytesPerSector, u8 *ignoreBadSectors, bool everySector = false);
  // The mode asked for (kAuto: measured); kept across Configure.
  void SetReadMode(eScanReadMode wanted) { wanted_ = wanted; }
  // Starts a run over [from, end): settles the mode it reads in and forgets the spans.
  eScanReadMode BeginRun(u64 from, u64 end);
  eScanReadMode ReadMode() const { return mode_; }
  void Invalidate();  // both buffers
  void InvalidateLookAhead() { next_.valid = false; }
  void ClearBadRun() { badFirst_ = 0; badLength_ = 0; }
  void ReportBadRun();
  // A new run reads the sectors that failed in the last one again (the user may have
  // stopped to fix the cause); within a run each failure is met once.
  void ForgetFailures();

  u32 SectorsPerTrack() const { return spt_; }
  u32 BytesPerSector() const { return bps_; }

  // True when the current-track buffer holds the track starting at trackStart.
  bool HoldsTrack(u64 trackStart) const { return current_.valid && current_.start == trackStart; }
  // Makes the buffers hold the track at trackStart and the one after it.
  u8 FillTracks(u64 trackStart);
  // Sector r of the current track (read first when needed); result bits in result.
  const u8 *TrackSector(u32 r, u8 &result);
  // How many sectors from r on (at most limit) the current track already holds, so that
  // a caller may look at them in place from TrackBytes(r) without a read.
  u32 LoadedRun(u32 r, u32 limit) const {
    if (!current_.valid || r >= spt_ || r >= 64) return 0;
    return std::min<u32>(limit, u32(std::countr_one(current_.loaded >> r)));
  }
  const u8 *TrackBytes(u32 r) const { return current_.Data() + size_t(r) * bps_; }

  // The scan's read of count sectors (1-255) at first into buffer (count x bytes per sector).
  u8 Read(u64 first, u32 count, u8 *buffer);

  // The buffer of the track at trackStart as a results file stores it: every sector not
  // yet read is read quietly first (unreadable ones and those past the end are zero).
  const std::vector<u8> &CurrentTrackForSaving(u64 trackStart);
  u64 CurrentTrackStart() const { return current_.start; }
  // Puts a saved track into the current buffer; the look-ahead becomes invalid.
  void RestoreCurrentTrack(u64 trackStart, const u8 *bytes);

  u64 PendingBadFirst() const { return badFirst_; }
  u64 PendingBadLength() const { return badLength_; }

private:
  // Two span buffers, so a track can show one while the next span is read into the other.
  struct Span {
    AlignedBytes bytes;
    u64 first = 0, count = 0;  // none when count is 0
    bool Holds(u64 s) const { return count != 0 && s >= first && s - first < count; }
  };
  struct Track {
    std::vector<u8> bytes;
    // Where the track's sectors are read from: its own bytes, or (a whole track read out of
    // one span) that span's buffer, which is then kept until the track moves on.
    const u8 *view = nullptr;
    const u8 *Data() const { return view ? view : bytes.data(); }
    u8 *Own();  // the track's own bytes, holding what it shows
    u64 start = 0;
    u64 loaded = 0;  // bit r: sector r holds device bytes (or zeros past the end)
    u64 failed = 0;  // bit r: reading sector r failed in this run (it holds zeros)
    bool valid = false;
  };
  u64 AllLoaded() const { return spt_ >= 64 ? ~u64(0) : (u64(1) << spt_) - 1; }
  u8 Load(Track &t, u32 first, u32 count);  // fills the sectors not yet loaded
  u8 StartTrack(Track &t, u64 start);
  u8 ReadDevice(u64 first, u32 count, u8 *buffer);
  u8 ServeFromTrack(Track &t, u64 first, u32 count, u8 *buffer);
  eScanReadMode MeasureReadMode(u64 from, u64 end);
  // Copies sectors [first, first + count) from bytes into the track buffers wherever they
  // fall in the current track or (when it follows) the look-ahead track.
  void TakeSectors(u64 first, u32 count, const u8 *bytes);
  // Sectors [first, first + count) copied out of their spans; false when one cannot be read.
  bool CopyFromSpans(u64 first, u32 count, u8 *out);
  // The span holding sector, read first when needed (into the buffer no track shows);
  // null when it cannot be read.
  const Span *SpanHolding(u64 sector);
  bool LoadSpan(u64 sector);
  // Asks for the spans after the one holding sector (and for that one too when
  // withOwnSpan), unless most of them were asked for already.
  void StreamAhead(u64 sector, bool withOwnSpan);

  static constexpr u32 kCandidateRun = 8;
  static constexpr u32 kSpanBytes = 1u << 20;
  static constexpr u32 kSpansAhead = 32;  // spans asked for ahead of the one being read
  static constexpr u32 kAdviseStep = 8;   // spans asked for in one hint

  ScanSource &source_;
  AlignedBytes runBuffer_;
  eScanReadMode wanted_ = eScanReadMode::kAuto;
  eScanReadMode mode_ = eScanReadMode::kPlaces;
  Span spans_[2];
  int spanAt_ = 0;  // the span last read
  u32 spanSectors_ = 2048;
  u64 failedSpan_ = ~u64(0);  // the last span whose read failed
  u64 advisedEnd_ = 0;                 // read-ahead asked for up to here
  u64 readEnd_ = 0;                    // the run's end
  u32 spt_ = 1;
  u32 bps_ = 512;
  bool stream_ = false;
  bool allResident_ = false;  // the run was measured wholly in memory (places read unaligned)
  bool hintSpans_ = true;     // spans are asked for ahead
  bool spanTracks_ = false;  // whole tracks are copied out of spans
  u8 *ignoreBad_ = nullptr;
  u8 ignoreBadFallback_ = 0;
  Track current_, next_;
  u64 badFirst_ = 0;
  u64 badLength_ = 0;
};
