/*
 * Parses boot sectors, tests them and decides which one a recovery writes. ChooseBootSectors is
 * the way in: AnalyseBootSectors parses the primary, the copy and the template and compares them,
 * then either the automatic decision or the user's dialog picks one. The template sets the scale,
 * as its total sector count is the upper limit for the other two. The result buffer brings the
 * template in and carries the chosen sector out, and an empty one means that nothing is written.
 */
#include "app/BootSectorCheck.h"

#include "app/Seams.h"

#include <cstring>

#include "kernel/core/BootSectorLayout.h"
#include "kernel/core/ByteReader.h"

namespace {

constexpr size_t kSector = 512;

bool PowerOfTwoUpTo(u64 v, u64 low, u64 high) { return v >= low && v <= high && (v & (v - 1)) == 0; }

// A size kept as a signed byte: negative n is 2^-n bytes, positive n is n clusters.
i64 SignedSize(int8_t raw, u8 sectorsPerCluster, u16 bytesPerSector) {
  // The raw byte 0xF6 is -10 and gives 2^10 = 1024 bytes; the raw byte 1 with 8 sectors of 512
  // bytes gives 4096. Exponents of 63 and above give 0, which keeps the shift within a signed
  // 64-bit value.
  if (raw < 0) return -raw < 63 ? i64(1) << -raw : 0;
  return i64(raw) * sectorsPerCluster * (bytesPerSector ? bytesPerSector : 512);
}

// The first sector of a buffer, empty unless it holds a whole contiguous sector.
ByteView SectorOf(const tBYTES &b) {
  if (b.Count() < kSector || b.BlockSize() < kSector || !b.Data()) return ByteView();
  return ByteView(b.Data(), kSector);
}

std::string Bytes(ByteView v, size_t at, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char(v.U8Or(at + i));
  return s;
}

}  // namespace

u8 BootSectorFileSystem(const u8 *sector, size_t length) {
  if (!sector || length < kSector) return 0xFF;
  ByteView v(sector, kSector);
  // The name decides for NTFS before any FAT field is looked at, so an NTFS sector with a damaged
  // name is judged by the FAT rules below.
  if (Bytes(v, bpb::kOemName, 8) == "NTFS    ") return fsNTFS;
  u16 bps = v.U16Or(bpb::kBytesPerSector);
  u8 spc = v.U8Or(bpb::kSectorsPerCluster);
  // Both values are divisors further down, so a zero must end the test here.
  if (bps == 0 || spc == 0) return 0xFF;
  u16 fat16 = v.U16Or(bpb::kSectorsPerFat16);
  // FAT32 leaves the 16-bit FAT size at zero and keeps its size in a 32-bit field; with both zero
  // there is no FAT at all.
  if (fat16 == 0) return v.U32Or(fat32bs::kSectorsPerFat) != 0 ? fsFAT32 : 0xFF;
  u64 total = v.U16Or(bpb::kTotalSectors16) ? v.U16Or(bpb::kTotalSectors16) : v.U32Or(bpb::kTotalSectors32);
  u64 rootSectors = (u64(v.U16Or(bpb::kRootEntries)) * 32 + bps - 1) / bps;
  u64 used = u64(v.U16Or(bpb::kReservedSectors)) + u64(v.U8Or(bpb::kFatCount)) * fat16 + rootSectors;
  if (total <= used) return 0xFF;
  // The type follows from the cluster count, not from the text in the sector. A floppy with 2880
  // sectors, 1 reserved, two FATs of 9 and 224 root entries (14 sectors) uses 33, which leaves
  // 2847 clusters of one sector: below 4085, so FAT12.
  return (total - used) / spc < 4085 ? fsFAT12 : fsFAT16;
}

bool SameVolumeGeometry(const sBootSectorFields &a, const sBootSectorFields &b) {
  return a.fileSystem == b.fileSystem && a.bytesPerSector == b.bytesPerSector &&
         a.sectorsPerCluster == b.sectorsPerCluster && a.totalSectors == b.totalSectors &&
         a.mftOrReserved == b.mftOrReserved && a.mirrorOrFatCount == b.mirrorOrFatCount &&
         a.recordOrFatSize == b.recordOrFatSize && a.indexSize == b.indexSize;
}

sBootSectorFields ParseBootSector(const tBYTES &sector) {
  sBootSectorFields f;
  ByteView v = SectorOf(sector);
  // A short buffer returns the default fields, whose file system 0xFF makes every later validity
  // test fail.
  if (v.size() < kSector) return f;
  f.fileSystem = BootSectorFileSystem(v.data(), kSector);
  f.oemName = Bytes(v, bpb::kOemName, 8);
  f.bytesPerSector = v.U16Or(bpb::kBytesPerSector);
  f.sectorsPerCluster = v.U8Or(bpb::kSectorsPerCluster);
  f.hiddenSectors = v.U32Or(bpb::kHiddenSectors);
  f.signature = v.U16Or(bpb::kBootSignature);
  if (f.fileSystem == fsNTFS) {
    f.totalSectors = v.U64Or(ntfsbs::kTotalSectors);
    f.mftOrReserved = v.U64Or(ntfsbs::kMftCluster);
    f.mirrorOrFatCount = v.U64Or(ntfsbs::kMftMirrorCluster);
    f.recordOrFatSize = SignedSize(int8_t(v.U8Or(ntfsbs::kRecordSize)), f.sectorsPerCluster, f.bytesPerSector);
    f.indexSize = SignedSize(int8_t(v.U8Or(ntfsbs::kIndexSize)), f.sectorsPerCluster, f.bytesPerSector);
  } else {
    // The FAT layout is also used for a sector of no known file system, so the dialog has values
    // to show. The 16-bit total wins unless it is zero.
    f.totalSectors = v.U16Or(bpb::kTotalSectors16) ? v.U16Or(bpb::kTotalSectors16) : v.U32Or(bpb::kTotalSectors32);
    f.mftOrReserved = v.U16Or(bpb::kReservedSectors);
    f.mirrorOrFatCount = v.U8Or(bpb::kFatCount);
    bool fat32 = f.fileSystem == fsFAT32;
    f.recordOrFatSize = fat32 ? v.U32Or(fat32bs::kSectorsPerFat) : v.U16Or(bpb::kSectorsPerFat16);
    f.fsText = Bytes(v, (fat32 ? fatext::kAtFat32 : fatext::kAtFat16) + fatext::kTypeText, fatext::kTypeTextBytes);
  }
  return f;
}

// Checks run from the general to the particular: known file system and signature, then sector and
// cluster size, then the layout of NTFS or FAT. The reference is an upper limit only, so a smaller
// volume can still pass.
bool IsValidBootSector(const tBYTES &sector, u64 reference) {
  ByteView v = SectorOf(sector);
  if (v.size() < kSector) return false;
  sBootSectorFields f = ParseBootSector(sector);
  if (f.fileSystem == 0xFF || f.signature != 0xAA55) return false;
  if (f.bytesPerSector != 512 && f.bytesPerSector != 1024 && f.bytesPerSector != 2048 && f.bytesPerSector != 4096)
    return false;
  // Also rules out zero, which the divisions below rely on.
  if (!PowerOfTwoUpTo(f.sectorsPerCluster, 1, 128)) return false;
  if (f.fileSystem == fsNTFS) {
    if (f.bytesPerSector != 512 || v.U32Or(ntfsbs::kUnused) != 0x00800080 || v.U8Or(bpb::kFatCount) != 0 ||
        v.U16Or(bpb::kRootEntries) != 0 || v.U16Or(bpb::kSectorsPerFat16) != 0)
      return false;
    if (f.totalSectors < 2049 || f.totalSectors > reference) return false;
    u64 clusters = f.totalSectors / f.sectorsPerCluster;
    // Both MFT positions are cluster numbers and must lie inside the volume; cluster 0 is refused
    // because the boot sector itself is there.
    if (f.mftOrReserved < 1 || f.mftOrReserved >= clusters) return false;
    if (f.mirrorOrFatCount < 1 || f.mirrorOrFatCount >= clusters) return false;
    if (f.recordOrFatSize != 1024 && f.recordOrFatSize != 2048 && f.recordOrFatSize != 4096) return false;
    return PowerOfTwoUpTo(u64(f.indexSize), 2048, 65536);
  }
  if (f.mftOrReserved > 63 || (f.mirrorOrFatCount != 1 && f.mirrorOrFatCount != 2) ||
      v.U16Or(bpb::kRootEntries) > 512)
    return false;
  if (f.totalSectors > reference) return false;
  if (f.fileSystem == fsFAT32 && v.U16Or(bpb::kSectorsPerFat16) != 0) return false;
  // The FAT cannot be larger than a table of every cluster the area could hold, plus
  // the two reserved entries, rounded up to whole sectors. (Dividing without rounding
  // would reject the tables formatters write.)
  u64 entries = reference / f.sectorsPerCluster + 2;
  // A FAT entry takes 4 bytes in FAT32, 2 in FAT16 and one and a half in FAT12. For a FAT12
  // reference of 2880 sectors at one per cluster, 2882 entries need 4323 bytes, which is 9 sectors
  // after rounding up; rounding down would allow only 8.
  u64 tableBytes = f.fileSystem == fsFAT32 ? entries * 4 : (f.fileSystem == fsFAT16 ? entries * 2 : (entries * 3 + 1) / 2);
  u64 maxSectors = (tableBytes + f.bytesPerSector - 1) / f.bytesPerSector;
  return f.recordOrFatSize >= 1 && u64(f.recordOrFatSize) <= maxSectors;
}

sBootSectorDialog AnalyseBootSectors(const tBYTES &primary, const tBYTES &copy, const tBYTES &proposed) {
  sBootSectorDialog s;
  s.primary = primary;
  s.copy = copy;
  s.proposed = proposed;
  s.templateFields = ParseBootSector(proposed);
  u8 fs = s.templateFields.fileSystem;
  s.hasCopy = fs == fsNTFS || fs == fsFAT32;
  // Without a known file system in the template there is no reference size, so none of the sectors
  // is tested and all the flags stay false.
  if (fs != 0xFF) {
    u64 reference = s.templateFields.totalSectors;
    // The template is measured against its own size, so the size limit cannot fail here; the other
    // checks still can.
    s.templateValid = IsValidBootSector(proposed, reference);
    const tBYTES &copySector = s.hasCopy ? copy : primary;
    // For FAT12 and FAT16 the primary takes the copy's place. Both then have the same validity and
    // the same bytes, so only "do not fix" or the template can come out as the preset.
    if (!s.hasCopy) s.copy = primary;
    s.primaryFields = ParseBootSector(primary);
    s.copyFields = ParseBootSector(copySector);
    s.primaryValid = IsValidBootSector(primary, reference);
    s.copyValid = IsValidBootSector(copySector, reference);
    s.primaryMatches = SameVolumeGeometry(s.primaryFields, s.templateFields);
    s.copyMatches = SameVolumeGeometry(s.copyFields, s.templateFields);
    ByteView a = SectorOf(primary), b = SectorOf(copySector);
    // The sizes are compared first because an incomplete buffer gives an empty view, which memcmp
    // must not read.
    s.primaryEqualsCopy = a.size() == kSector && b.size() == kSector && std::memcmp(a.data(), b.data(), kSector) == 0;
    s.primaryAgreesWithCopy =
        s.primaryEqualsCopy || (s.primaryValid && s.copyValid && SameVolumeGeometry(s.primaryFields, s.copyFields));
  }
  // A sound boot sector is never replaced by one rebuilt from a scan's guess: the
  // template only stands in when neither sector is valid.
  if (s.primaryValid && s.primaryAgreesWithCopy) s.preset = baDoNotFix;
  else if (!s.primaryValid && !s.copyValid) s.preset = baUseTemplate;
  else if (!s.primaryValid) s.preset = baUseCopy;
  else if (s.copyValid && !s.primaryMatches && s.copyMatches) s.preset = baUseCopy;
  else s.preset = baUsePrimary;
  s.action = s.preset;
  return s;
}

// Stricter than the preset, as nobody confirms the outcome: a template that fails its test gives
// baNone, and so do two valid sectors with different geometry.
eBootAction AutomaticBootAction(const sBootSectorDialog &s) {
  if (s.primaryValid && s.primaryAgreesWithCopy) return baDoNotFix;
  if (!s.primaryValid && s.copyValid) return baUseCopy;
  if (!s.primaryValid && !s.copyValid) return s.templateValid ? baUseTemplate : baNone;
  if (s.primaryValid && !s.copyValid) return baUsePrimary;
  return baNone;  // two valid sectors that disagree: the user chooses
}

sBootDecision DecideBootSectorsAutomatically(const sBootSectorDialog &state, tBYTES &result) {
  switch (AutomaticBootAction(state)) {
    // Counts as decided although nothing is written; the empty words tell the caller that there is
    // nothing to report.
    case baDoNotFix: result.Clear(); return {true, ""};
    case baUseCopy:
      result = state.copy;
      return {true, "the primary boot sector is damaged: it is rewritten from its sound copy"};
    case baUsePrimary:
      result = state.primary;
      return {true, "the boot-sector copy is damaged: it is rewritten from the primary one"};
    // Needs result to be the same buffer that was analysed as the proposed sector, as
    // ChooseBootSectors arranges.
    case baUseTemplate:  // result already holds the template
      return {true, "both boot sectors are damaged: they are rebuilt from the volume's parameters"};
    default: return {};
  }
}

int ChooseBootSectors(Prompter &prompter, bool automatic, const tBYTES &primary, const tBYTES &copy, tBYTES &result,
                      const std::function<void(const std::string &)> &warn) {
  // A fresh state on every call: nothing of an earlier drive's decision carries over.
  sBootSectorDialog state = AnalyseBootSectors(primary, copy, result);
  // state keeps its own template in proposed, so the decision may overwrite or clear result. When
  // it is left open, the dialog starts from the same analysis.
  if (automatic && DecideBootSectorsAutomatically(state, result).decided) return 1;
  if (!prompter.BootSectorDialog(state)) {
    result.Clear();
    return 0;
  }
  switch (state.action) {
    case baUsePrimary: result = state.primary; break;
    case baUseCopy: result = state.copy; break;
    case baUseTemplate:
      if (!IsValidBootSector(state.proposed, ParseBootSector(state.proposed).totalSectors)) {
        // Writing a template that fails the validity test would make the volume worse.
        if (warn) warn("The boot sector template is not valid and is not written.");
        result.Clear();
        return 0;
      }
      result = state.proposed;
      break;
    // "Do not fix" and no action both end here: the answer is 1 with an empty result, unlike a
    // cancelled dialog, which returns 0.
    default: result.Clear(); break;
  }
  return 1;
}
