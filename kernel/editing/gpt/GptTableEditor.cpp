/*
 * Edits a GUID partition table by reading it, changing the entry list in memory and writing both
 * copies anew. BuildGptImage lays out headers and entry arrays as sectors without touching the
 * disk; WriteTables checks that image against the device's partitions and writes the sectors that
 * differ. Recovering, deleting and repairing all pass through these two and end in the editor's
 * Finish. ListTableSectors only reads, naming what a backup has to hold.
 */
#include "kernel/editing/gpt/GptTableEditor.h"

#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/editing/CKTableEditor.h"
#include "kernel/editing/EditStatus.h"

namespace {

constexpr u32 kSector = 512;

// Empty entries are stored as well, so an entry's position in the list is its position on disk.
std::vector<u8> ArrayBytes(const std::vector<sGptEntry> &entries) {
  std::vector<u8> bytes(entries.size() * gptrec::kEntryBytes, 0);
  for (size_t i = 0; i < entries.size(); ++i)
    entries[i].Store(ByteWriter(bytes.data() + i * gptrec::kEntryBytes, gptrec::kEntryBytes));
  return bytes;
}

// Takes the header by value and seals it last: any field changed after this would make the
// checksum wrong.
std::vector<u8> HeaderSector(sGptHeader h) {
  std::vector<u8> bytes(kSector, 0);
  h.headerCrc = h.SealedCrc();
  h.Store(ByteWriter(bytes.data(), bytes.size()));
  return bytes;
}

// Half-open ranges: two that only touch do not overlap.
bool Overlaps(u64 a, u64 an, u64 b, u64 bn) { return a < b + bn && b < a + an; }

}  // namespace

// Returns false when the arrays and headers do not fit around the usable range. The header's
// usable limits are kept, while its positions, sizes and checksums are set anew.
bool BuildGptImage(const sGptHeader &inUse, const std::vector<sGptEntry> &entries, u64 total, sGptImage &out) {
  out.sectors.clear();
  sGptHeader h = inUse;
  // The list's length becomes the table's entry count, so callers pass the whole list with its
  // empty entries.
  h.entryCount = u32(entries.size());
  h.entrySize = gptrec::kEntryBytes;
  h.headerSize = gptrec::kHeaderBytes;
  h.reserved = 0;
  const u64 arraySectors = h.ArraySectors(kSector);
  // The 3 stands for sector 0 and the two headers; with 128 entries a disk needs at least 67
  // sectors. The test also keeps copyArray from wrapping.
  if (arraySectors == 0 || total < 2 * arraySectors + 3 || h.firstUsable > h.lastUsable) return false;
  // The primary keeps its array where it stood when it was the header in use and sound.
  const u64 primaryArray = inUse.myLba == 1 && inUse.entryArrayLba >= 2 ? inUse.entryArrayLba : 2;
  // The copy's array ends right before its header. With 1000000 sectors and 128 entries it starts
  // at 999967, the header is at 999999, and lastUsable may be at most 999966.
  const u64 copyArray = total - 1 - arraySectors;
  if (primaryArray + arraySectors > h.firstUsable || copyArray <= h.lastUsable) return false;

  std::vector<u8> array = ArrayBytes(entries);
  array.resize(size_t(arraySectors) * kSector, 0);
  // The checksum covers the entries alone, not the zeros that pad the last sector.
  h.entryArrayCrc = Crc32(array.data(), entries.size() * gptrec::kEntryBytes);

  // Both headers share the array checksum because both arrays hold the same bytes; only the three
  // position fields differ.
  sGptHeader primary = h, copy = h;
  primary.myLba = 1;
  primary.alternateLba = total - 1;
  primary.entryArrayLba = primaryArray;
  copy.myLba = total - 1;
  copy.alternateLba = 1;
  copy.entryArrayLba = copyArray;
  auto addArray = [&](u64 first, eSectorKind kind) {
    for (u64 k = 0; k < arraySectors; ++k)
      out.sectors.push_back({first + k, std::vector<u8>(array.begin() + k * kSector, array.begin() + (k + 1) * kSector),
                             kind});
  };
  // The copy first: a write that fails part-way leaves the primary as it was.
  addArray(copyArray, eSectorKind::gptEntriesCopy);
  out.sectors.push_back({total - 1, HeaderSector(copy), eSectorKind::gptHeaderCopy});
  addArray(primaryArray, eSectorKind::gptEntries);
  out.sectors.push_back({1, HeaderSector(primary), eSectorKind::gptHeader});
  return true;
}

CKGptTableEditor::CKGptTableEditor(CKTableEditor &edit) : edit_(edit), device_(edit.Device()) {}

u8 CKGptTableEditor::Read(sGptRead &gpt) {
  // Reading during an edit asks nothing: disagreeing copies are for the repair command.
  if (!ReadGpt(device_, device_.GptHeaderSector(), gpt, true)) return kEditReadFailed;
  if (gpt.disagreed) return kEditNotSupported;
  return kEditDone;
}

// The image is checked as a whole before the first write, so kEditOverlaps means that nothing was
// changed.
u8 CKGptTableEditor::WriteTables(const sGptHeader &header, const std::vector<sGptEntry> &entries) {
  sGptImage image;
  if (!BuildGptImage(header, entries, device_.TotalSectors(), image)) return kEditOverlaps;
  for (const sGptImage::Sector &s : image.sectors) {
    for (u32 i = 0; i < device_.RecordCount(); ++i) {
      const CKPartition *r = device_.Record(i);
      // Found partitions count here too, so a table is not written over a volume that only a scan
      // knows.
      if (r->FileSystem() != fsUnallocated && Overlaps(s.sector, 1, r->StartSector(), r->SectorCount()))
        return kEditOverlaps;
    }
  }
  for (const sGptImage::Sector &s : image.sectors) {
    const tSector bytes = ToSector(ByteView(s.bytes.data(), s.bytes.size()));
    tSector present{};
    // Only what changes is written (a sound copy that stays as it is is left alone).
    if (edit_.ReadTable(s.sector, present) == kEditDone && present == bytes) continue;
    if (edit_.WriteTable(s.sector, bytes, s.kind) != kEditDone) return kEditWriteFailed;
  }
  return kEditDone;
}

// The type byte and the alignment flag are ignored. The file system only serves to refuse extended
// and unallocated; the entry is basic data in any case.
u8 CKGptTableEditor::RecoverPartition(u64 s, u64 n, u8 f, u8, bool, bool clearFirst, u8 letter) {
  u8 status = edit_.CommonPreconditions();
  if (status != kEditDone) return status;
  const u64 total = device_.TotalSectors();
  // The order of the tests keeps total - s from wrapping and s + n within the disk.
  if (n == 0 || s >= total || n > total - s) return kEditOutOfDisk;
  // A GUID table has no containers: an extended partition would be a data entry.
  if (f == fsExtended) return kEditNotSupported;
  if (f == fsUnallocated) return kEditNotAligned;
  // The whole range must lie in one unallocated record.
  const CKPartition *gap = RecordHolding(device_, s, n, false);
  if (!gap || gap->FileSystem() != fsUnallocated) return kEditOverlaps;

  sGptRead gpt;
  status = Read(gpt);
  if (status != kEditDone) return status;
  const sGptHeader &h = gpt.Header();
  // Both limits are inclusive: 2048 sectors from 2048 end at 4095.
  if (s < h.firstUsable || s + n - 1 > h.lastUsable) return kEditOverlaps;
  std::vector<sGptEntry> entries = gpt.Entries();
  sGptEntry *slot = nullptr;
  // The first empty entry is reused instead of appending one, so the entry count stays the same.
  // slot points into the vector, which must not grow before the write.
  for (sGptEntry &e : entries) {
    if (e.IsEmpty()) {
      slot = &e;
      break;
    }
  }
  if (!slot) return kEditNoEntry;
  *slot = sGptEntry();
  slot->type = GuidFromText(GptKnownType(kGptBasicData).guid);
  slot->unique = RandomGuid();
  slot->firstLba = s;
  slot->lastLba = s + n - 1;
  slot->SetName(GptKnownType(kGptBasicData).name);
  status = WriteTables(h, entries);
  if (status != kEditDone) return status;
  u8 result = kEditDone;
  // The table is already written at this point, so a failure here is passed to Finish and does not
  // undo the new entry.
  if (clearFirst) {
    const tSector zero{};
    if (edit_.WriteTable(s, zero, eSectorKind::clearedFirstSector) != kEditDone) result = kEditWriteFailed;
  }
  return edit_.Finish(result, s, letter);
}

// The partition must be known twice, as a device record and as a table entry with the same start.
u8 CKGptTableEditor::DeletePartition(u64 start) {
  u8 status = edit_.CommonPreconditions();
  if (status != kEditDone) return status;
  const CKPartition *record = TableRecordAt(device_, start);
  if (!record || record->FileSystem() == fsUnallocated) return kEditNoEntry;
  sGptRead gpt;
  status = Read(gpt);
  if (status != kEditDone) return status;
  std::vector<sGptEntry> entries = gpt.Entries();
  sGptEntry *entry = nullptr;
  for (sGptEntry &e : entries) {
    if (!e.IsEmpty() && e.firstLba == start) {
      entry = &e;
      break;
    }
  }
  if (!entry) return kEditNoEntry;
  *entry = sGptEntry();
  status = WriteTables(gpt.Header(), entries);
  if (status != kEditDone) return status;
  u8 result = kEditDone;
  // The letter is released only after the table is written, and never in a dry run. If that fails,
  // the partition is still deleted and only the status tells of it.
  if (!edit_.DryRun() && record->OwnLetter() < 26 && device_.ReleaseLetter(record->OwnLetter()) != 0)
    result = kEditLetterFailed;
  return edit_.Finish(result, start, kNoLetter);
}

u8 CKGptTableEditor::Repair(bool fromCopy) {
  if (!device_.HasMedia()) return kEditNoMedium;
  if (device_.BytesPerSector() != kSector || device_.GptHeaderSector() == kNotSet) return kEditNotSupported;
  sGptRead gpt;
  if (!ReadGpt(device_, device_.GptHeaderSector(), gpt, true)) return kEditReadFailed;
  // fromCopy matters only when the two copies disagree; otherwise the choice made by the read
  // stands.
  if (gpt.disagreed) gpt.primaryInUse = !fromCopy;
  const bool bothSound = gpt.primary.Usable() && gpt.copy.Usable() && !gpt.disagreed;
  if (bothSound) {
    // Sound and agreeing, but perhaps not where the standard puts the copy.
    sGptImage image;
    if (!BuildGptImage(gpt.Header(), gpt.Entries(), device_.TotalSectors(), image)) return kEditOverlaps;
    bool same = true;
    for (const sGptImage::Sector &s : image.sectors) {
      tSector present{};
      // A sector that cannot be read counts as different, so it leads to a rewrite.
      same = same && edit_.ReadTable(s.sector, present) == kEditDone &&
             present == ToSector(ByteView(s.bytes.data(), s.bytes.size()));
    }
    // In a repair this status means that there is nothing to do.
    if (same) return kEditNoEntry;
  }
  // Without a usable source there is nothing to rebuild the other copy from.
  if (!gpt.InUse().Usable()) return kEditReadFailed;
  const u8 status = WriteTables(gpt.Header(), gpt.Entries());
  if (status != kEditDone) return status;
  return edit_.Finish(kEditDone, 0, kNoLetter);
}

// The GUID side offers none of these four operations.
u8 CKGptTableEditor::SetActive(u64) { return kEditNotSupported; }
u8 CKGptTableEditor::SetPartitionType(u64, u8, u8) { return kEditNotSupported; }
u8 CKGptTableEditor::DeleteExtended(bool) { return kEditNotSupported; }
u8 CKGptTableEditor::ResizeExtended(u64, u64, bool) { return kEditNotSupported; }

// Unlike Read, this accepts copies that disagree, so a backup can be taken before a repair.
bool CKGptTableEditor::ListTableSectors(std::vector<u64> &sectors, std::string &why) {
  sGptRead gpt;
  if (!ReadGpt(device_, device_.GptHeaderSector(), gpt, true)) {
    why = "the GUID partition table cannot be read";
    return false;
  }
  const u64 total = device_.TotalSectors();
  const u64 arraySectors = gpt.Header().ArraySectors(kSector);
  // Both copies as they stand and where a rewrite puts them, so a restore undoes any
  // table write.
  const size_t before = sectors.size();
  // Adds a run of sectors, cut off at the end of the disk. Only sectors added by this call are
  // checked for repeats, not those the caller had listed.
  auto add = [&](u64 first, u64 count) {
    for (u64 k = 0; k < count && first + k < total; ++k) {
      bool listed = false;
      for (size_t i = before; i < sectors.size() && !listed; ++i) listed = sectors[i] == first + k;
      if (!listed) sectors.push_back(first + k);
    }
  };
  add(1, 1);
  // A copy with an error still names its array when its header alone passes the check.
  for (const sGptCopyState *c : {&gpt.primary, &gpt.copy})
    if (c->error == 0 || CheckGptHeader(c->header) == 0) add(c->header.entryArrayLba, c->header.ArraySectors(kSector));
  // With 128 entries on 1000000 sectors, these calls add 2 to 33, 999967 to 999998, and 999999.
  add(2, arraySectors);
  add(total - 1 - arraySectors, arraySectors);
  add(total - 1, 1);
  // The metadata partition of a dynamic disk is saved whole, the counterpart of the database at
  // sector 6 of an MBR disk. Only the first fitting entry is taken.
  for (const sGptEntry &e : gpt.Entries()) {
    if (!e.IsEmpty() && GptTypeIndex(e) == kGptLdmMetadata && e.lastLba >= e.firstLba && e.lastLba < total) {
      add(e.firstLba, e.lastLba - e.firstLba + 1);
      break;
    }
  }
  return true;
}
