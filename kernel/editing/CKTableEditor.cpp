#include "kernel/editing/CKTableEditor.h"

#include <algorithm>
#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKDeviceList.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/boot/MbrBootProgram.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/editing/MbrEdit.h"

namespace {

bool HoldsFileSystem(const CKPartition *r) { return r->FileSystem() != fsUnallocated; }

bool IsExtendedType(u8 type) { return FileSystemFromType(type) == fsExtended; }

bool TypeCanBoot(u8 type) {
  const u8 fs = FileSystemFromType(type);
  return fs > fsExtended && fs != fsDynamic;
}

ByteView View(const tSector &s) { return ByteView(s.data(), s.size()); }

// A fresh signature must not repeat one that a disk of the machine already carries.
bool SignatureOnAnotherDisk(u32 signature) {
  const CKDeviceList *list = CKDeviceList::Kernel();
  if (!list) return false;
  for (u32 i = 0; i < list->Count(); ++i) {
    const CKDevice *d = list->Get(i);
    if ((d->Type() == dtHardDisk || d->Type() == dtRemovableDisk) && d->MbrRead() && d->DiskSignature() == signature)
      return true;
  }
  return false;
}

}  // namespace

bool TableEditable(CKDevice &device) {
  if (device.IsEditable()) return true;
  if (device.Type() != dtHardDisk || device.MbrRead() || !device.IsPartitioned()) return false;
  tSector mbr{};
  return device.ReadSectors(0, 1, mbr.data()) == 0 && !HasBootSignature(View(mbr));
}

const CKPartition *RecordHolding(const CKDevice &device, u64 s, u64 n, bool widenEmptyDisk) {
  if (widenEmptyDisk && device.RecordCount() == 1) {
    const CKPartition *only = device.Record(0);
    if (only->FileSystem() == fsUnallocated && only->IsPrimary() && only->StartSector() == device.SectorsPerTrack() &&
        only->StartSector() > s && s > 0 && s + n <= only->EndSector())
      return only;
  }
  for (u32 i = 0; i < device.RecordCount(); ++i) {
    const CKPartition *r = device.Record(i);
    if (r->IsExtended() || r->IsFound()) continue;
    if (r->StartSector() <= s && s + n <= r->EndSector()) return r;
  }
  return nullptr;
}

CKTableEditor::CKTableEditor(CKDevice &device) : device_(device) {}

CKTableEditor::~CKTableEditor() {
  if (locked_) device_.EndTableWrite();
}

sDiskGeometry CKTableEditor::Geometry() const {
  return {device_.Heads() ? device_.Heads() : 1, device_.SectorsPerTrack() ? device_.SectorsPerTrack() : 1};
}

sBackupTarget CKTableEditor::BackupTarget() const {
  sBackupTarget t;
  t.identity = device_.IdentityText(0).ToAnsi();
  t.bytesPerSector = device_.BytesPerSector();
  t.sectorsPerTrack = device_.SectorsPerTrack();
  t.totalSectors = device_.TotalSectors();
  return t;
}

// ---- sector access -------------------------------------------------------------

u8 CKTableEditor::ReadTable(u64 sector, tSector &out) {
  // A sector this run has already (or would have) written reads as written.
  for (auto it = writes_.rbegin(); it != writes_.rend(); ++it) {
    if (it->sector == sector) {
      out = it->bytes;
      return kEditDone;
    }
  }
  if (device_.BytesPerSector() != kSectorBytes) return kEditNotSupported;
  return device_.ReadSectors(sector, 1, out.data()) == 0 ? kEditDone : kEditReadFailed;
}

bool CKTableEditor::BeginWrites() {
  if (locked_ || dryRun_) return true;
  if (device_.BeginTableWrite() != 0) return false;
  locked_ = true;
  return true;
}

u8 CKTableEditor::WriteTable(u64 sector, const tSector &bytes, const char *what) {
  const bool isMbr = std::strcmp(what, "master boot record") == 0;
  // Sector 0 is the master boot record and nothing else; no other record may land there.
  if ((sector == 0) != isMbr) return kEditWriteFailed;
  if (sector >= device_.TotalSectors()) return kEditWriteFailed;
  sPlannedWrite w;
  w.sector = sector;
  w.bytes = bytes;
  w.what = what;
  if (ReadTable(sector, w.before) != kEditDone) w.before.fill(0);
  if (dryRun_) {
    writes_.push_back(w);
    return kEditDone;
  }
  if (!BeginWrites()) return kEditWriteFailed;
  if (device_.WriteSectors(sector, 1, bytes.data()) != 0) return kEditWriteFailed;
  tSector back{};
  if (device_.ReadSectors(sector, 1, back.data()) != 0 || back != bytes) return kEditWriteFailed;
  writes_.push_back(w);
  return kEditDone;
}

u8 CKTableEditor::WriteChain(const std::vector<sChainSector> &chain) {
  // Tail first: a record is written before anything links to it, so a failure part-way
  // leaves the old chain standing rather than a link into unwritten space.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    tSector present{};
    if (!it->placed && ReadTable(it->sector, present) == kEditDone && present == it->bytes) continue;
    if (WriteTable(it->sector, it->bytes, "extended boot record") != kEditDone) return kEditWriteFailed;
  }
  return kEditDone;
}

// ---- common steps --------------------------------------------------------------

u8 CKTableEditor::CommonPreconditions() {
  if (!device_.HasMedia()) return kEditNoMedium;
  const u8 type = device_.Type();
  if (device_.BytesPerSector() != kSectorBytes || !device_.IsPartitioned() || !TableEditable(device_) ||
      (type != dtHardDisk && type != dtRemovableDisk))
    return kEditNotSupported;
  // GUID-partitioned disks are edited by their own table code; checked before the
  // signature step so that a refused edit writes nothing.
  if (IsGuidDisk()) return kEditNotSupported;
  if (device_.DiskSignature() == 0) {
    tSector mbr{};
    if (ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
    if (DiskSignature(View(mbr)) == 0) {
      const bool blank = !HasBootSignature(View(mbr));
      const u8 status = FixMbr(blank, blank, true, ~u32(0));
      if (status != kEditDone) return status;
    }
  }
  return kEditDone;
}

bool CKTableEditor::IsGuidDisk() {
  if (device_.GptHeaderSector() != kNotSet) return true;
  // Also when the GUID table was not read: its protective entry must never be edited
  // as if it were a partition.
  tSector mbr{};
  if (ReadTable(0, mbr) != kEditDone) return false;
  for (size_t i = 0; i < kEntryCount; ++i)
    if (ReadEntry(View(mbr), i).type == 0xEE) return true;
  return false;
}

static std::vector<sPartitionSpan> RereadLayout(CKDevice &device, const tSector &mbr) {
  std::vector<sPartitionSpan> layout;
  ByteView v(mbr.data(), mbr.size());
  for (size_t i = 0; i < kEntryCount; ++i) {
    sTableEntry e = ReadEntry(v, i);
    if (e.type != 0) layout.push_back({u32(i + 1), e.start, e.count});
  }
  u32 number = 5;
  for (u32 i = 0; i < device.RecordCount(); ++i) {
    CKPartition *r = device.Record(i);
    if (!r->IsPrimary() && !r->IsFound() && HoldsFileSystem(r))
      layout.push_back({number++, r->StartSector(), r->SectorCount()});
  }
  return layout;
}

u8 CKTableEditor::Finish(u8 status, u64 letterStart, u8 letter) {
  if (dryRun_) return status;
  device_.Refresh();
  tSector mbr{};
  if (device_.ReadSectors(0, 1, mbr.data()) != 0) mbr.fill(0);
  if (device_.Reread(RereadLayout(device_, mbr)) != 0)
    status = kEditNotReread;
  if (letter < 26) {
    if (device_.AssignLetter(letterStart * device_.BytesPerSector(), letter) != 0) {
      CKNotifier::Get().Message(mkNotAvailable, CKString::FromAscii(kLettersNotAvailable));
      status = kEditLetterFailed;
    } else {
      device_.RememberLetter(letter, letterStart);
    }
  }
  return status;
}

CKPartition *CKTableEditor::ExtendedRecord() const {
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    CKPartition *r = device_.Record(i);
    if (r->IsExtended() && r->IsPrimary() && !r->IsFound()) return r;
  }
  return nullptr;
}

std::vector<sLogicalEntry> CKTableEditor::LogicalEntries(const CKPartition *except) const {
  std::vector<sLogicalEntry> list;
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    const CKPartition *r = device_.Record(i);
    if (r == except || r->IsPrimary() || r->IsFound() || !HoldsFileSystem(r)) continue;
    sLogicalEntry e;
    e.start = r->StartSector();
    e.count = r->SectorCount();
    e.type = r->TypeByte();
    e.status = r->IsActive() ? 0x80 : 0;
    e.tableSector = r->TableSector();
    list.push_back(e);
  }
  return list;
}

std::vector<sSectorRange> CKTableEditor::OccupiedOutsideChain(u64 newStart, u64 newSectors) const {
  std::vector<sSectorRange> ranges;
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    const CKPartition *r = device_.Record(i);
    if (!HoldsFileSystem(r) || r->IsExtended() || (!r->IsPrimary() && !r->IsFound())) continue;
    // A found partition that is the one being entered does not block its own record.
    const bool overlapsNew = r->StartSector() < newStart + newSectors && newStart < r->EndSector();
    if (r->IsFound() && overlapsNew) continue;
    ranges.push_back({r->StartSector(), r->SectorCount()});
  }
  return ranges;
}

u8 CKTableEditor::RebuildChain(u64 extendedStart, u64 extendedSectors, std::vector<sLogicalEntry> logicals) {
  sChainInput in;
  in.extendedStart = extendedStart;
  in.extendedCount = extendedSectors;
  in.geometry = Geometry();
  in.logicals = std::move(logicals);
  u64 lo = kNotSet, hi = 0;
  for (const sLogicalEntry &e : in.logicals) {
    lo = std::min(lo, e.start);
    hi = std::max(hi, e.start + e.count);
  }
  in.occupied = OccupiedOutsideChain(lo == kNotSet ? 0 : lo, lo == kNotSet ? 0 : hi - lo);
  std::vector<sChainSector> chain;
  const u8 status = PlanChain(in, chain);
  if (status != kEditDone) return status;
  return WriteChain(chain);
}

u32 CKTableEditor::NewSignature() {
  if (presetSignature_ != 0 && presetSignature_ != device_.DiskSignature() && !SignatureOnAnotherDisk(presetSignature_))
    return drawnSignature_ = presetSignature_;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    u32 v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | RandomByte();
    if (v == 0 || v == device_.DiskSignature()) continue;
    if (SignatureOnAnotherDisk(v)) continue;
    return drawnSignature_ = v;
  }
  return 0x54574C31;  // practically unreachable: 1000 draws all taken
}

// ---- operations ----------------------------------------------------------------

u8 CKTableEditor::RecoverPartition(u64 s, u64 n, u8 f, u8 t, bool skipAlignment, bool clearFirst, u8 letter) {
  u8 status = CommonPreconditions();
  if (status != kEditDone) return status;
  const u64 total = device_.TotalSectors();
  if (n == 0 || s >= total || n > total - s) return kEditOutOfDisk;
  if (s > kMaxTableField || n > kMaxTableField || s + n - 1 > kMaxTableField) return kEditOutOfDisk;
  if (!skipAlignment) {
    const u64 spt = Geometry().sectorsPerTrack, cylinder = spt * Geometry().heads;
    if (s % spt != 0 || (s + n) % cylinder != 0) return kEditNotAligned;
  }
  if (f == fsUnallocated) return kEditNotAligned;
  if (s == 0) return kEditOverlaps;

  CKPartition *extended = ExtendedRecord();
  const CKPartition *gap = RecordHolding(device_, s, n, widenEmptyDisk_);
  if (!gap || HoldsFileSystem(gap)) return kEditOverlaps;

  if (gap->IsPrimary()) {
    if (f == fsExtended && extended) return kEditExtendedExists;
    tSector mbr{};
    if (ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
    const u8 type = t ? t : TypeFromFileSystem(f, true);
    if (type == 0) return kEditNotAligned;
    status = InsertPrimaryEntry(mbr, 0, type, s, n, Geometry());
    if (status != kEditDone) return status;
    if (f == fsExtended) {
      // The new container starts with an empty extended boot record; check it first.
      status = RebuildChain(s, n, {});
      if (status != kEditDone) return status;
    }
    if (WriteTable(0, mbr, "master boot record") != kEditDone) return kEditWriteFailed;
  } else {
    if (f == fsExtended) return kEditExtendedExists;
    if (!extended) return kEditBadExtended;
    const u8 type = t ? t : TypeFromFileSystem(f, false);
    if (type == 0) return kEditNotAligned;
    std::vector<sLogicalEntry> list = LogicalEntries(nullptr);
    list.push_back({s, n, type, 0, kNotSet});
    status = RebuildChain(extended->StartSector(), extended->SectorCount(), list);
    if (status != kEditDone) return status;
  }
  u8 result = kEditDone;
  if (clearFirst && f != fsExtended) {
    tSector zero{};
    if (WriteTable(s, zero, "first sector cleared") != kEditDone) result = kEditWriteFailed;
  }
  return Finish(result, s, letter);
}

u8 CKTableEditor::RecoverFound(const CKPartition &found, u8 letter) {
  if (!device_.HasMedia()) return kEditNoMedium;
  if (&found.Device() != &device_) return kEditNotSupported;
  const u64 s = found.StartSector(), n = found.SectorCount();
  if (n == 0 || s >= device_.TotalSectors() || n > device_.TotalSectors() - s) return kEditOutOfDisk;
  u8 fs = found.FileSystem();
  if (fs == fsUnallocated || fs == fsExtended) return kEditNotAligned;
  widenEmptyDisk_ = true;
  const u8 status = RecoverPartition(s, n, fs, 0, true, false, letter);
  widenEmptyDisk_ = false;
  return status;
}

u8 CKTableEditor::SetActive(u64 start) {
  u8 status = CommonPreconditions();
  if (status != kEditDone) return status;
  tSector mbr{};
  if (ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
  status = MarkActiveEntry(mbr, start, TypeCanBoot);
  if (status != kEditDone) return status;
  if (WriteTable(0, mbr, "master boot record") != kEditDone) return kEditWriteFailed;
  return Finish(kEditDone, start, kNoLetter);
}

u8 CKTableEditor::SetPartitionType(u64 start, u8 fs, u8 t) {
  if (!device_.HasMedia()) return kEditNoMedium;
  if (device_.BytesPerSector() != kSectorBytes || IsGuidDisk()) return kEditNotSupported;
  const CKPartition *record = nullptr;
  for (u32 i = 0; i < device_.RecordCount() && !record; ++i) {
    const CKPartition *r = device_.Record(i);
    if (!r->IsFound() && HoldsFileSystem(r) && r->StartSector() == start) record = r;
  }
  if (!record) return kEditNoEntry;
  const u8 type = t ? t : TypeFromFileSystem(fs, record->IsPrimary());
  if (type == 0) return kEditNotAligned;
  // A logical entry must never become a link, nor a data entry the extended partition.
  if (IsExtendedType(type) != record->IsExtended()) return kEditNotAligned;
  tSector table{};
  if (ReadTable(record->TableSector(), table) != kEditDone) return kEditReadFailed;
  for (size_t i = 0; i < kEntryCount; ++i) {
    const sTableEntry e = ReadEntry(View(table), i);
    if (e.type == 0 || record->TableSector() + e.start != start) continue;
    if (!record->IsPrimary() && IsExtendedType(e.type)) continue;
    table[kEntryTableOffset + i * kEntryBytes + 4] = type;
    const char *what = record->IsPrimary() ? "master boot record" : "extended boot record";
    if (WriteTable(record->TableSector(), table, what) != kEditDone) return kEditWriteFailed;
    return Finish(kEditDone, start, kNoLetter);
  }
  return kEditNoEntry;
}

u8 CKTableEditor::DeletePartition(u64 start) {
  u8 status = CommonPreconditions();
  if (status != kEditDone) return status;
  const CKPartition *record = nullptr;
  for (u32 i = 0; i < device_.RecordCount() && !record; ++i) {
    const CKPartition *r = device_.Record(i);
    if (!r->IsFound() && r->StartSector() == start) record = r;
  }
  if (!record || !HoldsFileSystem(record)) return kEditNoEntry;
  if (record->IsExtended()) return DeleteExtended(false);
  u8 result = kEditDone;
  if (record->IsPrimary()) {
    tSector mbr{};
    if (ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
    status = RemovePrimaryEntry(mbr, start);
    if (status != kEditDone) return status;
    if (WriteTable(0, mbr, "master boot record") != kEditDone) return kEditWriteFailed;
  } else {
    const CKPartition *extended = ExtendedRecord();
    if (!extended) return kEditBadExtended;
    status = RebuildChain(extended->StartSector(), extended->SectorCount(), LogicalEntries(record));
    if (status != kEditDone) return status;
  }
  if (!dryRun_ && record->OwnLetter() < 26 && device_.ReleaseLetter(record->OwnLetter()) != 0)
    result = kEditLetterFailed;
  return Finish(result, start, kNoLetter);
}

u8 CKTableEditor::DeleteExtended(bool force) {
  u8 status = CommonPreconditions();
  if (status != kEditDone) return status;
  tSector mbr{};
  if (ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
  status = RemoveFirstEntryOfType(mbr, IsExtendedType);
  if (status != kEditDone) return status;
  if (!force && !LogicalEntries(nullptr).empty()) return kEditOverlaps;
  if (WriteTable(0, mbr, "master boot record") != kEditDone) return kEditWriteFailed;
  return Finish(kEditDone, 0, kNoLetter);
}

u8 CKTableEditor::ResizeExtended(u64 s, u64 n, bool skipAlignment) {
  u8 status = CommonPreconditions();
  if (status != kEditDone) return status;
  const u64 total = device_.TotalSectors();
  if (n == 0 || s == 0 || s >= total || n > total - s) return kEditOutOfDisk;
  if (s > kMaxTableField || n > kMaxTableField || s + n - 1 > kMaxTableField) return kEditOutOfDisk;
  if (!skipAlignment) {
    const u64 spt = Geometry().sectorsPerTrack, cylinder = spt * Geometry().heads;
    if (s % spt != 0 || (s + n) % cylinder != 0) return kEditNotAligned;
  }
  const CKPartition *extended = ExtendedRecord();
  if (!extended || extended->StartSector() == 0) return kEditNoEntry;
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    const CKPartition *r = device_.Record(i);
    if (r->IsFound() || !HoldsFileSystem(r) || r->IsExtended()) continue;
    const bool inside = r->StartSector() > s && r->EndSector() <= s + n;
    const bool outside = r->EndSector() <= s || r->StartSector() >= s + n;
    if (r->IsPrimary() ? !outside : !inside) return kEditBadExtended;
  }
  tSector mbr{};
  if (ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
  status = ReplacePrimaryRange(mbr, extended->StartSector(), 0x0F, s, n, Geometry());
  if (status != kEditDone) return status;
  // The chain is checked before the table changes: the new head must be placeable.
  std::vector<sLogicalEntry> list = LogicalEntries(nullptr);
  if (s != extended->StartSector()) {
    for (sLogicalEntry &e : list)
      if (e.tableSector == extended->StartSector()) e.tableSector = kNotSet;
  }
  status = RebuildChain(s, n, list);
  if (status != kEditDone) return status;
  if (WriteTable(0, mbr, "master boot record") != kEditDone) return kEditWriteFailed;
  return Finish(kEditDone, s, kNoLetter);
}

u8 CKTableEditor::FixMbr(bool replaceBootCode, bool clearTable, bool newSignature, u32 signature) {
  if (!device_.HasMedia()) return kEditNoMedium;
  const u8 type = device_.Type();
  if (device_.BytesPerSector() != kSectorBytes || (!clearTable && !device_.IsPartitioned()) ||
      (type != dtHardDisk && type != dtRemovableDisk))
    return kEditNotSupported;
  // The protective record of a GUID disk is the GUID table code's to change.
  if (clearTable && IsGuidDisk()) return kEditNotSupported;
  tSector mbr{};
  if (ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
  if (replaceBootCode && !InstallMbrBootProgram(std::span<u8>(mbr.data(), mbr.size()))) return kEditNotSupported;
  sMbrRepair repair;
  if (newSignature) repair.signature = signature == ~u32(0) ? NewSignature() : signature;
  repair.clearTable = clearTable;
  ApplyMbrRepair(mbr, repair);
  if (WriteTable(0, mbr, "master boot record") != kEditDone) return kEditWriteFailed;
  u8 result = kEditDone;
  if (clearTable && !dryRun_) {
    for (u32 i = 0; i < device_.RecordCount(); ++i) {
      CKPartition *r = device_.Record(i);
      if (r->OwnLetter() < 26 && device_.ReleaseLetter(r->OwnLetter()) != 0) result = kEditLetterFailed;
    }
  }
  return Finish(result, 0, kNoLetter);
}

u8 CKTableEditor::UpdateSystem() {
  if (!device_.HasMedia()) return kEditNoMedium;
  const u8 type = device_.Type();
  if (device_.BytesPerSector() != kSectorBytes || (type != dtHardDisk && type != dtRemovableDisk))
    return kEditNotSupported;
  return Finish(kEditDone, 0, kNoLetter);
}

// ---- backup and restore --------------------------------------------------------

bool CKTableEditor::ListBackupSectors(std::vector<u64> &sectors, std::string &why) {
  sectors.clear();
  const u8 type = device_.Type();
  if (!device_.HasMedia() || device_.BytesPerSector() != kSectorBytes ||
      (type != dtHardDisk && type != dtRemovableDisk)) {
    why = "the device has no medium, another sector size than 512 bytes, or is no hard or removable disk";
    return false;
  }
  if (device_.GptHeaderSector() != kNotSet) {
    why = "GUID partition tables cannot be backed up yet";
    return false;
  }
  sectors.push_back(0);
  if (device_.IsDynamic()) sectors.push_back(6);
  for (u32 i = 0; i < device_.RecordCount(); ++i) {
    const CKPartition *r = device_.Record(i);
    if (r->IsFound() || !HoldsFileSystem(r)) continue;
    if (r->TableSector() != 0) sectors.push_back(r->TableSector());
    if (r->StartSector() != 0) sectors.push_back(r->StartSector());
    if (r->FileSystem() == fsFAT32) sectors.push_back(r->StartSector() + 6);
    if (r->FileSystem() == fsNTFS && r->SectorCount() > 0) sectors.push_back(r->StartSector() + r->SectorCount() - 1);
  }
  if (device_.IsDynamic()) {
    tSector header{};
    if (ReadTable(6, header) != kEditDone) {
      why = "the dynamic-disk header (sector 6) cannot be read";
      return false;
    }
    u64 start = 0, count = 0;
    for (int i = 0; i < 8; ++i) {
      start = (start << 8) | header[299 + i];
      count = (count << 8) | header[307 + i];
    }
    const u64 total = device_.TotalSectors();
    // The database is about a megabyte; anything far larger is a damaged header.
    if (start >= total || count > total - start || count > (kBackupMaxFileBytes / kBackupRecordBytes) - 64) {
      why = "the dynamic-disk header names a database outside the disk";
      return false;
    }
    for (u64 k = 0; k < count; ++k) sectors.push_back(start + k);
  }
  for (u64 s : sectors) {
    if (s >= device_.TotalSectors()) {
      why = "a partition record lies beyond the end of the disk";
      return false;
    }
  }
  return true;
}

bool CKTableEditor::BackupPartitionInfo(const std::string &path, std::string &why) {
  std::vector<u64> sectors;
  if (!ListBackupSectors(sectors, why)) return false;
  sBackupFile file;
  file.header = BackupHeaderFor(BackupTarget(), sDateTime::Now());
  for (u64 s : sectors) {
    sBackupRecord r;
    r.sector = s;
    if (device_.ReadSectors(s, 1, r.bytes.data()) != 0) {
      why = "sector " + std::to_string(s) + " cannot be read";
      return false;
    }
    file.records.push_back(r);
  }
  const u16 error = WriteFileReplacing(path, EncodeBackup(file));
  if (error != 0) {
    why = "the backup file cannot be written: " + ErrorText(error).ToUtf8();
    return false;
  }
  return true;
}

bool CKTableEditor::LoadBackup(const std::string &path, sBackupFile &file, bool &identityMatches, std::string &why) {
  identityMatches = false;
  const u8 type = device_.Type();
  if (!device_.HasMedia() || (type != dtHardDisk && type != dtRemovableDisk)) {
    why = "the device has no medium or is no hard or removable disk";
    return false;
  }
  std::vector<u8> bytes;
  const u16 error = ReadWholeFile(path, kBackupMaxFileBytes, bytes);
  if (error != 0) {
    why = "the backup file cannot be read: " + ErrorText(error).ToUtf8();
    return false;
  }
  eBackupProblem problem = ParseBackup(ByteView(bytes.data(), bytes.size()), file);
  if (problem == eBackupProblem::kNone) problem = CheckBackupRecords(file);
  if (problem == eBackupProblem::kNone) problem = CheckBackupFits(file, BackupTarget());
  if (problem != eBackupProblem::kNone) {
    why = BackupProblemText(problem);
    return false;
  }
  identityMatches = BackupIdentityMatches(file, BackupTarget());
  return true;
}

bool CKTableEditor::RestoreBackup(const sBackupFile &file, std::string &why) {
  if (CheckBackupFits(file, BackupTarget()) != eBackupProblem::kNone) {
    why = "the backup does not fit this disk";
    return false;
  }
  bool ok = true;
  for (const sBackupRecord &r : file.records) {
    if (dryRun_) {
      sPlannedWrite w;
      w.sector = r.sector;
      w.bytes = r.bytes;
      w.what = r.sector == 0 ? "master boot record" : "saved sector";
      if (ReadTable(r.sector, w.before) != kEditDone) w.before.fill(0);
      writes_.push_back(w);
      continue;
    }
    if (!BeginWrites() || device_.WriteSectors(r.sector, 1, r.bytes.data()) != 0) {
      why = "sector " + std::to_string(r.sector) + " cannot be written";
      ok = false;
      break;
    }
    tSector back{};
    if (device_.ReadSectors(r.sector, 1, back.data()) != 0 || back != r.bytes) {
      why = "sector " + std::to_string(r.sector) + " does not read back as written";
      ok = false;
      break;
    }
  }
  if (dryRun_) return ok;
  const u8 status = Finish(kEditDone, 0, kNoLetter);
  restoreStatus_ = ok ? status : u8(kEditWriteFailed);
  if (ok && status != kEditDone) {
    why = EditStatusMeaning(status);
    ok = false;
  }
  return ok;
}

bool CKTableEditor::RestorePartitionInfo(const std::string &path, std::string &why) {
  sBackupFile file;
  bool sameDisk = false;
  if (!LoadBackup(path, file, sameDisk, why)) return false;
  if (!sameDisk) {
    CKString question = CKString::FromAscii("The backup file was made on another disk (\"");
    question.Append(CKString::FromAnsi(file.header.identity));
    question.Append(u"\"); this disk is \"");
    question.Append(device_.IdentityText(0));
    question.Append(u"\".\n\nDo you want to restore it onto this disk?");
    if (CKNotifier::Get().Ask(mkConfigWarning, question, kAnswerYes | kAnswerNo) != kAnswerYes) {
      why = "the backup was made on another disk";
      return false;
    }
  }
  return RestoreBackup(file, why);
}
