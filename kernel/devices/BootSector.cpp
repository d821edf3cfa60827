/*
 * Decides whether a sector is a partition table, a FAT or NTFS boot sector or a CD volume
 * descriptor, and extracts its parameters. ClassifyBootSector answers with a kind limited to the
 * caller's mask, while ParseBootSector fills an sBootInfo. Both require the boot signature, except
 * for CD descriptors, and both try the partition entries before the parameter block, so a valid
 * table wins over file system fields.
 */
#include "kernel/devices/BootSector.h"

#include <cstring>

#include "kernel/core/BootSectorLayout.h"
#include "kernel/devices/TableSector.h"

namespace {

bool HasSignature(ByteView s) { return s.size() >= kSectorBytes && HasBootSignature(s); }

// Used and valid partition entries: a table when at least one entry is used and every
// used one is valid.
struct EntryCheck {
  bool anyUsed = false;
  // Stays true when no entry is used, so callers must test anyUsed as well.
  bool allValid = true;
};

EntryCheck CheckEntries(ByteView s) {
  EntryCheck r;
  for (size_t i = 0; i < kEntryCount; ++i) {
    ByteView e = s.Sub(EntryOffset(i), kEntryBytes);
    bool used = false;
    for (size_t b = 0; b < kEntryBytes; ++b) used = used || e.U8Or(b) != 0;
    if (!used) continue;
    r.anyUsed = true;
    // The status byte may only be 0x00 or 0x80; type, start and count must all be nonzero.
    bool valid = (e.U8Or(mbrentry::kStatus) & 0x7F) == 0 && e.U8Or(mbrentry::kType) != 0 &&
                 e.U32Or(mbrentry::kStart) != 0 && e.U32Or(mbrentry::kCount) != 0;
    r.allValid = r.allValid && valid;
  }
  return r;
}

bool TextAt(ByteView s, size_t off, const char *text) {
  size_t n = std::strlen(text);
  return s.Has(off, n) && std::memcmp(s.data() + off, text, n) == 0;
}
bool FatText(ByteView s, size_t off) { return TextAt(s, off, "FAT") || TextAt(s, off, "TFAT"); }

bool ValidSectorSize(u16 b) { return b == 512 || b == 1024 || b == 2048 || b == 4096; }

// What the parameter block says, before the caller's mask: NTFS, FAT12/16 by cluster
// count and the text at 54, and separately whether the text at 82 marks FAT32.
struct BlockKind {
  u8 kind = 0;        // 16, 2, 4, 8 or 0
  bool fat32Text = false;
};

BlockKind KindOfBlock(ByteView s) {
  BlockKind r;
  u16 b = s.U16Or(bpb::kBytesPerSector);
  u8 c = s.U8Or(bpb::kSectorsPerCluster);
  // Rejecting these values here also keeps the divisions by b and c below from dividing by zero.
  if (!ValidSectorSize(b) || c == 0) return r;
  if (TextAt(s, bpb::kOemName, "NTFS    ")) {
    r.kind = 16;
    return r;
  }
  u8 fats = s.U8Or(bpb::kFatCount);
  if (fats != 1 && fats != 2) return r;
  // Rounds up to whole sectors: 224 entries of 32 bytes are 7168 bytes, or 14 sectors of 512.
  u32 rootSectors = (u32(s.U16Or(bpb::kRootEntries)) * 32 + b - 1) / b;
  u32 perFat = s.U16Or(bpb::kSectorsPerFat16);
  // FAT32 leaves the 16-bit field at 0 and keeps its FAT size in a 32-bit one.
  if (perFat == 0) perFat = s.U32Or(fat32bs::kSectorsPerFat);
  u32 total = s.U16Or(bpb::kTotalSectors16);
  if (total == 0) total = s.U32Or(bpb::kTotalSectors32);
  // 32-bit, wraps like the original arithmetic.
  u32 data = total - perFat * fats - s.U16Or(bpb::kReservedSectors) - rootSectors;
  u32 clusters = data / c;
  // Recorded even when the cluster count decides for FAT12 or FAT16, because ParseBootSector lets
  // this text override them.
  r.fat32Text = FatText(s, fatext::kAtFat32 + fatext::kTypeText);
  // With two FATs and one reserved sector: 2880 - 18 - 1 - 14 = 2847.
  if (rootSectors == 14 && perFat == 9 && total == 2880 && data == 2847 && clusters == 2847) {
    r.kind = 2;  // a 1.44 MB floppy, whatever its type text says
  } else if (clusters < 0xFFF5 && FatText(s, fatext::kAtFat16 + fatext::kTypeText)) {
    // 4084 clusters is still FAT12 (2); 4085 is the first FAT16 (4).
    r.kind = clusters > 4084 ? 4 : 2;
  } else if (r.fat32Text) {
    r.kind = 8;
  }
  return r;
}

void AnsiLabel(ByteView s, size_t off, sBootInfo &out) {
  size_t n = fatext::kLabelBytes;
  while (n > 0 && (s.U8Or(off + n - 1) == ' ' || s.U8Or(off + n - 1) == 0)) --n;
  size_t k = 0;
  // The bound leaves room for the terminating zero.
  for (size_t i = 0; i < n && k < sBootInfo::kLabelChars - 1; ++i) {
    u8 ch = s.U8Or(off + i);
    if (ch == 0) break;
    out.label[k++] = AnsiToUnicode(ch);
  }
  out.label[k] = 0;
}

// A power of two between lo and hi bytes (rounded down), never below one sector,
// expressed in sectors.
u32 NtfsUnitSectors(int8_t raw, u64 clusterBytes, u32 bytesPerSector, u64 lo, u64 hi, u64 none) {
  u64 bytes;
  if (raw < 0) {
    // A negative byte is a power of two: -10 means 1024 bytes, giving 2 sectors of 512. A positive
    // one counts clusters. Shifts of 63 or more are replaced by hi, since the byte can reach -128.
    int shift = -int(raw);
    bytes = shift < 63 ? u64(1) << shift : hi;
  } else if (raw > 0) {
    bytes = u64(raw) * clusterBytes;
  } else {
    bytes = none;
  }
  u64 p = lo;
  while (p * 2 <= bytes && p * 2 <= hi) p *= 2;
  if (bytes < lo) p = lo;
  if (p < bytesPerSector) p = bytesPerSector;
  return u32(p / bytesPerSector);
}

void FillParameters(ByteView s, u8 code, sBootInfo &out) {
  out.fileSystem = code;
  u8 media = s.U8Or(bpb::kMedia);
  out.mediaClass = media == 0xF0 ? 3 : media == 0xF8 ? 2 : 255;
  out.sectorsPerTrack = s.U16Or(bpb::kSectorsPerTrack);
  out.heads = s.U16Or(bpb::kHeads);
  out.hiddenSectors = s.U32Or(bpb::kHiddenSectors);
  out.bytesPerSector = s.U16Or(bpb::kBytesPerSector);
  out.reservedSectors = s.U16Or(bpb::kReservedSectors);
  out.fatCount = s.U8Or(bpb::kFatCount);
  out.rootEntries = s.U16Or(bpb::kRootEntries);
  out.sectorsPerCluster = s.U8Or(bpb::kSectorsPerCluster);
  if (code == 16) {
    // The record keeps the low 32 bits of the 64-bit NTFS serial.
    out.serial = s.U32Or(ntfsbs::kSerial);
    u64 total = s.U64Or(ntfsbs::kTotalSectors);
    // NTFS leaves the backup boot sector at the volume's end out of its count, so one is added;
    // the not-set marker is kept as it is.
    out.totalSectors = total == kNotSet ? total : total + 1;
    out.sectorsPerFat = s.U16Or(bpb::kSectorsPerFat16);
    // For NTFS this field carries the first cluster of the MFT, not of a root folder.
    out.rootCluster = s.U64Or(ntfsbs::kMftCluster);
    out.mftMirrorCluster = s.U64Or(ntfsbs::kMftMirrorCluster);
    u64 clusterBytes = u64(out.sectorsPerCluster) * out.bytesPerSector;
    out.mftRecordSectors =
        NtfsUnitSectors(int8_t(s.U8Or(ntfsbs::kRecordSize)), clusterBytes, out.bytesPerSector, 512, 65536, 512);
    out.indexBlockSectors =
        NtfsUnitSectors(int8_t(s.U8Or(ntfsbs::kIndexSize)), clusterBytes, out.bytesPerSector, 1024, 65536, 4096);
    return;
  }
  u32 total = s.U16Or(bpb::kTotalSectors16);
  out.totalSectors = total ? total : s.U32Or(bpb::kTotalSectors32);
  // The serial and label sit at different offsets in FAT32, so a wrong code here would read them
  // from unrelated bytes.
  const size_t ext = code == 8 ? fatext::kAtFat32 : fatext::kAtFat16;
  out.serial = s.U32Or(ext + fatext::kSerial);
  AnsiLabel(s, ext + fatext::kLabel, out);
  if (code == 8) {
    out.sectorsPerFat = s.U32Or(fat32bs::kSectorsPerFat);
    out.rootCluster = s.U32Or(fat32bs::kRootCluster);
  } else {
    out.sectorsPerFat = s.U16Or(bpb::kSectorsPerFat16);
  }
}

}  // namespace

u8 ClassifyBootSector(ByteView s, u8 allowed) {
  // This comes before the signature test because a CD volume descriptor need not end in a boot
  // signature. Its first byte tells primary (1) from supplementary (2).
  if ((allowed & bkCDFS) && s.size() >= 8) {
    static const u8 primary[8] = {1, 'C', 'D', '0', '0', '1', 1, 0};
    static const u8 supplementary[8] = {2, 'C', 'D', '0', '0', '1', 1, 0};
    if (std::memcmp(s.data(), primary, 8) == 0 || std::memcmp(s.data(), supplementary, 8) == 0) return bkCDFS;
  }
  if (!HasSignature(s)) return 0;
  EntryCheck entries = CheckEntries(s);
  // A recognised table the caller did not allow yields 0; the parameter block is not tried
  // instead.
  if (entries.anyUsed && entries.allValid) return allowed & bkPartitionTable;
  BlockKind block = KindOfBlock(s);
  if (block.kind) return allowed & block.kind;
  // With no file system found, four empty entries count as an empty table, but used entries of
  // which one is invalid make the sector unknown.
  return entries.anyUsed ? 0 : (allowed & bkPartitionTable);
}

void ParseBootSector(ByteView s, sBootInfo &out) {
  // Clearing first means a sector that is not recognised leaves an empty record, not the previous
  // one's values.
  out.Clear();
  if (!HasSignature(s)) return;
  EntryCheck entries = CheckEntries(s);
  if (entries.anyUsed && entries.allValid) {
    out.fileSystem = 1;
    out.serial = DiskSignature(s);
    return;
  }
  BlockKind block = KindOfBlock(s);
  u8 code = block.kind;
  // FAT32 text overrides a FAT12 or FAT16 result here, which ClassifyBootSector does not do, so
  // the two can report different kinds for the same sector.
  if (code && code != 16 && block.fat32Text) code = 8;
  if (!code) {
    if (!entries.anyUsed) {
      out.fileSystem = 1;
      out.serial = DiskSignature(s);
    }
    return;
  }
  FillParameters(s, code, out);
}
