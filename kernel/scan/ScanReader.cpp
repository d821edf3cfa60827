#include "kernel/scan/ScanReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"

const char *ReadModeName(eScanReadMode mode) {
  switch (mode) {
    case eScanReadMode::kPlaces: return "places";
    case eScanReadMode::kSpans: return "spans";
    case eScanReadMode::kTracks: return "tracks";
    default: return "auto";
  }
}

bool ParseReadMode(const std::string &text, eScanReadMode &mode) {
  for (eScanReadMode m : {eScanReadMode::kAuto, eScanReadMode::kPlaces, eScanReadMode::kSpans}) {
    if (text == ReadModeName(m)) {
      mode = m;
      return true;
    }
  }
  return false;
}

ScanReader::ScanReader(ScanSource &source) : source_(source) {
  Configure(source.SectorsPerTrack(), source.BytesPerSector(), nullptr);
}

void ScanReader::Configure(u32 sectorsPerTrack, u32 bytesPerSector, u8 *ignoreBadSectors, bool everySector) {
  spt_ = sectorsPerTrack ? sectorsPerTrack : 1;
  bps_ = bytesPerSector ? bytesPerSector : 512;
  stream_ = everySector || source_.StreamsWholeTracks();
  ignoreBad_ = ignoreBadSectors ? ignoreBadSectors : &ignoreBadFallback_;
  current_.bytes.assign(size_t(spt_) * bps_, 0);
  next_.bytes.assign(size_t(spt_) * bps_, 0);
  spanSectors_ = std::max(1u, kSpanBytes / bps_);
  Invalidate();
}

eScanReadMode ScanReader::BeginRun(u64 from, u64 end) {
  readEnd_ = std::min(end, source_.TotalSectors());
  allResident_ = false;
  current_.Own();
  next_.Own();
  for (Span &sp : spans_) sp.count = 0;
  failedSpan_ = ~u64(0);
  advisedEnd_ = 0;
  if (stream_) {
    mode_ = eScanReadMode::kTracks;
    // What is wholly in memory already needs no read-ahead: asking costs a walk over
    // every page of every span.
    (void)MeasureReadMode(from, readEnd_);
    hintSpans_ = !allResident_;
  } else {
    mode_ = wanted_ == eScanReadMode::kPlaces || wanted_ == eScanReadMode::kSpans ? wanted_
                                                                                  : MeasureReadMode(from, readEnd_);
    hintSpans_ = true;
  }
  // Whole tracks come out of 1 MiB spans: one request per span instead of one per track.
  const size_t spanBytes = size_t(spanSectors_) * bps_;
  spanTracks_ = mode_ == eScanReadMode::kTracks;
  for (Span &sp : spans_)
    spanTracks_ = spanTracks_ && (sp.bytes.size() >= spanBytes || sp.bytes.Assign(spanBytes));
  return mode_;
}

eScanReadMode ScanReader::MeasureReadMode(u64 from, u64 end) {
  // A place read costs a disk request when its page is not in memory, and about a
  // system call when it is; a span costs a share of the disk's streaming time either
  // way. So the residency of a few windows spread over the run decides: mostly in
  // memory, the places are read alone; mostly not, the spans stream.
  constexpr u32 kWindows = 8;
  const u64 window = u64(spanSectors_) * 2;
  if (end <= from || end - from < window * 4) return eScanReadMode::kPlaces;
  u64 step = (end - from - window) / (kWindows - 1);
  int sum = 0;
  for (u32 i = 0; i < kWindows; ++i) {
    int percent = source_.ResidentPercent(from + step * i, window);
    if (percent < 0) return eScanReadMode::kPlaces;  // the source cannot tell: read as before
    sum += percent;
  }
  // Wholly in memory, a read costs what it copies: the places are read as they stand.
  allResident_ = sum == int(kWindows) * 100;
  return sum >= int(kWindows) * 50 ? eScanReadMode::kPlaces : eScanReadMode::kSpans;
}

void ScanReader::StreamAhead(u64 sector, bool withOwnSpan) {
  // Keep the next spans on their way while this one is looked at: the disk then streams.
  // They are asked for a few at a time, so the hints cost little next to the reads.
  if (!hintSpans_) return;
  const u64 total = source_.TotalSectors();
  const u64 first = sector - sector % spanSectors_;
  const u64 limit = std::min(total, (readEnd_ + spanSectors_ - 1) / spanSectors_ * spanSectors_);
  const u64 own = withOwnSpan ? first : first + spanSectors_;
  const u64 aheadFrom = advisedEnd_ > own && advisedEnd_ <= first + u64(spanSectors_) * (1 + kSpansAhead) ? advisedEnd_ : own;
  const u64 aheadEnd = std::min(limit, first + u64(spanSectors_) * (1 + kSpansAhead));
  if (aheadEnd <= aheadFrom) return;
  if (aheadFrom != own && aheadEnd < limit && aheadEnd - aheadFrom < u64(kAdviseStep) * spanSectors_) return;
  source_.ReadAhead(aheadFrom, aheadEnd - aheadFrom);
  advisedEnd_ = aheadEnd;
}

u8 *ScanReader::Track::Own() {
  if (view) std::memcpy(bytes.data(), view, bytes.size());
  view = nullptr;
  return bytes.data();
}

bool ScanReader::LoadSpan(u64 sector) {
  const u64 total = source_.TotalSectors();
  u64 first = sector - sector % spanSectors_;
  if (first == failedSpan_ || first >= total) return false;
  u32 count = u32(std::min<u64>(spanSectors_, total - first));
  // The buffer that neither track shows (a track being loaded shows none).
  int at = 1 - spanAt_;
  for (const Track *t : {&current_, &next_}) {
    const u8 *buffer = spans_[at].bytes.data();
    if (t->view >= buffer && t->view < buffer + spans_[at].bytes.size()) at = 1 - at;
  }
  Span &sp = spans_[at];
  StreamAhead(first, false);
  sp.count = 0;
  if (source_.ReadSpan(first, count, sp.bytes.data()) != kErrSuccess) {
    // Its tracks are read the ordinary way, so errors name just the sectors they hold.
    failedSpan_ = first;
    return false;
  }
  sp.first = first;
  sp.count = count;
  spanAt_ = at;
  return true;
}

const ScanReader::Span *ScanReader::SpanHolding(u64 sector) {
  for (const Span &sp : spans_)
    if (sp.Holds(sector)) return &sp;
  return LoadSpan(sector) ? &spans_[spanAt_] : nullptr;
}

void ScanReader::TakeSectors(u64 first, u32 count, const u8 *bytes) {
  bool spill = next_.valid && next_.start == current_.start + spt_;
  for (u32 k = 0; k < count; ++k) {
    u64 s = first + k;
    Track *t = s >= current_.start && s - current_.start < spt_ ? &current_
               : spill && s >= next_.start && s - next_.start < spt_ ? &next_
                                                                       : nullptr;
    if (!t) continue;
    u32 at = u32(s - t->start);
    std::memcpy(t->bytes.data() + size_t(at) * bps_, bytes + size_t(k) * bps_, bps_);
    t->loaded |= u64(1) << at;
  }
}

bool ScanReader::CopyFromSpans(u64 first, u32 count, u8 *out) {
  for (u64 pos = first, end = first + count; pos < end;) {
    const Span *sp = SpanHolding(pos);
    if (!sp) return false;
    u64 n = std::min(end, sp->first + sp->count) - pos;
    std::memcpy(out + size_t(pos - first) * bps_, sp->bytes.data() + size_t(pos - sp->first) * bps_, size_t(n) * bps_);
    pos += n;
  }
  return true;
}

void ScanReader::Invalidate() {
  current_.view = next_.view = nullptr;
  current_.valid = false;
  next_.valid = false;
  current_.loaded = next_.loaded = 0;
  current_.failed = next_.failed = 0;
}

void ScanReader::ForgetFailures() {
  for (Track *t : {&current_, &next_}) {
    t->loaded &= ~t->failed;
    t->failed = 0;
  }
}

void ScanReader::ReportBadRun() {
  if (badLength_ == 0) return;
  CKNotifier::Get().BadSectors(false, badFirst_, badLength_, source_.Name());
  badLength_ = 0;
}

u8 ScanReader::ReadDevice(u64 first, u32 count, u8 *buffer) {
  if (badLength_ != 0) {
    u64 badEnd = badFirst_ + badLength_;
    if (badEnd < first || badFirst_ > first + count) ReportBadRun();
  }
  for (;;) {
    // A failed read must never leave an older track's bytes (and its boot sectors) to be
    // seen at this position.
    std::memset(buffer, 0, size_t(count) * bps_);
    u16 error = source_.Read(first, count, buffer);
    if (error == kErrSuccess) {
      ReportBadRun();
      return 0;
    }
    if (*ignoreBad_) {
      if (badLength_ == 0) {
        badFirst_ = first;
        badLength_ = count;
      } else {
        // The run covers every failed read that touched it, each sector once.
        u64 end = std::max(badFirst_ + badLength_, first + count);
        badFirst_ = std::min(badFirst_, first);
        badLength_ = end - badFirst_;
      }
      return kReadErrorPassed;
    }
    CKString text = KernelMessage(kMsgErrorReadingSector);
    text.FillS(ErrorText(error));
    text.FillD(first);
    text.FillS(source_.Name());
    u32 answer = CKNotifier::Get().AskOnError(mkReadError, text,
                                              kAnswerAbort | kAnswerRetry | kAnswerIgnore | kAnswerIgnoreAll);
    if (answer == kAnswerRetry) continue;
    if (answer == kAnswerAbort) return kReadStop | kReadErrorPassed;
    if (answer == kAnswerIgnoreAll) {
      ReportBadRun();
      badFirst_ = first;
      badLength_ = count;
      *ignoreBad_ = 1;
    }
    // Ignore, and any answer that is not a choice offered: pass the error over, so an
    // unattended caller can never hold the scan in an endless retry.
    return kReadErrorPassed;
  }
}

u8 ScanReader::Load(Track &t, u32 first, u32 count) {
  u8 result = 0;
  u32 end = std::min(first + count, spt_);
  for (u32 r = first; r < end;) {
    if (t.loaded >> r & 1) {
      ++r;
      continue;
    }
    u32 runEnd = r + 1;
    while (runEnd < end && !(t.loaded >> runEnd & 1)) ++runEnd;
    u8 one = 0;
    const Span *whole = spanTracks_ && r == 0 && runEnd == spt_ && !t.view ? SpanHolding(t.start) : nullptr;
    if (whole && t.start + spt_ <= whole->first + whole->count) {
      // The whole track stands in one span: it is shown from there, not copied.
      t.view = whole->bytes.data() + size_t(t.start - whole->first) * bps_;
      ReportBadRun();
    } else {
      u8 *out = t.Own() + size_t(r) * bps_;
      // A run that any failed span touches is read the ordinary way as a whole, so errors,
      // questions and bad runs are those of a whole-track read.
      if (spanTracks_ && CopyFromSpans(t.start + r, runEnd - r, out)) ReportBadRun();
      else one = ReadDevice(t.start + r, runEnd - r, out);
    }
    result |= one;
    for (u32 k = r; k < runEnd; ++k) {
      t.loaded |= u64(1) << k;
      if (one & kReadErrorPassed) t.failed |= u64(1) << k;
    }
    if (result & kReadStop) return result;
    r = runEnd;
  }
  return result;
}

u8 ScanReader::StartTrack(Track &t, u64 start) {
  t.view = nullptr;
  t.start = start;
  t.valid = true;
  t.loaded = 0;
  t.failed = 0;
  u64 total = source_.TotalSectors();
  // Sectors past the device's end read as zeros: an older track's boot sectors must never
  // show up at new positions.
  for (u32 r = start < total ? u32(std::min<u64>(spt_, total - start)) : 0; r < spt_; ++r) {
    if (start + r >= total) {
      std::memset(t.bytes.data() + size_t(r) * bps_, 0, bps_);
      t.loaded |= u64(1) << r;
    }
  }
  return stream_ ? Load(t, 0, spt_) : 0;
}

u8 ScanReader::FillTracks(u64 trackStart) {
  u8 result = 0;
  if (next_.valid && next_.start == trackStart) {
    std::swap(current_, next_);
    next_.valid = false;
  } else {
    result |= StartTrack(current_, trackStart);
  }
  result |= StartTrack(next_, trackStart + spt_);
  return result;
}

const u8 *ScanReader::TrackSector(u32 r, u8 &result) {
  if (r >= spt_) r = spt_ - 1;
  result = 0;
  if (!current_.valid || (current_.loaded >> r & 1)) return current_.Data() + size_t(r) * bps_;
  u8 *sector = current_.Own() + size_t(r) * bps_;
  if (stream_) {
    result = Load(current_, r, 1);
    return sector;
  }
  // The candidate places of a track lie close together (its last sector, the next
  // track's first and seventh; the same around each 2048-sector step), so one read of
  // a few sectors serves several of them, spilling into the look-ahead track.
  u64 first = current_.start + r;
  u64 total = source_.TotalSectors();
  u32 inCurrent = std::min(kCandidateRun, spt_ - r);
  bool spill = next_.valid && next_.start == current_.start + spt_;
  u32 count = spill ? kCandidateRun : inCurrent;
  if (first >= total) return sector;
  count = u32(std::min<u64>(count, total - first));
  if (count <= 1) {
    result = Load(current_, r, 1);
    return sector;
  }
  // Streaming, the spans' pages arrive by the read-ahead and the run is taken from
  // memory as it stands; alone, a read of whole pages: one that starts or ends inside a
  // page costs the device the whole page anyway (and one request more when it straddles two).
  const bool streaming = mode_ == eScanReadMode::kSpans;
  if (streaming) StreamAhead(first, true);
  const u32 align = streaming || allResident_ ? 1u : std::max(1u, source_.PageBytes() / bps_);
  u64 alignedFirst = first - first % align;
  u64 alignedEnd = std::min(total, (first + count + align - 1) / align * align);
  u32 alignedCount = u32(alignedEnd - alignedFirst);
  const size_t runBytes = size_t(kCandidateRun + 2 * align) * bps_;
  if (runBuffer_.size() < runBytes) runBuffer_.Assign(runBytes);
  // The run is read on speculation: when it fails, only the sector asked for is read
  // again the ordinary way, so errors and bad runs name just the sectors looked at.
  if (runBuffer_.empty() || source_.Read(alignedFirst, alignedCount, runBuffer_.data()) != kErrSuccess) {
    result = Load(current_, r, 1);
    return sector;
  }
  ReportBadRun();
  TakeSectors(alignedFirst, alignedCount, runBuffer_.data());
  return sector;
}

u8 ScanReader::ServeFromTrack(Track &t, u64 first, u32 count, u8 *buffer) {
  u32 r = u32(first - t.start);
  u8 result = Load(t, r, count);
  std::memcpy(buffer, t.Data() + size_t(r) * bps_, size_t(count) * bps_);
  return result;
}

u8 ScanReader::Read(u64 first, u32 count, u8 *buffer) {
  if (count == 0) return 0;
  u64 total = source_.TotalSectors();
  if (first >= total || count > total - first) {
    std::memset(buffer, 0, size_t(count) * bps_);
    if (first >= total) return 0;
    count = u32(total - first);
  }
  auto inside = [&](const Track &t, u64 s) { return t.valid && s >= t.start && s - t.start < spt_; };
  u8 result = 0;
  u64 end = first + count;
  for (u64 pos = first; pos < end;) {
    u8 *out = buffer + size_t(pos - first) * bps_;
    Track *t = inside(current_, pos) ? &current_ : inside(next_, pos) ? &next_ : nullptr;
    u64 segEnd = end;
    if (t) {
      segEnd = std::min(end, t->start + spt_);
      result |= ServeFromTrack(*t, pos, u32(segEnd - pos), out);
    } else {
      for (const Track *b : {&current_, &next_}) {
        if (b->valid && b->start > pos) segEnd = std::min(segEnd, b->start);
      }
      result |= ReadDevice(pos, u32(segEnd - pos), out);
    }
    if (result & kReadStop) return result;
    pos = segEnd;
  }
  return result;
}

const std::vector<u8> &ScanReader::CurrentTrackForSaving(u64 trackStart) {
  if (!HoldsTrack(trackStart)) {
    current_.view = nullptr;
    current_.start = trackStart;
    current_.valid = true;
    current_.loaded = 0;
    current_.failed = 0;
  }
  u64 total = source_.TotalSectors();
  for (u32 r = 0; r < spt_; ++r) {
    if (current_.loaded >> r & 1) continue;
    u8 *out = current_.Own() + size_t(r) * bps_;
    u64 sector = current_.start + r;
    if (sector >= total || source_.Read(sector, 1, out) != kErrSuccess) std::memset(out, 0, bps_);
    current_.loaded |= u64(1) << r;
  }
  current_.Own();
  return current_.bytes;
}

void ScanReader::RestoreCurrentTrack(u64 trackStart, const u8 *bytes) {
  current_.view = nullptr;
  current_.start = trackStart;
  std::memcpy(current_.bytes.data(), bytes, current_.bytes.size());
  current_.loaded = AllLoaded();
  current_.failed = 0;
  current_.valid = true;
  next_.valid = false;
}
