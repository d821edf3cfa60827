#include "kernel/scan/CScanFAT.h"

#include <cstring>

#include "kernel/core/BootSectorLayout.h"
#include "kernel/devices/BootSector.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/scan/CScanDevice.h"
#include "kernel/scan/VolumeChecks.h"

namespace {

constexpr size_t kCompared = 90;  // the boot sector's parameters, before the boot code

struct Reading {
  u64 at = 0;  // sector of the (primary) boot sector this reading stands for
  u32 evidence = 0;
};

bool SameBootStart(const u8 *a, const u8 *b) {
  return std::memcmp(a, b, kCompared) == 0 && a[510] == b[510] && a[511] == b[511];
}

}  // namespace

void CScanFAT::Reset() {
  volumes_.clear();
  results_.clear();
}

u32 CScanFAT::Evidence(u32 i, u8 &quality) const { return CScanFast::EvidenceOf(results_, i, quality); }

u32 CScanFAT::QuietSectors(const u8 *sectors, u32 count, u32 bytesPerSector) const {
  for (u32 i = 0; i < count; ++i) {
    const u8 *s = sectors + size_t(i) * bytesPerSector;
    if (s[510] == 0x55 && s[511] == 0xAA) return i;
  }
  return count;
}

u8 CScanFAT::ScanSector(const u8 *sector, u64 p) {
  const u8 mask = scan_.Header().fileSystems & (fsFAT12 | fsFAT16 | fsFAT32);
  const u32 bps = scan_.BytesPerSector();
  ByteView s(sector, bps);
  if (mask == 0 || ClassifyBootSector(s, mask) == 0) return 0;
  sBootInfo b;
  ParseBootSector(s, b);
  const u8 k = b.fileSystem;
  if (!(k & mask) || b.bytesPerSector != bps || b.totalSectors == 0) return 0;
  const u64 total = scan_.TotalSectors();
  const u64 R = b.reservedSectors, N = b.fatCount, F = b.sectorsPerFat;

  u8 result = 0;
  Reading readings[2];
  int count = 0;
  std::vector<u8> other(bps);
  if (k != fsFAT32) {
    readings[count++] = {p, kEvidencePrimary | kEvidenceCopy};
  } else {
    const u64 m = s.U16Or(fat32bs::kBackupBootSector);
    if (m == 0 || m >= R) return 0;
    bool matched = false;
    if (p + m < total) {
      result |= scan_.ReadSectors(p + m, 1, other.data());
      if (result & kReadStop) return result;
      if (SameBootStart(other.data(), sector)) {
        readings[count++] = {p, kEvidencePrimary | kEvidenceCopy};
        matched = true;
      }
    }
    if (!matched && p >= m) {
      result |= scan_.ReadSectors(p - m, 1, other.data());
      if (result & kReadStop) return result;
      if (SameBootStart(other.data(), sector)) {
        readings[count++] = {p - m, kEvidencePrimary | kEvidenceCopy};
        matched = true;
      }
    }
    if (!matched) {
      readings[count++] = {p, kEvidencePrimary};
      if (p >= m) readings[count++] = {p - m, kEvidenceCopy};
    }
  }

  _result found[2];
  CKString labels[2];
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const u64 q = readings[i].at;
    u32 flags = readings[i].evidence;
    const u64 firstFat = q + R;
    if (firstFat >= total) return result;
    result |= scan_.ReadSectors(firstFat, 1, other.data());
    if (result & kReadStop) return result;
    if (LooksLikeTableStart(k, ByteView(other.data(), bps))) {
      flags |= kEvidenceFirstTable;
      if (N == 1) flags |= kEvidenceSecondTable;
    }
    if (N == 2) {
      result |= scan_.ReadSectors(firstFat + F, 1, other.data());
      if (result & kReadStop) return result;
      if (LooksLikeTableStart(k, ByteView(other.data(), bps))) flags |= kEvidenceSecondTable;
    }
    u64 root = firstFat + N * F;
    if (k == fsFAT32 && b.rootCluster >= 2) root += (b.rootCluster - 2) * b.sectorsPerCluster;
    CKString label = b.Label();
    result |= scan_.ReadSectors(root, 1, other.data());
    if (result & kReadStop) return result;
    CKString rootLabel;
    if (FatRootLabel(ByteView(other.data(), bps), rootLabel)) {
      flags |= kEvidenceLabel;
      label = rootLabel;
    }
    _result r;
    // Hidden sectors beyond the boot sector's own place cannot be a table's offset: the
    // volume then counts from the disk's start.
    if (b.hiddenSectors <= q) {
      r.baseSector = q - b.hiddenSectors;
      r.relativeStart = b.hiddenSectors;
    } else {
      r.baseSector = 0;
      r.relativeStart = q;
    }
    r.sectorCount = b.totalSectors;
    if (r.sectorCount > total - q) r.sectorCount = total - q;
    r.fileSystem = k;
    r.boot = b;
    r.boot.SetLabel(label);
    r.evidence = flags;
    labels[kept] = label;
    found[kept++] = r;
  }
  // A FAT32 boot sector that matched neither way is read both as a primary and as a
  // copy. When only one reading finds a FAT or a label where it points, that reading is
  // the volume and the other is just the same sector seen from the wrong place: the copy
  // of a volume whose primary is gone, or either sector of one whose primary was changed
  // (a mount's dirty flag) after its copy was written.
  if (kept == 2 && Verified(found[0].evidence) != Verified(found[1].evidence)) {
    if (!Verified(found[0].evidence)) {
      found[0] = found[1];
      labels[0] = labels[1];
    }
    kept = 1;
  }
  for (int i = 0; i < kept; ++i) {
    if (MergeIntoKnown(found[i])) continue;
    CKString name = labels[i];
    if (name.Length() > 32) name.Keep(0, 32);
    scan_.RegisterFoundPartition(ResultCount(), 0, found[i].FirstSector(), found[i].sectorCount, k, name,
                                 QualityFromEvidence(found[i].evidence));
    results_.push_back(found[i]);
    volumes_.emplace_back();
  }
  return result;
}

bool CScanFAT::Verified(u32 evidence) {
  return (evidence & (kEvidenceFirstTable | kEvidenceSecondTable | kEvidenceLabel)) != 0;
}

bool CScanFAT::MergeIntoKnown(const _result &r) {
  for (u32 i = 0; i < ResultCount(); ++i) {
    _result &known = results_[i];
    if (!known.SamePlace(r)) continue;
    // The same volume met again: its other boot sector adds its evidence, unless the
    // grade would fall by it (the grades are not monotone in the bits: 0x005 is Good,
    // 0x007 Poor), so that a find's quality only ever rises.
    const u8 before = QualityFromEvidence(known.evidence);
    const u8 after = QualityFromEvidence(known.evidence | r.evidence);
    if (after < before) return true;
    known.evidence |= r.evidence;
    if (after != before) {
      CKString name = known.boot.Label();
      if (name.Length() > 32) name.Keep(0, 32);
      scan_.RegisterFoundPartition(i, 1, known.FirstSector(), known.sectorCount, known.fileSystem, name, after);
    }
    return true;
  }
  return false;
}

u32 CScanFAT::AddResult(const _result &r) {
  results_.push_back(r);
  volumes_.emplace_back();
  return u32(results_.size() - 1);
}

FoundVolume *CScanFAT::Volume(u32 i, u32 scanIndex) {
  if (i >= results_.size()) return nullptr;
  if (!volumes_[i]) {
    const _result &r = results_[i];
    volumes_[i] = scan_.Source().OpenFoundVolume(r.baseSector, r.relativeStart, r.sectorCount, r.fileSystem, r.boot,
                                                 scanIndex);
  }
  return volumes_[i].get();
}

bool CScanFAT::Save(CKRecordStream &out, const std::vector<u32> &scanIndexes) {
  if (!out.PutU32(ResultCount())) return false;
  for (u32 i = 0; i < ResultCount(); ++i) {
    u8 record[_result::kSize];
    results_[i].Store(record);
    if (!out.Write(record, sizeof record)) return false;
    FoundVolume *v = Volume(i, i < scanIndexes.size() ? scanIndexes[i] : i);
    // A volume whose drive cannot be built keeps an empty marker in place of its record.
    CKDrive *drive = v ? v->KernelDrive() : nullptr;
    if (!out.PutU8(drive ? 1 : 0)) return false;
    if (drive && !drive->Save(out)) return false;
  }
  return true;
}

bool CScanFAT::Load(CKRecordStream &in, u64 deviceSectors, const std::vector<u32> &scanIndexes) {
  Reset();
  u32 n = 0;
  if (!in.GetU32(n)) return false;
  for (u32 i = 0; i < n; ++i) {
    u8 record[_result::kSize];
    if (!in.Read(record, sizeof record)) return false;
    _result r;
    if (!r.Load(ByteView(record, sizeof record))) return false;
    bool fat = r.fileSystem == fsFAT12 || r.fileSystem == fsFAT16 || r.fileSystem == fsFAT32;
    if (!fat || r.sectorCount == 0 || r.baseSector > deviceSectors || r.relativeStart > deviceSectors - r.baseSector ||
        r.sectorCount > deviceSectors - r.FirstSector())
      return false;
    results_.push_back(r);
    volumes_.emplace_back();
    u8 built = 0;
    if (!in.GetU8(built) || built > 1) return false;
    if (!built) continue;
    FoundVolume *v = Volume(i, i < scanIndexes.size() ? scanIndexes[i] : i);
    if (!v || !v->KernelDrive() || !v->KernelDrive()->Load(in)) return false;
  }
  return true;
}
