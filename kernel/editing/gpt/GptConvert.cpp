/*
 * Rewrites a disk's partitioning from one table format to the other while the partitions stay at
 * their sectors. Each conversion checks the device, gathers the entries from the device's records,
 * and has PrepareMbr build a new sector 0 in memory; only then do writes start, so a refusal
 * leaves the disk unchanged. All writes go through the editor's WriteTable, and Finish closes a
 * successful run. The write order differs: towards MBR, sector 0 goes first and the GUID headers
 * are cleared after it, while towards GUID sector 0 goes last.
 */
#include "kernel/editing/gpt/GptConvert.h"

#include <algorithm>
#include <span>
#include <vector>

#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/boot/MbrBootProgram.h"
#include "kernel/editing/CKTableEditor.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/editing/gpt/GptTableEditor.h"

namespace {

// 32 MiB in sectors of 512 bytes.
constexpr u64 kReservedSectors = 65536;
// 128 x 128 bytes fill 32 sectors, plus one for the header. The front table thus takes sectors 1
// to 33 and the copy the last 33 of the disk.
constexpr u64 kTableSectors = 33;  // a header and 128 entries of 128 bytes

// The layout arithmetic and tSector both assume 512-byte sectors.
bool EditableDisk(const CKDevice &d) {
  return d.BytesPerSector() == kSectorBytes && (d.Type() == dtHardDisk || d.Type() == dtRemovableDisk);
}

// Sector 0 with the boot code and signature asked for and an empty table.
u8 PrepareMbr(CKTableEditor &edit, bool replaceBootCode, bool newSignature, u32 signature, tSector &mbr) {
  // The present sector is the starting point, so boot code and signature survive unless their
  // replacement is asked for.
  if (edit.ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
  if (replaceBootCode && !InstallMbrBootProgram(std::span<u8>(mbr.data(), mbr.size()))) return kEditNotSupported;
  if (newSignature) {
    // A signature of all ones asks the editor for a new one. The bytes go in lowest first:
    // 0x12345678 is stored as 78 56 34 12.
    const u32 v = signature == ~u32(0) ? edit.NewSignature() : signature;
    for (int i = 0; i < 4; ++i) mbr[kDiskSignatureOffset + i] = u8(v >> (8 * i));
  }
  for (size_t i = 0; i < kEntryCount; ++i) ClearEntry(mbr, i);
  SetBootSignature(mbr);
  return kEditDone;
}

}  // namespace

namespace {

// Stricter than the way back: a partition with an unknown file system is refused here, but
// ConvertMbrToGpt accepts it.
bool MbrFileSystem(u8 fs) { return fs == fsFAT12 || fs == fsFAT16 || fs == fsFAT32 || fs == fsNTFS || fs == fsUDF; }

// Start and count stay 64 bits wide until add has checked them against the table's 32-bit fields.
struct sPrimary {
  u64 start, count;
  u8 type;
  bool found;
};

}  // namespace

u8 ConvertGptToMbr(CKTableEditor &edit, bool replaceBootCode, bool newSignature, u32 signature,
                   const std::vector<sFoundPlace> &found) {
  CKDevice &d = edit.Device();
  if (!d.HasMedia()) return kEditNoMedium;
  if (!EditableDisk(d) || d.GptHeaderSector() == kNotSet) return kEditNotSupported;
  const u64 total = d.TotalSectors();
  std::vector<sPrimary> primaries;
  // Shared by the table's own partitions and the found ones, so both meet the same limits.
  // kEditOverlaps here means that all primary entries are taken.
  auto add = [&](u64 start, u64 count, u8 fs, bool isFound) -> u8 {
    if (!MbrFileSystem(fs)) return kEditNotAligned;
    if (primaries.size() == kEntryCount) return kEditOverlaps;
    if (start > kMaxTableField || count > kMaxTableField) return kEditNotAligned;
    primaries.push_back({start, count, TypeFromFileSystem(fs, true), isFound});
    return kEditDone;
  };
  for (u32 i = 0; i < d.RecordCount(); ++i) {
    const CKPartition *r = d.Record(i);
    if (r->IsFound() || r->FileSystem() == fsUnallocated) continue;
    // The test relies on kEditDone being zero.
    if (u8 status = add(r->StartSector(), r->SectorCount(), r->FileSystem(), false)) return status;
  }
  for (const sFoundPlace &f : found) {
    // Comparing with total - start instead of adding keeps a huge count from wrapping round.
    if (f.sectors == 0 || f.start == 0 || f.start >= total || f.sectors > total - f.start) return kEditOutOfDisk;
    // Ranges are half-open, so neighbours pass: 2048 sectors from 2048 end just before a partition
    // at 4096. Found places added earlier in this loop are compared too.
    for (const sPrimary &p : primaries)
      if (f.start < p.start + p.count && p.start < f.start + f.sectors) return kEditOverlaps;
    if (u8 status = add(f.start, f.sectors, f.fileSystem, true)) return status;
  }
  std::sort(primaries.begin(), primaries.end(), [](const sPrimary &a, const sPrimary &b) { return a.start < b.start; });
  // Tells whether a sector lies in a found partition; such a partition may cover an old GUID
  // header, which must then not be zeroed.
  auto heldByFound = [&](u64 sector) {
    for (const sPrimary &p : primaries)
      if (p.found && sector >= p.start && sector - p.start < p.count) return true;
    return false;
  };
  tSector mbr{};
  u8 status = PrepareMbr(edit, replaceBootCode, newSignature, signature, mbr);
  if (status != kEditDone) return status;
  for (size_t i = 0; i < primaries.size(); ++i) {
    sTableEntry e;
    e.type = primaries[i].type;
    e.start = u32(primaries[i].start);
    e.count = u32(primaries[i].count);
    WriteEntry(mbr, i, e, primaries[i].start, edit.Geometry());
  }
  // If this write fails, the function returns with both GUID headers still in place.
  if (edit.WriteTable(0, mbr, eSectorKind::masterBootRecord) != kEditDone) return kEditWriteFailed;
  const tSector zero{};
  if (!heldByFound(1) && edit.WriteTable(1, zero, eSectorKind::gptHeader) != kEditDone) return kEditWriteFailed;
  if (!heldByFound(total - 1) && edit.WriteTable(total - 1, zero, eSectorKind::gptHeaderCopy) != kEditDone)
    return kEditWriteFailed;
  return edit.Finish(kEditDone, 0, kNoLetter);
}

u8 ConvertMbrToGpt(CKTableEditor &edit, bool createReserved, bool replaceBootCode, bool newSignature, u32 signature) {
  CKDevice &d = edit.Device();
  if (!d.HasMedia()) return kEditNoMedium;
  if (!EditableDisk(d) || !d.IsPartitioned() || edit.IsGuidDisk()) return kEditNotSupported;
  const u64 total = d.TotalSectors();
  // Without a reserved partition the minimum is 68 sectors: sector 0, twice 33, and one usable
  // sector. This also keeps total - kTableSectors below from wrapping.
  if (total < 2 * kTableSectors + 2 + (createReserved ? kReservedSectors : 0)) return kEditOverlaps;
  std::vector<sGptEntry> entries(gptrec::kMaxEntries);
  size_t next = 0;
  if (createReserved) {
    sGptEntry &e = entries[next++];
    e.type = GuidFromText(GptKnownType(kGptReserved).guid);
    e.unique = RandomGuid();
    // With the constants above the reserved partition runs from 34 to 65569, and firstFree becomes
    // 65570.
    e.firstLba = kTableSectors + 1;
    e.lastLba = kTableSectors + kReservedSectors;
    e.SetName(GptKnownType(kGptReserved).name);
  }
  const u64 firstFree = kTableSectors + 1 + (createReserved ? kReservedSectors : 0);
  for (u32 i = 0; i < d.RecordCount(); ++i) {
    const CKPartition *r = d.Record(i);
    const u8 fs = r->FileSystem();
    // An extended partition is only a container; its logical partitions have records of their own.
    if (fs == fsUnallocated || fs == fsExtended) continue;
    // A found partition is data too: the table's sectors must not land on it.
    if (r->IsFound()) {
      // A found partition gets no entry. It only blocks the conversion when it reaches into the
      // sectors of either table copy.
      if (r->StartSector() <= kTableSectors || r->EndSector() > total - kTableSectors) return kEditOverlaps;
      continue;
    }
    if (fs != fsFAT12 && fs != fsFAT16 && fs != fsFAT32 && fs != fsNTFS && fs != fsUDF && fs != fsUnknown)
      return kEditNotAligned;
    // EndSector is the first sector after the partition. On a disk of 1000000 sectors it may be at
    // most 999967, where the copy's entries begin.
    if (r->EndSector() > total - kTableSectors || r->StartSector() < firstFree || next == entries.size())
      return kEditOverlaps;
    sGptEntry &e = entries[next++];
    e.type = GuidFromText(GptKnownType(kGptBasicData).guid);
    e.unique = RandomGuid();
    e.firstLba = r->StartSector();
    // lastLba is inclusive: start 2048 with 204800 sectors ends at 206847.
    e.lastLba = r->EndSector() - 1;
    e.SetName(GptKnownType(kGptBasicData).name);
  }
  sGptHeader h;
  h.myLba = 1;
  h.alternateLba = total - 1;
  h.firstUsable = kTableSectors + 1;
  h.lastUsable = total - kTableSectors - 1;
  h.diskGuid = RandomGuid();
  h.entryArrayLba = 2;
  h.entryCount = gptrec::kMaxEntries;
  sGptImage image;
  if (!BuildGptImage(h, entries, total, image)) return kEditOverlaps;

  tSector mbr{};
  u8 status = PrepareMbr(edit, replaceBootCode, newSignature, signature, mbr);
  if (status != kEditDone) return status;
  // The protective entry covers the disk from sector 1 (as far as 32 bits reach).
  mbr[kEntryTableOffset + 2] = 0x02;
  // 0xEE is the protective type: tools that know only MBR see a used disk, not an empty one. The
  // next three bytes are the end address at its maximum.
  mbr[kEntryTableOffset + 4] = 0xEE;
  mbr[kEntryTableOffset + 5] = 0xFF;
  mbr[kEntryTableOffset + 6] = 0xFF;
  mbr[kEntryTableOffset + 7] = 0xFF;
  // A disk of 1000000 sectors gives 999999; a larger count than the field holds is capped.
  const u64 covered = total - 1 > kMaxTableField ? kMaxTableField : total - 1;
  for (int i = 0; i < 4; ++i) {
    mbr[kEntryTableOffset + 8 + i] = u8(1 >> (8 * i));
    mbr[kEntryTableOffset + 12 + i] = u8(covered >> (8 * i));
  }
  // The GUID table first: until sector 0 changes, the disk still reads as it was.
  for (const sGptImage::Sector &s : image.sectors)
    if (edit.WriteTable(s.sector, ToSector(ByteView(s.bytes.data(), s.bytes.size())), s.kind) != kEditDone)
      return kEditWriteFailed;
  if (edit.WriteTable(0, mbr, eSectorKind::masterBootRecord) != kEditDone) return kEditWriteFailed;
  return edit.Finish(kEditDone, 0, kNoLetter);
}
