/*
 * Recognises foreign volumes by fixed marks in their first sectors. DescribeForeignVolumes wraps
 * each candidate partition, or the bare disk when there are no partition records, in a reader that
 * counts sectors from its start and refuses those past its end. ForeignSignatureAt pulls sectors
 * through that reader, tries ext first and then the signature table, and the first match names the
 * volume.
 */
#include "app/ForeignVolumes.h"

#include <cstring>
#include <memory>

#include "kernel/core/ByteReader.h"
#include "kernel/core/Interfaces.h"

namespace {

// The length is explicit because the marks are compared as raw bytes without a terminating zero.
// Offset plus length must stay within 512: the swap mark at 502 with 10 bytes just fits, ending at
// byte 4096 of the volume.
struct sSignature {
  u64 sector;
  size_t offset;
  const char *bytes;
  size_t length;
  const char *name;
};

// Where each format keeps its mark (offsets within the named 512-byte sector).
constexpr sSignature kSignatures[] = {
    {0, 0, "LUKS\xba\xbe", 6, "a LUKS encrypted volume header"},
    {0, 0, "XFSB", 4, "an XFS superblock"},
    {0, 3, "EXFAT   ", 8, "an exFAT boot sector"},
    {1, 0, "LABELONE", 8, "an LVM physical volume label"},
    {2, 0, "H+", 2, "an HFS+ volume header"},
    {2, 0, "HX", 2, "an HFSX volume header"},
    {7, 502, "SWAPSPACE2", 10, "a Linux swap area"},
    {128, 64, "_BHRfS_M", 8, "a btrfs superblock"},
};

// The ext superblock's fields read here, from its start at byte 1024.
namespace extsb {
inline constexpr size_t kMagic = 56, kFeatureCompat = 92, kFeatureIncompat = 96;
inline constexpr u16 kMagicValue = 0xEF53;
}  // namespace extsb

// ext2, ext3 and ext4 share the magic; the feature flags tell them apart.
std::string ExtKind(const u8 *superblock) {
  ByteView v(superblock, 512);
  if (v.U16Or(extsb::kMagic) != extsb::kMagicValue) return "";
  const u32 compat = v.U32Or(extsb::kFeatureCompat), incompat = v.U32Or(extsb::kFeatureIncompat);
  // Tested before the journal flag because an ext4 volume usually has a journal too: incompat 0x40
  // with compat 0x4 is ext4.
  if (incompat & (0x40 | 0x80 | 0x200)) return "an ext4 superblock";  // extents, 64-bit, flex groups
  if (compat & 0x4) return "an ext3 superblock";                       // a journal
  return "an ext2 superblock";
}

}  // namespace

std::string ForeignSignatureAt(const SectorReader &read) {
  u8 sector[512];
  // The sector now in the buffer, all ones for none, so that neighbouring table rows for sector 0
  // or 2 share one read. A failed read keeps this number, so a reader must leave the buffer
  // untouched when it returns false.
  u64 held = ~u64(0);
  auto load = [&](u64 s) {
    if (held == s) return true;
    if (!read(s, sector)) return false;
    held = s;
    return true;
  };
  if (load(2)) {
    const std::string ext = ExtKind(sector);
    if (!ext.empty()) return ext;
  }
  for (const sSignature &sig : kSignatures) {
    // An unreadable sector rules out only the marks kept in it.
    if (!load(sig.sector)) continue;
    if (std::memcmp(sector + sig.offset, sig.bytes, sig.length) == 0) return sig.name;
  }
  return "";
}

std::vector<std::string> DescribeForeignVolumes(Device &device) {
  std::vector<std::string> lines;
  auto describe = [&](u64 start, const SectorReader &read) {
    const std::string what = ForeignSignatureAt(read);
    if (!what.empty()) lines.push_back(what + " at " + std::to_string(start));
  };
  const u32 count = device.GetPartitionCount(pfAllocated | pfInTable);
  for (u32 i = 0; i < count; ++i) {
    std::unique_ptr<Part> part(device.GetPartition(i, pfAllocated | pfInTable));
    if (!part) continue;
    const u8 fs = part->GetFileSystem();
    if (fs == fsExtended || fs == fsFAT12 || fs == fsFAT16 || fs == fsFAT32 || fs == fsNTFS) continue;
    const u64 sectors = part->GetSectorCount();
    describe(part->GetStartSector(), [&](u64 s, u8 *out) {
      // Without this limit, probing sector 128 of a 100-sector partition would find the mark of
      // whatever follows it.
      if (s >= sectors) return false;
      tBYTES b;
      if (part->ReadSector(s, b) != 0 || b.Count() < 512 || !b.Data()) return false;
      std::memcpy(out, b.Data(), 512);
      return true;
    });
  }
  // A disk used whole, without a partition table (an LVM or LUKS disk).
  if (lines.empty() && count == 0) {
    // Sectors count from the start of the disk here, so a match reads "at 0".
    const u64 sectors = device.GetTotalSectors();
    describe(0, [&](u64 s, u8 *out) {
      if (s >= sectors) return false;
      tBYTES b;
      if (device.ReadSector(s, b) != 0 || b.Count() < 512 || !b.Data()) return false;
      std::memcpy(out, b.Data(), 512);
      return true;
    });
  }
  return lines;
}
