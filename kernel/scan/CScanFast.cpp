#include "kernel/scan/CScanFast.h"

#include <cstring>

#include "kernel/devices/BootSector.h"
#include "kernel/scan/CScanDevice.h"
#include "kernel/scan/VolumeChecks.h"

namespace {
// One found volume in a QuickScan results file.
namespace fastrec {
inline constexpr size_t kBase = 0, kRelative = 8, kSectors = 16, kFileSystem = 24, kBoot = 25,
                        kEvidence = 25 + sBootInfo::kSize;
static_assert(kEvidence + 4 == CScanFast::_result::kSize);
}  // namespace fastrec
}  // namespace

void CScanFast::_result::Store(u8 (&out)[kSize]) const {
  std::memset(out, 0, sizeof out);
  ByteWriter w(out, sizeof out);
  w.U64(fastrec::kBase, baseSector);
  w.U64(fastrec::kRelative, relativeStart);
  w.U64(fastrec::kSectors, sectorCount);
  w.U8(fastrec::kFileSystem, fileSystem);
  boot.Store(ByteWriter(out + fastrec::kBoot, sBootInfo::kSize));
  w.U32(fastrec::kEvidence, evidence);
}

bool CScanFast::_result::Load(ByteView in) {
  if (!in.Has(0, kSize)) return false;
  baseSector = in.U64Or(fastrec::kBase);
  relativeStart = in.U64Or(fastrec::kRelative);
  sectorCount = in.U64Or(fastrec::kSectors);
  fileSystem = in.U8Or(fastrec::kFileSystem);
  boot.Load(in.Sub(fastrec::kBoot, sBootInfo::kSize));
  evidence = in.U32Or(fastrec::kEvidence);
  return true;
}

void CScanFast::Reset() {
  volumes_.clear();
  results_.clear();
}

bool CScanFast::Known(u64 base, u64 relative, u64 count, u8 fs) const {
  _result probe;
  probe.baseSector = base;
  probe.relativeStart = relative;
  probe.sectorCount = count;
  probe.fileSystem = fs;
  for (const _result &r : results_)
    if (r.SamePlace(probe)) return true;
  return false;
}

u32 CScanFast::EvidenceOf(const std::vector<_result> &results, u32 i, u8 &quality) {
  if (i >= results.size()) {
    quality = qPoor;
    return 0;
  }
  quality = QualityFromEvidence(results[i].evidence);
  return results[i].evidence;
}

u32 CScanFast::Evidence(u32 i, u8 &quality) const { return EvidenceOf(results_, i, quality); }

namespace {

bool IsFat(u8 fs) { return fs == fsFAT12 || fs == fsFAT16 || fs == fsFAT32; }

// Where the first sector of the root folder stands.
u64 FatRootSector(u64 firstFat, const sBootInfo &b) {
  u64 root = firstFat + u64(b.fatCount) * b.sectorsPerFat;
  if (b.fileSystem == fsFAT32 && b.rootCluster >= 2) root += (b.rootCluster - 2) * b.sectorsPerCluster;
  return root;
}

}  // namespace

u8 CScanFast::Check(u64 c, const u8 *sector, bool primary, u8 mask) {
  const u32 bps = scan_.BytesPerSector();
  ByteView s(sector, bps);
  if (ClassifyBootSector(s, mask & u8(~1)) == 0) return 0;
  sBootInfo b;
  ParseBootSector(s, b);
  const u8 fs = b.fileSystem;
  if (!(fs & mask) || (fs != fsFAT12 && fs != fsFAT16 && fs != fsFAT32 && fs != fsNTFS)) return 0;
  if (b.bytesPerSector != bps) return 0;
  u64 n = b.totalSectors;
  const u64 h = b.hiddenSectors;
  if (n == 0) return 0;

  u64 p = c;
  if (!primary) {
    if (fs == fsFAT32) {
      if (c < 6) return 0;
      p = c - 6;
    } else {
      if (c < n - 1) return 0;
      p = c - (n - 1);
    }
  }
  const u64 total = scan_.TotalSectors();
  if (p >= total) return 0;
  // An NTFS primary that claims more sectors than the disk holds does not size the
  // volume: its copy at the real end decides, as for any damaged primary.
  if (fs == fsNTFS && primary && n > total - p) return 0;
  if (n > total - p) n = total - p;
  if (p < h) return 0;
  const u64 base = p - h;
  if (Known(base, h, n, fs)) return 0;

  u32 flags = (fs == fsFAT12 || fs == fsFAT16) ? (kEvidencePrimary | kEvidenceCopy)
                                               : (primary ? kEvidencePrimary : kEvidenceCopy);
  u8 result = 0;
  std::vector<u8> other(bps);
  if (fs == fsFAT32 || fs == fsNTFS) {
    u64 at = fs == fsFAT32 ? (primary ? c + 6 : c - 6) : (primary ? c + n - 1 : p);
    result |= scan_.ReadSectors(at, 1, other.data());
    if (result & kReadStop) return result;
    if (std::memcmp(other.data(), sector, 512) == 0) flags |= kEvidencePrimary | kEvidenceCopy;
  }

  u64 first, second, third;
  bool twoTables = true;
  u32 k = 1;
  if (IsFat(fs)) {
    first = p + b.reservedSectors;
    twoTables = b.fatCount == 2;
    second = twoTables ? first + b.sectorsPerFat : first;
    third = FatRootSector(first, b);
  } else {
    first = p + b.MftCluster() * b.sectorsPerCluster;
    second = p + b.mftMirrorCluster * b.sectorsPerCluster;
    third = (primary ? first : second) + 3 * u64(b.mftRecordSectors);
    k = b.mftRecordSectors >= 2 ? 2 : 1;
  }
  std::vector<u8> x(size_t(k) * bps), y(size_t(k) * bps), z(size_t(k) * bps);
  result |= scan_.ReadSectors(first, k, x.data());
  if (result & kReadStop) return result;
  if (twoTables) {
    result |= scan_.ReadSectors(second, k, y.data());
    if (result & kReadStop) return result;
  } else {
    y = x;
  }
  result |= scan_.ReadSectors(third, k, z.data());
  if (result & kReadStop) return result;

  size_t compared = std::min(x.size(), size_t(k) * 512);
  bool xOk = LooksLikeTableStart(fs, ByteView(x.data(), x.size()));
  bool yOk = LooksLikeTableStart(fs, ByteView(y.data(), y.size()));
  if (xOk) {
    flags |= kEvidenceFirstTable;
    yOk = yOk && std::memcmp(x.data(), y.data(), compared) == 0;
  }
  if (yOk) flags |= kEvidenceSecondTable;
  CKString label;
  ByteView zv(z.data(), z.size());
  if (IsFat(fs) ? FatRootLabel(zv, label) : NtfsVolumeLabel(zv, label)) {
    flags |= kEvidenceLabel;
    b.SetLabel(label);
  }
  CKString name = b.Label();
  if (name.Length() > 32) name.Keep(0, 32);

  _result r;
  r.baseSector = base;
  r.relativeStart = h;
  r.sectorCount = n;
  r.fileSystem = fs;
  r.boot = b;
  r.evidence = flags;
  scan_.RegisterFoundPartition(ResultCount(), 0, p, n, fs, name, QualityFromEvidence(flags));
  results_.push_back(r);
  volumes_.emplace_back();
  scan_.SkipThrough(p + n - 1);
  return result;
}

CScanFast::_result CScanFast::VerifiedResult(ScanSource &source, u64 start, const sBootInfo &boot, u32 evidence) {
  const u32 bps = source.BytesPerSector();
  const u8 fs = boot.fileSystem;
  u64 count = boot.totalSectors;
  u64 total = source.TotalSectors();
  if (start < total && count > total - start) count = total - start;
  std::vector<u8> sector(bps);
  auto readOwn = [&](u64 at) {
    std::fill(sector.begin(), sector.end(), 0);
    return at < total && source.Read(at, 1, sector.data()) == kErrSuccess;
  };
  auto passes = [&](u64 at) {
    if (!readOwn(at)) return false;
    if (fs == fsNTFS) {
      for (int i = 0; i < 8; ++i)
        if (sector[i] != 0xFF) return false;
      return true;
    }
    return LooksLikeTableStart(fs, ByteView(sector.data(), sector.size()));
  };
  u64 firstFat = start + boot.reservedSectors;
  if (passes(firstFat)) evidence |= kEvidenceFirstTable;
  if (boot.fatCount == 2 && passes(firstFat + boot.sectorsPerFat)) evidence |= kEvidenceSecondTable;
  CKString ignored;
  if (readOwn(FatRootSector(firstFat, boot)) && FatRootLabel(ByteView(sector.data(), sector.size()), ignored))
    evidence |= kEvidenceLabel;

  _result r;
  r.baseSector = 0;
  r.relativeStart = start;
  r.sectorCount = count;
  r.fileSystem = fs;
  r.boot = boot;
  r.evidence = evidence;
  return r;
}

u32 CScanFast::AddResult(u64 start, const sBootInfo &boot, u32 evidence) {
  results_.push_back(VerifiedResult(scan_.Source(), start, boot, evidence));
  volumes_.emplace_back();
  return u32(results_.size() - 1);
}

void CScanFast::AdoptResult(const _result &r) {
  results_.push_back(r);
  volumes_.emplace_back();
}

FoundVolume *CScanFast::Volume(u32 i, u32 scanIndex) {
  if (i >= results_.size()) return nullptr;
  if (!volumes_[i]) {
    const _result &r = results_[i];
    volumes_[i] = scan_.Source().OpenFoundVolume(r.baseSector, r.relativeStart, r.sectorCount, r.fileSystem, r.boot,
                                                 scanIndex);
  }
  return volumes_[i].get();
}
