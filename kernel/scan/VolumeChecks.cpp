/*
 * Tests the bytes a scan has read for signs of a real volume and grades the evidence collected.
 * The functions share no state and do not call one another. The two label readers assign their
 * output only when they return true, so a failed call leaves the caller's label as it was.
 */
#include "kernel/scan/VolumeChecks.h"

#include "kernel/scan/Scanner.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/filesystems/fat/FatSlots.h"
#include "kernel/filesystems/ntfs/NtfsRecordEdit.h"

bool LooksLikeTableStart(u8 fileSystem, ByteView b) {
  auto at = [&](size_t i) { return b.U8Or(i); };
  if (fileSystem == fsNTFS) return b.Has(0, 4) && std::memcmp(b.data(), "FILE", 4) == 0;
  if (!b.Has(0, 8)) return false;
  bool mediaNibble = (at(0) & 0xF0) == 0xF0;
  switch (fileSystem) {
    case fsFAT12:
      return mediaNibble && at(1) == 0xFF && at(2) == 0xFF;
    case fsFAT16:
      return mediaNibble && at(1) == 0xFF && at(2) == 0xFF && at(3) == 0xFF;
    case fsFAT32:
      // The top four bits of a FAT32 entry are reserved, so they are masked out of both entries:
      // F8 FF FF 0F FF FF FF 0F passes.
      return mediaNibble && at(1) == 0xFF && at(2) == 0xFF && (at(3) & 0x0F) == 0x0F && at(4) == 0xFF &&
             at(5) == 0xFF && at(6) == 0xFF && (at(7) & 0x0F) == 0x0F;
    default:
      return false;
  }
}

bool FatRootLabel(ByteView sector, CKString &label) {
  for (size_t e = 0; e < kSlotsPerSector; ++e) {
    ByteView entry = sector.Sub(e * kSlotBytes, kSlotBytes);
    if (entry.empty()) return false;
    u8 attributes = entry.U8Or(fatslot::kAttr);
    if (entry.U32Or(fatslot::kSize) != 0 || entry.U16Or(fatslot::kClusterLow) != 0 ||
        entry.U16Or(fatslot::kClusterHigh) != 0)
      continue;
    // 0x08 is the volume-label bit and 0x28 adds the archive bit. The exact match leaves out
    // long-name slots, whose 0x0F contains the label bit too.
    if (attributes != 0x08 && attributes != 0x28) continue;
    // This also drops deleted entries, which begin with 0xE5, and unused ones, which begin with 0.
    // The search goes on after either.
    bool printable = std::all_of(entry.data(), entry.data() + fatslot::kShortNameBytes,
                                 [](u8 c) { return c >= 0x20 && c <= 0x7F; });
    if (!printable) continue;
    char text[fatslot::kShortNameBytes + 1] = {};
    std::memcpy(text, entry.data(), fatslot::kShortNameBytes);
    label = CKString::FromAnsi(text);
    label.Trim();
    return true;
  }
  return false;
}

bool NtfsVolumeLabel(ByteView record, CKString &label) {
  constexpr size_t kLimit = 1024;
  size_t size = std::min(record.size(), kLimit);
  if (size < 48 || std::memcmp(record.data(), "FILE", 4) != 0) return false;
  // The fix-up below changes bytes, so it works on a copy and leaves the caller's record alone.
  std::vector<u8> copy(record.data(), record.data() + size);
  ByteWriter w(copy.data(), copy.size());
  ByteView v(copy.data(), copy.size());
  // Update-sequence check of the record's first two sectors.
  u16 usaOffset = v.U16Or(ntfsrec::kSequenceOffset), usaCount = v.U16Or(ntfsrec::kSequenceCount);
  if (usaCount < 2 || !v.Has(usaOffset, size_t(usaCount) * 2)) return false;
  u16 usn = v.U16Or(usaOffset);
  // A 1024-byte record with a count of 3 gives two sectors. The words at 510 and 1022 must equal
  // the sequence number and are then replaced by the saved words, which has to happen before the
  // attribute walk reads across them.
  size_t sectors = std::min<size_t>({2, size_t(usaCount) - 1, size / 512});
  if (sectors == 0) return false;
  for (size_t i = 0; i < sectors; ++i) {
    size_t last = i * 512 + 510;
    if (v.U16Or(last) != usn) return false;
    w.U16(last, v.U16Or(usaOffset + 2 * (i + 1)));
  }
  size_t limit = std::min(size, sectors * 512);
  size_t offset = v.U16Or(ntfsrec::kFirstAttribute);
  while (offset + 16 <= limit) {
    u32 type = v.U32Or(offset + ntfsattr::kType);
    if (type == kAttrEnd) return false;
    u32 length = v.U32Or(offset + ntfsattr::kLength);
    // A zero length would never advance; one past the record is not believed.
    if (length < 16 || length > limit - offset) return false;
    if (type == kAttrVolumeName && v.U8Or(offset + ntfsattr::kNonResident) == 0) {
      u32 valueLength = v.U32Or(offset + ntfsattr::kValueLength);
      u16 valueOffset = v.U16Or(offset + ntfsattr::kValueOffset);
      // The offset is tested first so that the subtraction cannot wrap.
      if (valueOffset > length || valueLength > length - valueOffset) return false;
      size_t units = std::min<size_t>(valueLength / 2, 32);
      std::u16string text;
      for (size_t i = 0; i < units; ++i) {
        char16_t c = char16_t(v.U16Or(offset + valueOffset + 2 * i));
        if (c == 0) break;
        text.push_back(c);
      }
      label = CKString(text);
      return true;
    }
    offset += length;
  }
  return false;
}

// 0x127 is both boot sectors, both tables and a label; 0x107 lacks the label; 0x005 is the primary
// boot sector and first table alone. A copy with both tables, 0x106, reaches the copy-only rule
// and is acceptable.
u8 QualityFromEvidence(u32 evidence) {
  switch (evidence) {
    case 0x127: return qExcellent;
    case 0x107: return qVeryGood;
    case 0x005: return qGood;
    default: break;
  }
  // A volume whose primary boot sector is gone but whose copy stands over verified FATs
  // or MFT is as likely the real one as any: the usual case of a wiped first sector.
  const bool copyOnly = (evidence & (kEvidencePrimary | kEvidenceCopy)) == kEvidenceCopy;
  if (copyOnly && (evidence & (kEvidenceFirstTable | kEvidenceSecondTable))) return qAcceptable;
  return qPoor;
}
