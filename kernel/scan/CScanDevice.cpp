/*
 * Runs a scan for lost partitions over a ScanSource and keeps the list of what was found. Scan
 * moves a current sector through the chosen range and hands sectors to the quick detector or, in a
 * super scan, to the file, FAT and NTFS detectors. They report back through
 * RegisterFoundPartition, which fills keys_; a position in keys_ is the index that the partition
 * queries take. Position, phase and flags live in header_, so a stopped scan can go on later, also
 * after SnapshotForSaving and Adopt. Options must be set before scanning, because setting them
 * drops all results.
 */
#include "kernel/scan/CScanDevice.h"

#include <algorithm>
#include <string>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/BootSector.h"
#include "kernel/scan/CScanFile.h"
#include "kernel/scan/SuperScanBlocks.h"
#include "kernel/scan/VolumeChecks.h"

// The detectors are created first, since SetOptions at the end resets them. Its defaults cover the
// whole device.
CScanDevice::CScanDevice(ScanSource &source) : source_(source), reader_(source), fast_(*this) {
  super_[ssFile] = std::make_unique<CScanFile>();
  super_[ssFat] = std::make_unique<CScanFAT>(*this);
  super_[ssNtfs] = std::make_unique<CScanNTFS>(*this);
  sScanOptions defaults;
  defaults.sectorCount = source.TotalSectors();
  SetOptions(defaults);
}

// Scan should be started just when this holds. SetOptions raises a track length of 0 to 1, so the
// divisions by it stay defined even for a source that fails here.
bool CScanDevice::CanScan() const {
  u32 bps = source_.BytesPerSector();
  return source_.SectorsPerTrack() != 0 && bps >= 512 && bps <= 4096 && source_.TotalSectors() != 0;
}

// Starts over: the header is rebuilt, and the found partitions and detector state are dropped.
// Tracks longer than the scan's limit are shortened to it, which GeometryMatches later allows for.
void CScanDevice::SetOptions(const sScanOptions &given) {
  sScanOptions o = NormaliseScanOptions(given, source_.TotalSectors());
  kind_ = o.kind;
  unallocatedOnly_ = o.unallocatedOnly;
  header_ = sScanHeader();
  header_.SetDeviceName(source_.Name());
  header_.bytesPerSector = source_.BytesPerSector();
  header_.sectorsPerTrack = std::clamp(source_.SectorsPerTrack(), 1u, kMaxScanSectorsPerTrack);
  header_.totalSectors = source_.TotalSectors();
  header_.startSector = o.startSector;
  header_.sectorCount = o.sectorCount;
  header_.currentSector = o.startSector;
  header_.fileTypesLow = o.fileTypesLow;
  header_.fileTypesHigh = o.fileTypesHigh;
  header_.fileSystems = o.fileSystems;
  header_.ignoreBadSectors = o.ignoreBadSectors;
  reader_.Configure(header_.sectorsPerTrack, header_.bytesPerSector, &header_.ignoreBadSectors,
                    kind_ == skSuperScan);
  reader_.ClearBadRun();
  keys_.clear();
  ResetDetectors();
}

sScanOptions CScanDevice::GetOptions() const {
  sScanOptions o;
  o.kind = kind_;
  o.unallocatedOnly = unallocatedOnly_;
  o.startSector = header_.startSector;
  o.sectorCount = header_.sectorCount;
  o.fileSystems = header_.fileSystems;
  o.fileTypesLow = header_.fileTypesLow;
  o.fileTypesHigh = header_.fileTypesHigh;
  o.ignoreBadSectors = header_.ignoreBadSectors;
  return o;
}

void CScanDevice::ResetDetectors() {
  fast_.Reset();
  for (auto &d : super_)
    if (d) d->Reset();
}

// Null when the slot is empty or holds a detector of another class, as SetSuperScanDetector
// permits.
CScanFile *CScanDevice::Files() const { return dynamic_cast<CScanFile *>(super_[ssFile].get()); }

void CScanDevice::SetSuperScanDetector(eSuperScanSlot slot, std::unique_ptr<SuperScanDetector> detector) {
  if (slot <= ssNtfs) super_[slot] = std::move(detector);
}

// Null means either that the options do not ask for this kind or that its slot is empty; the
// callers treat both alike.
SuperScanDetector *CScanDevice::WantedDetector(eSuperScanSlot slot) const {
  const u8 fs = header_.fileSystems;
  bool wanted = false;
  switch (slot) {
    case ssFile: wanted = (header_.fileTypesLow | header_.fileTypesHigh) != 0; break;
    case ssFat: wanted = (fs & (fsFAT12 | fsFAT16 | fsFAT32)) != 0; break;
    case ssNtfs: wanted = (fs & fsNTFS) != 0; break;
  }
  return wanted ? super_[slot].get() : nullptr;
}

void CScanDevice::DispatchSuperScan(u64 c, u32 r, u8 &flags) {
  const u8 *sector = nullptr;
  for (eSuperScanSlot slot : {ssFile, ssFat, ssNtfs}) {
    // The phase tells which detectors already finished this sector before a stop.
    SuperScanDetector *detector = header_.phase > slot ? nullptr : WantedDetector(slot);
    if (!detector) continue;
    // The sector is fetched once, for the first detector that wants it, and shared by the rest. If
    // no detector wants it, nothing is read.
    if (!sector) {
      u8 readResult = 0;
      sector = reader_.TrackSector(r, readResult);
      flags |= readResult;
      if (flags & kReadStop) return;
    }
    flags |= detector->ScanSector(sector, c);
    if (flags & kReadStop) {
      header_.phase = slot;  // the detectors before this one are done with c
      return;
    }
  }
}

u64 CScanDevice::PassQuietSectors(u64 c, u64 limit) {
  // Only inside a track already held: a track's first sector comes with its progress
  // report, and a sector not read yet may have a read error to report.
  const u32 spt = header_.sectorsPerTrack;
  const u32 r = u32(c % spt);
  if (r == 0 || c >= limit || !reader_.HoldsTrack(c - r)) return c;
  // Limits the run to the rest of the track. At position 5 of a 63-sector track at most 58 sectors
  // are passed, so the next track's first sector still goes through the main loop.
  u32 n = reader_.LoadedRun(r, u32(std::min<u64>(spt - r, limit - c)));
  const u8 *sectors = reader_.TrackBytes(r);
  SuperScanDetector *wanted[3] = {};
  for (eSuperScanSlot slot : {ssFile, ssFat, ssNtfs}) {
    if (n == 0) return c;
    wanted[slot] = WantedDetector(slot);
    // Each wanted detector can only be asked about what the ones before it left. From a run of 40,
    // answers of 40, 25 and 10 leave 10, and the scan goes on at c + 10.
    if (wanted[slot]) n = wanted[slot]->QuietSectors(sectors, n, header_.bytesPerSector);
  }
  if (n == 0) return c;
  // Told in a second loop, because the final length is known just after the last detector has
  // answered. The range includes its last sector.
  for (SuperScanDetector *detector : wanted)
    if (detector) detector->PassedQuiet(c, c + n - 1);
  return c + n;
}

namespace {

// "Processed %s of %s ...": the second %s is filled once, the first stays open.
CKString FillSecondText(const CKString &message, const CKString &value) {
  std::u16string s(message.View());
  size_t first = s.find(u"%s");
  size_t second = first == std::u16string::npos ? first : s.find(u"%s", first + 2);
  // With fewer than two markers the message is returned unchanged.
  if (second != std::u16string::npos) s.replace(second, 2, value.View());
  return CKString(s);
}

// The ends are exclusive: 100 to 200 and 150 to 400 share 50 sectors. Ranges that do not meet give
// 0 instead of a wrapped difference.
u64 OverlapLength(u64 a0, u64 a1, u64 b0, u64 b1) {
  u64 lo = std::max(a0, b0), hi = std::min(a1, b1);
  return hi > lo ? hi - lo : 0;
}

}  // namespace

CKString CScanDevice::ProgressText(const CKString &templ, u64 processed) {
  i64 second = CKNotifier::Get().Elapsed();
  // The text is rebuilt at most once per second. Calls within the same second get the stored text,
  // even if processed has grown since.
  if (second == lastTextSecond_ && !lastText_.IsEmpty()) return lastText_;
  lastTextSecond_ = second;
  CKString text = templ;
  text.FillS(SizeText(i64(processed * header_.bytesPerSector)));
  text.FillD(keys_.size());
  text.FillD(FoundFileCount());
  lastText_ = text;
  return text;
}

// Finds the next sector, s included, that a quick scan has to look at. With 63 sectors per track
// and s = 64, the candidates in reach are 69, 125 and the track start 126, so 69 is returned. The
// candidates must match the tests in Dispatch: a place missing here would be jumped over and not
// checked.
u64 CScanDevice::NextSectorOfInterest(u64 s, u64 rangeEnd, u64 regionEnd) const {
  u64 spt = header_.sectorsPerTrack;
  u64 r = s % spt;
  if (r == 0) return s;
  u64 track = s - r;
  u64 best = track + spt;  // the next progress report
  auto consider = [&](u64 x) {
    if (x >= s && x < best) best = x;
  };
  if (6 < spt) consider(track + 6);
  consider(track + spt - 1);
  u64 block = s & ~u64(2047);
  for (u64 offset : {u64(0), u64(6), u64(2047), u64(2048)}) consider(block + offset);
  return std::min({best, rangeEnd, regionEnd});
}

void CScanDevice::Dispatch(u64 c, u32 r, u8 &flags) {
  if (kind_ == skSuperScan) return DispatchSuperScan(c, r, flags);
  // A quick scan that was stopped at the progress report had already checked this sector, so it is
  // not checked again.
  if (header_.phase != kPhaseNone) return;
  u8 mask = header_.fileSystems;
  if (mask == 0) return;
  u32 spt = header_.sectorsPerTrack;
  // Position within a block of 2048 sectors, for partitions aligned to such blocks and not to
  // tracks. Sector 2048 is a candidate for a boot sector through low, sector 63 through r with 63
  // sectors per track.
  u32 low = u32(c & 2047);
  bool primary = r == 0 || low == 0;
  bool fatCopy = (mask & fsFAT32) && (r == 6 || low == 6);
  bool ntfsCopy = (mask & fsNTFS) && (r == spt - 1 || low == 2047);
  if (!primary && !fatCopy && !ntfsCopy) return;
  u8 readResult = 0;
  const u8 *sector = reader_.TrackSector(r, readResult);
  flags |= readResult;
  if (flags & kReadStop) return;
  // One sector can play several roles, so the tests are not exclusive; a stop in one check skips
  // the remaining ones.
  if (primary) {
    flags |= fast_.Check(c, sector, true, mask);
    if (flags & kReadStop) return;
  }
  if (fatCopy) {
    flags |= fast_.Check(c, sector, false, fsFAT32);
    if (flags & kReadStop) return;
  }
  if (ntfsCopy) flags |= fast_.Check(c, sector, false, fsNTFS);
}

u8 CScanDevice::Scan() {
  CKNotifier &notifier = CKNotifier::Get();
  header_.runFlags &= u8(~kScanStopped);
  reader_.ForgetFailures();

  CKString name = source_.Name(), model = source_.Model();
  CKString title = KernelMessage(kMsgDeviceScanStarted);
  title.FillS(name);
  CKString size = SizeText(i64(header_.bytesPerSector * header_.totalSectors));
  if (!model.IsEmpty()) {
    // The model text brings a marker of its own, which the later FillS(size) fills. Without a
    // model the size goes straight into the title.
    CKString withSize = model;
    withSize.Append(u" %s");
    title.FillS(withSize);
  }
  title.FillS(size);
  CKString detail = KernelMessage(kMsgDeviceScanning);
  detail.FillS(model.IsEmpty() ? name : model);
  header_.started = sDateTime::Now();
  notifier.Begin(opDeviceScan, title, detail);
  notifier.Shift(header_.elapsedSeconds);

  const u64 rangeStart = header_.startSector;
  const u64 rangeEnd = header_.startSector + header_.sectorCount;
  const u64 total = header_.totalSectors;
  const u32 spt = header_.sectorsPerTrack;
  // A reference, not a copy. SkipThrough moves this loop by changing the header, and after a stop
  // the header already holds the place to go on from.
  u64 &c = header_.currentSector;
  reader_.BeginRun(c, rangeEnd);
  // An empty region at the start makes the loop look for the first area, unless c already lies
  // inside one.
  u64 regionEnd = c;
  u64 toScan = header_.sectorCount;
  u64 skipped = 0;
  bool unallocated = unallocatedOnly_ != 0;
  areas_.clear();
  if (unallocated) {
    areas_ = source_.UnallocatedAreas();
    toScan = 0;
    u64 overlapBefore = 0;
    for (const sScanArea &a : areas_) {
      u64 end = a.first + a.count;
      if (c >= a.first && c < end) regionEnd = end;
      toScan += OverlapLength(a.first, end, rangeStart, rangeEnd);
      overlapBefore += OverlapLength(a.first, end, rangeStart, c);
    }
    // Sectors before c that belonged to no area. With areas 100 to 200 and 500 to 600, a start at
    // 0 and a scan resumed at 550, 150 sectors were scanned and 400 skipped, so progress goes on
    // at 150 of 200.
    skipped = (c - rangeStart) - std::min(overlapBefore, c - rangeStart);
  }
  CKString templ = KernelMessage(kind_ == skSuperScan && (header_.fileTypesLow | header_.fileTypesHigh)
                                          ? kMsgDeviceScanProgressWithFiles
                                          : kMsgDeviceScanProgress);
  templ = FillSecondText(templ, SizeText(i64(toScan * header_.bytesPerSector)));
  lastTextSecond_ = -1;

  u8 &flags = header_.runFlags;
  for (;;) {
    if (unallocated && c == regionEnd) {
      const sScanArea *next = nullptr;
      // The areas need not be sorted: the nearest one starting after c is picked. If there is
      // none, c moves to the end of the device and the range test below ends the loop.
      for (const sScanArea &a : areas_) {
        if (a.first > c && a.first < total && (!next || a.first < next->first)) next = &a;
      }
      u64 to = next ? next->first : total;
      skipped += to > c ? to - c : 0;
      c = std::max(c, to);
      regionEnd = next ? next->first + next->count : total;
    }
    if (c >= rangeEnd) break;
    u32 r = u32(c % spt);
    if (!reader_.HoldsTrack(c - r)) flags |= reader_.FillTracks(c - r);
    if (flags & kReadStop) break;
    Dispatch(c, r, flags);
    if (flags & kReadStop) break;
    // Progress is reported once the first sector of a track has been dispatched. If the user stops
    // here, the phase records that c is done although the position has not moved on.
    if (r == 0) {
      u64 processed = c - rangeStart - std::min(skipped, c - rangeStart);
      CKString text = ProgressText(templ, processed);
      if (notifier.Progress(toScan, processed, toScan, processed, text)) {
        header_.phase = kPhaseReported;
        break;
      }
    }
    ++c;
    // The phase belongs to the sector just finished; left standing, it would make Dispatch skip
    // work on the next one.
    header_.phase = kPhaseNone;
    if (kind_ == skSuperScan) {
      // Most sectors hold nothing any detector takes: they are passed in runs.
      c = PassQuietSectors(c, unallocated ? std::min(regionEnd, rangeEnd) : rangeEnd);
    } else {
      // Steps are capped at the end of the region, because the loop looks for the next area when c
      // equals regionEnd.
      u64 stop = unallocated ? std::min(regionEnd, rangeEnd) : rangeEnd;
      c = NextSectorOfInterest(c, rangeEnd, stop);
      // Nothing can be found where the device is known to hold only zeros.
      u64 data = std::min(source_.NextDataSector(c), stop);
      // Data may begin between two places of interest, so the position is moved on again to the
      // next one.
      if (data > c) c = NextSectorOfInterest(data, rangeEnd, stop);
    }
  }

  if (header_.phase != kPhaseNone) {
    flags |= kScanStopped;
    header_.elapsedSeconds = u32(std::max<i64>(0, notifier.Elapsed()));
  }
  reader_.ReportBadRun();
  CKString finalText = CKNotifier::CompletionText(
      kind_ == skSuperScan ? kMsgDeviceScanEndedWithFiles : kMsgDeviceScanEnded, flags & kScanStopped);
  finalText.FillD(keys_.size());
  if (kind_ == skSuperScan) finalText.FillD(FoundFileCount());
  notifier.End(finalText);
  header_.ended = sDateTime::Now();
  return flags;
}

// Moves forward only, and just for the scan kind that skips what it found. The loop in Scan then
// adds one, so last = 5000 makes it go on from 5001.
void CScanDevice::SkipThrough(u64 last) {
  if (kind_ == skQuickScanSkipFound && last > header_.currentSector) header_.currentSector = last;
}

void CScanDevice::RegisterFoundPartition(u32 resultIndex, u8 event, u64 first, u64 count, u8 fs,
                                         const CKString &name, u8 quality) {
  // A key is the index in the detector's own results, with one bit added for NTFS, since FAT and
  // NTFS detectors both number from 0.
  u32 key = resultIndex | (fs == fsNTFS ? kNtfsKeyBit : 0);
  auto it = std::find(keys_.begin(), keys_.end(), key);
  // For a new key this equals the old length of the list, which is the place where it is appended.
  // A known key keeps its position, so indexes handed out earlier stay valid.
  u32 position = u32(it - keys_.begin());
  if (it == keys_.end()) keys_.push_back(key);
  // Event 255 enters the partition in the list without telling the notifier.
  if (event == 255) return;
  CKNotifier &notifier = CKNotifier::Get();
  notifier.Pause();
  notifier.PartitionFound(position, event, first, count, fs, name, quality);
  notifier.Resume();
}

namespace {

// Reads directly from the source, past the track reader. The buffer is one sector of zeros if the
// sector lies beyond the device.
bool ReadOwn(ScanSource &source, u64 sector, std::vector<u8> &buffer) {
  buffer.assign(source.BytesPerSector(), 0);
  if (sector >= source.TotalSectors()) return false;
  return source.Read(sector, 1, buffer.data()) == kErrSuccess;
}

// Boot parameters for a partition added by hand whose boot sectors are both gone.
sBootInfo DefaultBootInfo(ScanSource &source, const sScanHeader &h, u8 fs, u64 start, u64 count) {
  sBootInfo b;
  b.Clear();
  b.fileSystem = fs;
  b.mediaClass = source.MediaClass();
  b.sectorsPerTrack = u16(h.sectorsPerTrack);
  b.heads = u16(source.Heads());
  b.hiddenSectors = u32(start);
  b.totalSectors = count;
  b.bytesPerSector = u16(h.bytesPerSector);
  u64 divisor = 0;
  switch (fs) {
    case fsFAT12: b.reservedSectors = 1; b.rootEntries = 224; divisor = 343; break;
    case fsFAT16: b.reservedSectors = 8; b.rootEntries = 512; divisor = 258; break;
    case fsFAT32: b.reservedSectors = 32; b.rootEntries = 0; b.rootCluster = 2; divisor = 130; break;
    default:
      b.sectorsPerCluster = 8;
      b.rootCluster = kNotSet;
      // With 8 sectors per cluster, count / 16 is the cluster in the middle of the volume.
      b.mftMirrorCluster = count / 16;
      b.mftRecordSectors = 2;
      b.indexBlockSectors = 8;
      return b;
  }
  b.fatCount = 2;
  b.sectorsPerCluster = 1;
  u64 overhead = u64(b.rootEntries / 16) + b.reservedSectors;
  u64 rest = count > overhead ? count - overhead : 0;
  // For FAT16 with 20000 sectors the overhead is 32 + 8 = 40, which leaves 19960, and 19959 / 258
  // gives 77 sectors per FAT.
  b.sectorsPerFat = u32(rest > divisor ? (rest - 1) / divisor : 0);
  return b;
}

}  // namespace

// Adds a partition the user names and returns its position in keys_, or -1 if the place or file
// system is not acceptable. Parameters come from the boot sector, else from its copy, else from
// DefaultBootInfo.
int CScanDevice::AddPartition(u8 fs, u64 start, u64 count) {
  u64 total = source_.TotalSectors();
  // start is tested first, so total - start cannot wrap, and start + count is not formed at all.
  if (count == 0 || start > total || count > total - start) return -1;
  if (fs != fsFAT12 && fs != fsFAT16 && fs != fsFAT32 && fs != fsNTFS) return -1;
  u64 copyOffset = fs == fsFAT32 ? 6 : fs == fsNTFS ? count - 1 : 0;
  std::vector<u8> sector;
  sBootInfo primary, copy;
  bool havePrimary = false, haveCopy = false;
  if (ReadOwn(source_, start, sector)) {
    ParseBootSector(ByteView(sector.data(), sector.size()), primary);
    havePrimary = primary.fileSystem == fs;
  }
  // Without a separate copy the boot sector counts as both, so either both evidence bits are set
  // or neither.
  if (copyOffset == 0) {
    copy = primary;
    haveCopy = havePrimary;
  } else if (ReadOwn(source_, start + copyOffset, sector)) {
    ParseBootSector(ByteView(sector.data(), sector.size()), copy);
    haveCopy = copy.fileSystem == fs;
  }
  u32 evidence = (havePrimary ? u32(kEvidencePrimary) : 0u) | (haveCopy ? u32(kEvidenceCopy) : 0u);
  sBootInfo boot = havePrimary ? primary : haveCopy ? copy : DefaultBootInfo(source_, header_, fs, start, count);
  u32 key = 0;
  if (!SuperScanKeys()) {
    key = fast_.AddResult(start, boot, evidence);
  } else if (fs == fsNTFS) {
    if (!Ntfs()) return -1;
    if (boot.totalSectors == 0 || boot.totalSectors == kNotSet) boot.totalSectors = count;
    key = Ntfs()->AddPartition(start, boot, u16(evidence)) | kNtfsKeyBit;
  } else {
    if (!Fat()) return -1;
    key = Fat()->AddResult(CScanFast::VerifiedResult(source_, start, boot, evidence));
  }
  keys_.push_back(key);
  return int(keys_.size() - 1);
}

const CScanFast::_result *CScanDevice::PartitionResult(u32 index) const {
  if (index >= keys_.size()) return nullptr;
  u32 key = keys_[index];
  u32 i = key & kKeyIndexMask;
  if (!SuperScanKeys()) return i < fast_.ResultCount() ? &fast_.Result(i) : nullptr;
  // NTFS results of a super scan are of another type. PartitionPlace gets null here and then asks
  // the NTFS detector itself.
  if (key & kNtfsKeyBit) return nullptr;
  CScanFAT *fat = Fat();
  return fat && i < fat->ResultCount() ? &fat->Result(i) : nullptr;
}

bool CScanDevice::PartitionPlace(u32 index, u64 &start, u64 &count, u8 &fs, CKString &label) const {
  if (const CScanFast::_result *r = PartitionResult(index)) {
    start = r->FirstSector();
    count = r->sectorCount;
    fs = r->fileSystem;
    label = r->boot.Label();
    return true;
  }
  if (index >= keys_.size() || !SuperScanKeys() || !(keys_[index] & kNtfsKeyBit)) return false;
  u32 i = keys_[index] & kKeyIndexMask;
  CScanNTFS *ntfs = Ntfs();
  if (!ntfs || i >= ntfs->PartitionCount()) return false;
  start = ntfs->Partition(i).First();
  count = ntfs->ReportedCount(i);
  fs = fsNTFS;
  label = ntfs->Partition(i).boot.Label();
  return true;
}

bool CScanDevice::PartitionSource(u32 index, eFoundBy &by, u32 &files, u32 &folders) const {
  // Counts exist for NTFS results of a super scan; in the other cases they stay 0.
  files = folders = 0;
  if (index >= keys_.size()) return false;
  if (!SuperScanKeys()) {
    by = fbQuickScan;
    return true;
  }
  u32 key = keys_[index];
  by = (key & kNtfsKeyBit) ? fbNtfs : fbFat;
  if (by == fbNtfs && Ntfs()) Ntfs()->Counts(key & kKeyIndexMask, files, folders);
  return true;
}

u32 CScanDevice::PartitionInfo(u32 index, u8 &quality) const {
  // Set before the index is tested, so the caller has a defined quality even for an unknown index.
  quality = qPoor;
  if (index >= keys_.size()) return 0;
  u32 key = keys_[index];
  u32 i = key & kKeyIndexMask;
  if (!SuperScanKeys()) return i < fast_.ResultCount() ? fast_.Evidence(i, quality) : 0;
  if (key & kNtfsKeyBit) return Ntfs() ? Ntfs()->Evidence(i, quality) : 0;
  return Fat() ? Fat()->Evidence(i, quality) : 0;
}

FoundVolume *CScanDevice::PartitionVolume(u32 index) {
  if (index >= keys_.size()) return nullptr;
  u32 key = keys_[index];
  u32 i = key & kKeyIndexMask;
  if (!SuperScanKeys()) return fast_.Volume(i, index);
  if (key & kNtfsKeyBit) return Ntfs() ? Ntfs()->Volume(i, index) : nullptr;
  return Fat() ? Fat()->Volume(i, index) : nullptr;
}

Drive *CScanDevice::ExistingDrive(u32 index) {
  u64 start = 0, count = 0;
  u8 fs = 0;
  CKString label;
  if (!PartitionPlace(index, start, count, fs, label)) return nullptr;
  return source_.ExistingDrive(start, count, fs);
}

// Maps detector indexes back to list positions. If keys_ holds FAT 0, NTFS 0, FAT 1, the FAT
// answer is 0, 2 and the NTFS answer is 1.
std::vector<u32> CScanDevice::ScanIndexes(bool ntfs) const {
  std::vector<u32> out;
  for (u32 position = 0; position < keys_.size(); ++position) {
    u32 key = keys_[position];
    if (((key & kNtfsKeyBit) != 0) != ntfs) continue;
    u32 i = key & kKeyIndexMask;
    if (out.size() <= i) out.resize(i + 1, 0);
    out[i] = position;
  }
  return out;
}

bool CScanDevice::GeometryMatches(const sScanHeader &h) const {
  u32 spt = source_.SectorsPerTrack();
  // SetOptions shortens long tracks to the scan's limit, so a saved header with that limit also
  // fits a device with 64 or more sectors per track.
  bool sptMatches = h.sectorsPerTrack == spt || (spt >= 64 && h.sectorsPerTrack == kMaxScanSectorsPerTrack);
  return h.bytesPerSector == source_.BytesPerSector() && sptMatches && h.totalSectors == source_.TotalSectors();
}

sScanState CScanDevice::SnapshotForSaving() {
  sScanState s;
  s.header = header_;
  s.kind = kind_;
  s.unallocatedOnly = unallocatedOnly_ != 0;
  u64 c = header_.currentSector;
  s.track = reader_.CurrentTrackForSaving(c - c % header_.sectorsPerTrack);
  s.keys = keys_;
  if (kind_ == skSuperScan) {
    // If the blocks cannot be built, partial data is dropped and blocksBuilt stays false, so the
    // receiver can tell.
    if (!BuildSuperScanBlocks(*this, s.detectorBlocks)) s.detectorBlocks.clear();
    s.blocksBuilt = !s.detectorBlocks.empty();
  } else {
    for (u32 i = 0; i < fast_.ResultCount(); ++i) s.fast.push_back(fast_.Result(i));
  }
  return s;
}

// Takes over a saved scan. Geometry, track size and detector blocks are checked before the present
// scan is replaced, so false leaves it as it was.
bool CScanDevice::Adopt(sScanState &&s) {
  if (!GeometryMatches(s.header)) return false;
  if (s.track.size() != size_t(s.header.sectorsPerTrack) * s.header.bytesPerSector) return false;
  std::unique_ptr<SuperScanDetector> files, fat, ntfs;
  if (s.kind == skSuperScan) {
    // The detectors read their blocks against the file's range, then replace the old
    // ones; any failure leaves the scan as it was.
    sScanHeader before = header_;
    u8 kindBefore = kind_;
    header_ = s.header;
    kind_ = s.kind;
    auto newFiles = std::make_unique<CScanFile>();
    auto newFat = std::make_unique<CScanFAT>(*this);
    auto newNtfs = std::make_unique<CScanNTFS>(*this);
    bool ok = LoadSuperScanBlocks(*this, ByteView(s.detectorBlocks.data(), s.detectorBlocks.size()), *newFiles,
                                  *newFat, *newNtfs, s.keys);
    header_ = before;
    kind_ = kindBefore;
    if (!ok) return false;
    files = std::move(newFiles);
    fat = std::move(newFat);
    ntfs = std::move(newNtfs);
  }
  header_ = s.header;
  kind_ = s.kind;
  unallocatedOnly_ = s.unallocatedOnly ? 1 : 0;
  reader_.Configure(header_.sectorsPerTrack, header_.bytesPerSector, &header_.ignoreBadSectors,
                    kind_ == skSuperScan);
  reader_.ClearBadRun();
  u64 c = header_.currentSector;
  reader_.RestoreCurrentTrack(c - c % header_.sectorsPerTrack, s.track.data());
  // Must come before the loaded detectors and quick results are put in place, as it would empty
  // them otherwise.
  ResetDetectors();
  if (files) super_[ssFile] = std::move(files);
  if (fat) super_[ssFat] = std::move(fat);
  if (ntfs) super_[ssNtfs] = std::move(ntfs);
  for (const CScanFast::_result &r : s.fast) fast_.AdoptResult(r);
  keys_ = std::move(s.keys);
  return true;
}
