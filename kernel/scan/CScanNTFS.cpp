#include "kernel/scan/CScanNTFS.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/core/BootSectorLayout.h"
#include "kernel/devices/BootSector.h"
#include "kernel/devices/TableSector.h"
#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/ntfs/CScanDriveNTFS.h"
#include "kernel/filesystems/ntfs/NtfsFileNameLayout.h"
#include "kernel/filesystems/ntfs/NtfsRecord.h"
#include "kernel/filesystems/ntfs/NtfsRecordEdit.h"
#include "kernel/scan/CScanDevice.h"

namespace {

constexpr u32 kRootRecord = 5;
constexpr u64 kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
constexpr u8 kMaxClusterShift = 7;  // 64 KiB clusters of 512-byte sectors

// The 16-bit $MFT cluster of a boot sector of the older forms and this one's are equal.
bool IsBootCandidate(ByteView s) {
  return s.Has(0, 512) && std::memcmp(s.data() + bpb::kOemName, "NTFS    ", 8) == 0 && HasBootSignature(s) &&
         s.U64Or(ntfsbs::kTotalSectors) > 2048 && s.U64Or(ntfsbs::kMftCluster) != s.U64Or(ntfsbs::kMftMirrorCluster);
}

bool StartsRecord(ByteView s) {
  if (!s.Has(0, 48)) return false;
  if (std::memcmp(s.data(), "FILE", 4) != 0 && std::memcmp(s.data(), "BAAD", 4) != 0) return false;
  u16 first = s.U16Or(ntfsrec::kFirstAttribute);
  u32 allocated = s.U32Or(ntfsrec::kAllocatedSize);
  return first % 8 == 0 && first > 42 && first <= 509 && allocated >= 512 && allocated <= 4096 &&
         s.U64Or(ntfsrec::kBaseReference) == 0;
}

bool IsIndexBlock(ByteView s) {
  if (!s.Has(0, 40) || std::memcmp(s.data(), "INDX", 4) != 0) return false;
  // The index header at 24 gives the bytes its entries may take after it.
  constexpr size_t kIndexHeader = 24, kEntriesAllocated = kIndexHeader + 8;
  u16 offset = s.U16Or(ntfsrec::kSequenceOffset), count = s.U16Or(ntfsrec::kSequenceCount);
  return offset > kIndexHeader && offset < 512 && count >= 3 && count <= 18 &&
         kIndexHeader + u64(s.U32Or(kEntriesAllocated)) == u64(count - 1) * 512;
}

u8 ShiftOf(u64 powerOfTwo) {
  u8 shift = 0;
  while (shift < 63 && (u64(1) << shift) < powerOfTwo) ++shift;
  return shift;
}

// The system record a name stands for at the top of the root, or -1.
int SystemRecordByName(const std::u16string &name) {
  static const struct {
    const char16_t *name;
    int number;
  } kNames[] = {{u"$MFT", 0},    {u"$MFTMirr", 1}, {u"$LogFile", 2}, {u"$Volume", 3},
                {u".", 5},       {u"$Bitmap", 6},  {u"$Boot", 7}};
  for (const auto &n : kNames)
    if (name == n.name) return n.number;
  return -1;
}

}  // namespace

// What a record says, as far as the scan uses it.
struct CScanNTFS::Parsed {
  i64 number = -1;
  u16 sequence = 0;
  bool inUse = false, folder = false, baad = false;
  u64 parentReference = 0;
  bool hasName = false;
  std::u16string name;
  u64 dataFirstCluster = kNotSet;
  i32 dataClusterShift = -1;  // cluster size its unnamed $DATA implies; -1 unknown
  u64 dataSize = 0;
  bool hasLabel = false;
  std::u16string label;
};

// The records the drive of one partition takes from the scan.
class CScanNTFS::DriveRecords : public NtfsFoundRecords {
public:
  DriveRecords(CScanNTFS &scan, u32 index) : scan_(scan), index_(index) {}
  std::vector<u64> RecordSectors() const override {
    const sVirtualPartition &p = scan_.Partition(index_);
    return scan_.RecordSectorsIn(p.First(), scan_.ReportedCount(index_));
  }
  void QuickFormatSuspected() override { scan_.SetEvidence(index_, kNtfsEvQuickFormat); }

private:
  CScanNTFS &scan_;
  u32 index_;
};

CScanNTFS::CScanNTFS(CScanDevice &scan) : scan_(scan), assembly_(kAssemblyBytes, 0) {}

CScanNTFS::~CScanNTFS() {
  // Drives hold pointers to their record lists: they go first.
  volumes_.clear();
}

void CScanNTFS::Reset() {
  volumes_.clear();
  driveRecords_.clear();
  parts_.clear();
  records_.clear();
  byFirst_.clear();
  byMftStart_.clear();
  byMirrorStart_.clear();
  mftKey_.clear();
  mirrorKey_.clear();
  smallest_ = 0;
  files_ = folders_ = 0;
  lastSector_ = kNotSet;
  DropAssembly();
}

void CScanNTFS::DropAssembly() {
  collected_ = 0;
  recordBytes_ = 0;
  recordStart_ = kNotSet;
}

u32 CScanNTFS::QuietSectors(const u8 *sectors, u32 count, u32 bytesPerSector) const {
  if (collected_ > 0) return 0;
  for (u32 i = 0; i < count; ++i) {
    const u8 *s = sectors + size_t(i) * bytesPerSector;
    if (s[510] == 0x55 && s[511] == 0xAA) return i;
    if ((s[0] == 'F' && s[1] == 'I' && s[2] == 'L' && s[3] == 'E') ||
        (s[0] == 'B' && s[1] == 'A' && s[2] == 'A' && s[3] == 'D'))
      return i;
  }
  return count;
}

void CScanNTFS::PassedQuiet(u64 first, u64 last) {
  if (lastSector_ == kNotSet || first != lastSector_ + 1) DropAssembly();
  lastSector_ = last;
}

u8 CScanNTFS::ScanSector(const u8 *sector, u64 p) {
  const u32 bps = scan_.BytesPerSector();
  ByteView s(sector, bps);
  if (lastSector_ == kNotSet || p != lastSector_ + 1) DropAssembly();
  lastSector_ = p;

  if (IsBootCandidate(s)) {
    DropAssembly();
    sBootInfo b;
    ParseBootSector(s, b);
    if (b.fileSystem == fsNTFS && b.bytesPerSector == bps) BootSectorFound(b, p);
    return 0;
  }
  const u32 take = std::min<u32>(bps, kAssemblyBytes);
  if (StartsRecord(s)) {
    recordBytes_ = 1u << ShiftOf(s.U32Or(ntfsrec::kAllocatedSize));
    if (smallest_ == 0 || recordBytes_ < smallest_) smallest_ = recordBytes_;
    std::memcpy(assembly_.data(), sector, take);
    collected_ = take;
    recordStart_ = p;
  } else if (IsIndexBlock(s)) {
    DropAssembly();
    return 0;
  } else if (collected_ > 0) {
    u32 room = u32(kAssemblyBytes) - collected_;
    u32 n = std::min(room, take);
    std::memcpy(assembly_.data() + collected_, sector, n);
    collected_ += n;
  }
  if (collected_ == 0) return 0;
  u32 need = std::min(smallest_, recordBytes_);
  if (collected_ < need && collected_ < kAssemblyBytes) return 0;
  u8 result = RecordComplete();
  DropAssembly();
  return result;
}

u8 CScanNTFS::RecordComplete() {
  const u32 bps = scan_.BytesPerSector();
  u32 size = std::min({smallest_, recordBytes_, collected_});
  sRecordCheck check = CheckRecord(assembly_.data(), size);
  if (!check.readable) return 0;
  ByteView rec(assembly_.data(), size);
  Parsed r;
  if (rec.U16Or(ntfsrec::kSequenceOffset) >= 48) {
    u32 n = rec.U32Or(ntfsrec::kRecordNumber);
    if (n <= 0x7FFFFFFE) r.number = n;
  }
  r.sequence = rec.U16Or(ntfsrec::kSequenceNumber);
  u16 flags = rec.U16Or(ntfsrec::kFlags);
  r.inUse = flags & ntfsrec::kFlagInUse;
  r.folder = flags & ntfsrec::kFlagDirectory;
  r.baad = std::memcmp(assembly_.data(), "BAAD", 4) == 0;
  bool dosOnly = false;
  WalkAttributes(rec, check.firstAttribute, check.usedSize, [&](const sAttrSpan &a) {
    ByteView at = rec.Sub(a.offset, a.length);
    bool resident = at.U8Or(ntfsattr::kNonResident) == 0;
    u8 nameLength = at.U8Or(ntfsattr::kNameLength);
    if (resident) {
      ByteView value = at.Sub(at.U16Or(ntfsattr::kValueOffset), at.U32Or(ntfsattr::kValueLength));
      if (a.type == kAttrFileName && value.size() >= ntfsname::kName) {
        u8 length = value.U8Or(ntfsname::kNameLength), space = value.U8Or(ntfsname::kNamespace);
        if (value.size() < ntfsname::kName + size_t(length) * 2) return true;
        // A long (or POSIX) name wins over the DOS form of the same file.
        if (r.hasName && !dosOnly) return true;
        r.parentReference = value.U64Or(ntfsname::kParent);
        r.name.clear();
        for (u8 i = 0; i < length; ++i) r.name.push_back(char16_t(value.U16Or(ntfsname::kName + 2 * size_t(i))));
        r.hasName = true;
        dosOnly = space == ntfsname::kDosNamespace;
      } else if (a.type == kAttrVolumeName && nameLength == 0) {
        r.label.clear();
        for (size_t i = 0; i + 1 < value.size() && r.label.size() < 32; i += 2) r.label.push_back(char16_t(value.U16Or(i)));
        r.hasLabel = true;
      }
      return true;
    }
    if (a.type != kAttrData || nameLength != 0 || r.dataFirstCluster != kNotSet) return true;
    u64 firstVcn = at.U64Or(ntfsattr::kStartVcn), lastVcn = at.U64Or(ntfsattr::kLastVcn),
        allocated = at.U64Or(ntfsattr::kAllocated);
    r.dataSize = at.U64Or(ntfsattr::kDataSize);
    if (firstVcn == 0 && lastVcn < (u64(1) << 40)) {
      u64 clusterBytes = allocated / (lastVcn + 1);
      if (clusterBytes >= bps && clusterBytes % bps == 0 && allocated % (lastVcn + 1) == 0) {
        u64 spc = clusterBytes / bps;
        if ((spc & (spc - 1)) == 0 && ShiftOf(spc) <= kMaxClusterShift) r.dataClusterShift = ShiftOf(spc);
      }
    }
    size_t runs = at.U16Or(ntfsattr::kRunsOffset);
    u8 head = at.U8Or(runs);
    u8 lengthBytes = head & 15, offsetBytes = head >> 4;
    i64 lcn = 0;
    if (head != 0 && offsetBytes > 0 && at.SN(runs + 1 + lengthBytes, offsetBytes, lcn) && lcn >= 0)
      r.dataFirstCluster = u64(lcn);
    return true;
  });

  sVirtualMFTRec v;
  v.sector = recordStart_;
  v.number = r.number >= 0 ? u32(r.number) : 0xFFFFFFFF;
  v.sequence = r.sequence;
  v.parentReference = r.parentReference;
  v.sizeShift = u8(size >= bps ? ShiftOf(size / bps) : 0);
  v.flags = u16((r.folder ? kVrecFolder : 0) | (r.inUse ? 0 : kVrecDeleted) | (r.baad ? kVrecBaad : 0) | kVrecAccepted);
  try {
    records_.push_back(v);
  } catch (const std::bad_alloc &) {
    return kReadStop;
  }
  (r.folder ? folders_ : files_)++;
  if (size >= bps && size % bps == 0) UseAsEvidence(r, recordStart_, size / bps);
  return 0;
}

// ---------------------------------------------------------------- partitions

u64 CScanNTFS::MftStart(const sVirtualPartition &p) const {
  return p.boot.MftCluster() == kNotSet ? kNotSet : p.First() + (p.boot.MftCluster() << p.clusterShift);
}

u64 CScanNTFS::MirrorStart(const sVirtualPartition &p) const {
  if (p.MirrorKnown()) return p.First() + (p.boot.mftMirrorCluster << p.clusterShift);
  // Until a mirror record is met, it is looked for in the middle of the volume.
  if (p.TotalKnown() && p.boot.totalSectors > 0)
    return p.First() + (((p.boot.totalSectors - 1) / (2 * p.SectorsPerCluster())) << p.clusterShift);
  return kNotSet;
}

void CScanNTFS::Reindex(u32 i) {
  auto drop = [i](std::multimap<u64, u32> &m, u64 key) {
    auto range = m.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == i) {
        m.erase(it);
        return;
      }
  };
  if (mftKey_.size() <= i) {
    mftKey_.resize(i + 1, kNotSet);
    mirrorKey_.resize(i + 1, kNotSet);
  }
  u64 mft = MftStart(parts_[i]), mirror = MirrorStart(parts_[i]);
  if (mftKey_[i] != mft) {
    if (mftKey_[i] != kNotSet) drop(byMftStart_, mftKey_[i]);
    if (mft != kNotSet) byMftStart_.emplace(mft, i);
    mftKey_[i] = mft;
  }
  if (mirrorKey_[i] != mirror) {
    if (mirrorKey_[i] != kNotSet) drop(byMirrorStart_, mirrorKey_[i]);
    if (mirror != kNotSet) byMirrorStart_.emplace(mirror, i);
    mirrorKey_[i] = mirror;
  }
}

u32 CScanNTFS::Create(u64 first, const sBootInfo &boot, u16 evidence) {
  sVirtualPartition p;
  p.boot = boot;
  if (boot.hiddenSectors <= first) {
    p.base = first - boot.hiddenSectors;
    p.relativeStart = boot.hiddenSectors;
  } else {
    p.base = 0;
    p.relativeStart = first;
  }
  p.clusterShift = ShiftOf(boot.sectorsPerCluster);
  p.evidence = evidence;
  u32 i = u32(parts_.size());
  parts_.push_back(p);
  volumes_.emplace_back();
  driveRecords_.push_back(std::make_unique<DriveRecords>(*this, i));
  byFirst_.emplace(first, i);
  Reindex(i);
  return i;
}

u64 CScanNTFS::ReportedCount(u32 i) const {
  const sVirtualPartition &p = parts_.at(i);
  if (p.TotalKnown()) return p.boot.totalSectors;
  const sScanHeader &h = scan_.Header();
  u64 end = h.startSector + h.sectorCount;
  u64 first = p.First();
  if (end > first) return end - first;
  return scan_.TotalSectors() > first ? scan_.TotalSectors() - first : 0;
}

u32 CScanNTFS::Evidence(u32 i, u8 &quality) const {
  if (i >= parts_.size()) {
    quality = qVeryBad;
    return 0;
  }
  quality = NtfsQualityFromEvidence(parts_[i].evidence);
  return parts_[i].evidence;
}

void CScanNTFS::Report(u32 i) {
  sVirtualPartition &p = parts_[i];
  u8 quality = NtfsQualityFromEvidence(p.evidence);
  if (quality == p.quality) return;
  u8 event = p.quality == 0 ? 0 : 1;
  p.quality = quality;
  scan_.RegisterFoundPartition(i, event, p.First(), ReportedCount(i), fsNTFS, p.boot.Label(), quality);
}

void CScanNTFS::SetEvidence(u32 i, u16 bits) {
  if (i >= parts_.size() || (parts_[i].evidence & bits) == bits) return;
  parts_[i].evidence |= bits;
  Report(i);
}

void CScanNTFS::LearnMirror(u32 i, u64 mirrorCluster) {
  sVirtualPartition &p = parts_[i];
  if (p.MirrorKnown()) return;
  p.boot.mftMirrorCluster = mirrorCluster;
  if (!p.TotalKnown()) {
    // The mirror stands in the middle of the volume: that fixes the size up to twice a
    // cluster; the larger end is taken, so that nothing of the volume is cut off.
    u64 total = 2 * p.SectorsPerCluster() * (mirrorCluster + 1);
    u64 room = scan_.TotalSectors() > p.First() ? scan_.TotalSectors() - p.First() : 0;
    p.boot.totalSectors = std::min(total, room);
  }
  Reindex(i);
}

void CScanNTFS::BootSectorFound(const sBootInfo &b, u64 p) {
  const u64 n = b.totalSectors;
  const u64 total = scan_.TotalSectors();
  if (n == 0 || n == kNotSet) return;
  u32 spc = b.sectorsPerCluster;
  if (spc == 0 || (spc & (spc - 1)) || ShiftOf(spc) > kMaxClusterShift) return;
  const u8 shift = ShiftOf(spc);
  bool matched = false;
  if (p + 1 >= n) {
    const u64 start = p + 1 - n;
    auto range = byFirst_.equal_range(start);
    for (auto it = range.first; it != range.second && !matched; ++it) {
      sVirtualPartition &v = parts_[it->second];
      bool same = v.boot.MftCluster() == b.MftCluster() &&
                  (!v.MirrorKnown() || v.boot.mftMirrorCluster == b.mftMirrorCluster) &&
                  v.boot.bytesPerSector == b.bytesPerSector && v.boot.sectorsPerCluster == spc &&
                  v.boot.mftRecordSectors == b.mftRecordSectors;
      if (!same) continue;
      if (v.evidence & kNtfsEvPrimary) {
        if (v.boot.totalSectors != n || v.boot.serial != b.serial) continue;
      } else {
        if (v.TotalKnown() && (v.boot.totalSectors >> (shift + 1)) != (n >> (shift + 1))) continue;
        CKString label = v.boot.Label();
        u64 mft = v.boot.MftCluster();
        v.boot = b;
        v.boot.rootCluster = mft;
        if (!label.IsEmpty()) v.boot.SetLabel(label);
      }
      matched = true;
      v.evidence |= kNtfsEvCopy;
      Reindex(it->second);
      Report(it->second);
    }
    if (!matched) Report(Create(start, b, kNtfsEvCopy));
  }
  if (!matched && n <= total && p <= total - n) {
    // The same primary met again (a rescanned range) adds nothing.
    auto range = byFirst_.equal_range(p);
    for (auto it = range.first; it != range.second; ++it) {
      const sVirtualPartition &v = parts_[it->second];
      if ((v.evidence & kNtfsEvPrimary) && v.bootSector == p) return;
    }
    u32 i = Create(p, b, kNtfsEvPrimary);
    parts_[i].bootSector = p;
    Report(i);
  }
}

void CScanNTFS::UseAsEvidence(const Parsed &r, u64 q, u32 R) {
  if (!r.hasName) return;
  u64 parent = r.parentReference & kRecordNumberMask;
  u16 parentSequence = u16(r.parentReference >> 48);
  bool underRoot = r.parentReference == 0 || (parent == kRootRecord && parentSequence == kRootRecord);
  if (!underRoot) return;
  int n = SystemRecordByName(r.name);
  if (n < 0 || (r.number >= 0 && r.number != n)) return;
  if (q < u64(n) * R) return;
  const u64 implied = q - u64(n) * R;

  // In the mirror: records 0 to 3.
  bool inMirror = false;
  if (n <= 3) {
    auto range = byMirrorStart_.equal_range(implied);
    std::vector<u32> hits;
    for (auto it = range.first; it != range.second; ++it) hits.push_back(it->second);
    for (u32 i : hits) {
      sVirtualPartition &p = parts_[i];
      if (p.boot.mftRecordSectors != R) continue;
      if (r.dataClusterShift >= 0 && r.dataClusterShift != p.clusterShift) continue;
      inMirror = true;
      if (!p.MirrorKnown()) {
        LearnMirror(i, (implied - p.First()) >> p.clusterShift);
      }
      if (p.mirrorSector == kNotSet) p.mirrorSector = implied;
      if (n == 3 && r.hasLabel && p.boot.Label().IsEmpty()) p.boot.SetLabel(CKString(r.label));
      SetEvidence(i, u16(kNtfsEvMirrorMft << n));
    }
  }
  if (inMirror) return;

  if (n == 0) {
    MftFound(r, implied, R);
    return;
  }
  static const u16 kAtMft[8] = {0, kNtfsEvMftMirr, 0, kNtfsEvVolume, 0, kNtfsEvRoot, kNtfsEvBitmap, kNtfsEvBoot};
  auto range = byMftStart_.equal_range(implied);
  std::vector<u32> hits;
  for (auto it = range.first; it != range.second; ++it) hits.push_back(it->second);
  for (u32 i : hits) {
    sVirtualPartition &p = parts_[i];
    if (p.boot.mftRecordSectors != R) continue;
    if (r.dataClusterShift >= 0 && r.dataClusterShift != p.clusterShift) continue;
    if (n == 1 && r.dataFirstCluster != kNotSet) {
      if (p.MirrorKnown() && p.boot.mftMirrorCluster != r.dataFirstCluster) continue;
      LearnMirror(i, r.dataFirstCluster);
    }
    if (n == 3 && r.hasLabel && ((p.evidence & kNtfsEvPrimary) || p.boot.Label().IsEmpty()))
      p.boot.SetLabel(CKString(r.label));
    if (n == 6 && r.dataSize > 0 && p.TotalKnown()) {
      // One bit per cluster: the volume ends within the clusters the bitmap can describe.
      u64 bound = (r.dataSize * 8 + 1) * p.SectorsPerCluster();
      if (p.boot.totalSectors > bound && !(p.evidence & (kNtfsEvPrimary | kNtfsEvCopy))) {
        p.boot.totalSectors = bound;
        Reindex(i);
      }
    }
    if (kAtMft[n]) SetEvidence(i, kAtMft[n]);
  }
}

void CScanNTFS::MftFound(const Parsed &r, u64 implied, u32 R) {
  const u64 total = scan_.TotalSectors();
  auto range = byMftStart_.equal_range(implied);
  std::vector<u32> hits;
  for (auto it = range.first; it != range.second; ++it) hits.push_back(it->second);
  bool matched = false;
  for (u32 i : hits) {
    sVirtualPartition &p = parts_[i];
    if (p.boot.mftRecordSectors != R) continue;
    if (r.dataClusterShift >= 0 && r.dataClusterShift != p.clusterShift) continue;
    if (r.dataFirstCluster != kNotSet && r.dataFirstCluster != p.boot.MftCluster()) continue;
    matched = true;
    if (p.mftSector == kNotSet) p.mftSector = implied;
    SetEvidence(i, kNtfsEvMft);
  }
  if (matched) return;
  if (implied > total || u64(24) * R > total - implied) return;

  // Hypotheses of cluster size and $MFT cluster; the record's own data settles both
  // when it is there.
  const u32 bps = scan_.BytesPerSector();
  u8 lowShift = 0, highShift = kMaxClusterShift;
  while (highShift > 0 && (u64(bps) << highShift) > 65536) --highShift;
  if (r.dataClusterShift >= 0) lowShift = highShift = u8(r.dataClusterShift);
  for (u8 shift = lowShift; shift <= highShift; ++shift) {
    const u64 spc = u64(1) << shift;
    std::vector<u64> clusters;
    if (r.dataFirstCluster != kNotSet) {
      clusters.push_back(r.dataFirstCluster);
    } else {
      clusters.push_back(std::max<u64>(2, 32 / spc));
      for (u64 sectors : {u64(0x20000), u64(0x200000), u64(0x600000)})
        if (sectors < total) clusters.push_back(sectors / spc);
    }
    for (u64 c : clusters) {
      if (implied < (c << shift)) continue;
      const u64 first = implied - (c << shift);
      sBootInfo b;
      b.Clear();
      b.fileSystem = fsNTFS;
      b.bytesPerSector = u16(bps);
      b.sectorsPerCluster = u8(spc);
      b.mediaClass = scan_.Source().MediaClass();
      b.sectorsPerTrack = u16(scan_.SectorsPerTrack());
      b.heads = u16(scan_.Source().Heads());
      b.rootCluster = c;
      b.mftMirrorCluster = kNotSet;
      b.mftRecordSectors = R;
      b.indexBlockSectors = u32(kNotSet);
      b.totalSectors = kNotSet;
      b.hiddenSectors = 0;
      u32 i = Create(first, b, kNtfsEvMft);
      parts_[i].mftSector = implied;
      Report(i);
    }
  }
}

u32 CScanNTFS::AddPartition(u64 start, const sBootInfo &boot, u16 evidence) {
  sBootInfo b = boot;
  u32 spc = b.sectorsPerCluster;
  if (spc == 0 || (spc & (spc - 1)) || ShiftOf(spc) > kMaxClusterShift) b.sectorsPerCluster = 8;
  u32 i = Create(start, b, evidence);
  parts_[i].quality = NtfsQualityFromEvidence(parts_[i].evidence);
  if (evidence & kNtfsEvPrimary) parts_[i].bootSector = start;
  return i;
}

// ---------------------------------------------------------------- records and drives

template <typename Visit>
void CScanNTFS::ForRecordsIn(u64 first, u64 count, Visit visit) const {
  auto from = std::lower_bound(records_.begin(), records_.end(), first,
                               [](const sVirtualMFTRec &r, u64 s) { return r.sector < s; });
  for (auto it = from; it != records_.end() && it->sector - first < count; ++it) visit(*it);
}

std::vector<u64> CScanNTFS::RecordSectorsIn(u64 first, u64 count) const {
  std::vector<u64> out;
  ForRecordsIn(first, count, [&](const sVirtualMFTRec &r) { out.push_back(r.sector); });
  return out;
}

void CScanNTFS::Counts(u32 i, u32 &files, u32 &folders) const {
  files = folders = 0;
  if (i >= parts_.size()) return;
  ForRecordsIn(parts_[i].First(), ReportedCount(i),
               [&](const sVirtualMFTRec &r) { ((r.flags & kVrecFolder) ? folders : files)++; });
}

FoundVolume *CScanNTFS::Volume(u32 i, u32 scanIndex) {
  if (i >= parts_.size()) return nullptr;
  if (!volumes_[i]) {
    const sVirtualPartition &p = parts_[i];
    sBootInfo b = p.boot;
    u64 count = ReportedCount(i);
    b.totalSectors = count;
    if (b.mftMirrorCluster == kNotSet) b.mftMirrorCluster = b.MftCluster();
    if (b.indexBlockSectors == u32(kNotSet) || b.indexBlockSectors == 0)
      b.indexBlockSectors = std::max<u32>(1, 4096 / b.bytesPerSector);
    b.hiddenSectors = u32(p.relativeStart);
    volumes_[i] = scan_.Source().OpenFoundNtfsVolume(p.base, p.relativeStart, count, b, scanIndex,
                                                     driveRecords_[i].get());
  }
  return volumes_[i].get();
}

// ---------------------------------------------------------------- results block

bool CScanNTFS::Save(CKRecordStream &out, const std::vector<u32> &scanIndexes) {
  bool ok = out.PutU32(kBlockTag) && out.PutU16(kBlockVersion) && out.PutU32(smallest_) && out.PutU32(recordBytes_) &&
            out.PutU32(files_) && out.PutU32(folders_) && out.PutU64(lastSector_) && out.PutU32(collected_) &&
            out.Write(assembly_.data(), kAssemblyBytes) && out.PutU32(PartitionCount());
  for (const sVirtualPartition &p : parts_) {
    u8 bytes[sVirtualPartition::kSize];
    p.Store(bytes);
    ok = ok && out.Write(bytes, sizeof bytes);
  }
  ok = ok && out.PutU32(PartitionCount());
  for (u32 i = 0; ok && i < PartitionCount(); ++i) {
    FoundVolume *v = Volume(i, i < scanIndexes.size() ? scanIndexes[i] : i);
    CKDrive *drive = v ? v->KernelDrive() : nullptr;
    ok = out.PutU8(drive ? 1 : 0) && (!drive || drive->Save(out));
  }
  sVirtualMFTRec current;
  current.sector = recordStart_;
  u8 bytes[sVirtualMFTRec::kFileSize];
  current.Store(bytes);
  ok = ok && out.Write(bytes, sizeof bytes) && out.PutU32(u32(records_.size()));
  for (const sVirtualMFTRec &r : records_) {
    r.Store(bytes);
    ok = ok && out.Write(bytes, sizeof bytes);
  }
  return ok;
}

bool CScanNTFS::Load(CKRecordStream &in, u64 deviceSectors, const std::vector<u32> &scanIndexes) {
  Reset();
  u32 tag = 0, partitions = 0, drives = 0, records = 0;
  u16 version = 0;
  if (!(in.GetU32(tag) && tag == kBlockTag && in.GetU16(version) && version == kBlockVersion &&
        in.GetU32(smallest_) && in.GetU32(recordBytes_) && in.GetU32(files_) && in.GetU32(folders_) &&
        in.GetU64(lastSector_) && in.GetU32(collected_) && in.Read(assembly_.data(), kAssemblyBytes) &&
        in.GetU32(partitions)))
    return false;
  auto sizeOk = [](u32 v) { return v == 0 || (v >= 512 && v <= kAssemblyBytes && (v & (v - 1)) == 0); };
  if (!sizeOk(smallest_) || !sizeOk(recordBytes_) || collected_ > kAssemblyBytes || (collected_ && !recordBytes_))
    return false;
  if (lastSector_ != kNotSet && lastSector_ >= deviceSectors) return false;
  // Each partition takes 184 bytes of the file: a count beyond what the file can hold
  // is refused before anything grows.
  if (partitions > (1u << 20)) return false;
  for (u32 i = 0; i < partitions; ++i) {
    u8 bytes[sVirtualPartition::kSize];
    sVirtualPartition p;
    if (!in.Read(bytes, sizeof bytes) || !p.Load(ByteView(bytes, sizeof bytes))) return false;
    if (p.base > deviceSectors || p.relativeStart > deviceSectors - p.base) return false;
    u32 index = Create(p.First(), p.boot, p.evidence);
    parts_[index] = p;
    Reindex(index);
  }
  if (!in.GetU32(drives) || drives != partitions) return false;
  for (u32 i = 0; i < drives; ++i) {
    u8 built = 0;
    if (!in.GetU8(built) || built > 1) return false;
    if (!built) continue;
    FoundVolume *v = Volume(i, i < scanIndexes.size() ? scanIndexes[i] : i);
    if (!v || !v->KernelDrive() || !v->KernelDrive()->Load(in)) return false;
  }
  u8 bytes[sVirtualMFTRec::kFileSize];
  sVirtualMFTRec current;
  if (!in.Read(bytes, sizeof bytes) || !current.Load(ByteView(bytes, sizeof bytes))) return false;
  recordStart_ = current.sector;
  if (collected_ && recordStart_ >= deviceSectors) return false;
  if (!collected_) recordStart_ = kNotSet;
  if (!in.GetU32(records)) return false;
  u64 previous = 0;
  for (u32 i = 0; i < records; ++i) {
    sVirtualMFTRec r;
    if (!in.Read(bytes, sizeof bytes) || !r.Load(ByteView(bytes, sizeof bytes))) return false;
    if (r.sector >= deviceSectors || (i && r.sector <= previous) || r.partition > partitions) return false;
    previous = r.sector;
    records_.push_back(r);
  }
  return true;
}
