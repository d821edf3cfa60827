/*
 * Carries out the edits of one disk's partition table and owns the lock, the list of written
 * sectors and the signature they share. An edit usually takes the lock through HoldTable, lets the
 * MBR or GUID format editor plan its sectors, passes these to WriteTable and ends in Finish, where
 * the system re-reads the table. ReadTable looks in the list before the disk, so the later steps
 * of a dry run build on the earlier ones. The lock, once taken, is kept until the editor is
 * destroyed.
 */
#include "kernel/editing/CKTableEditor.h"

#include <algorithm>
#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKDeviceList.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/boot/MbrBootProgram.h"
#include "kernel/devices/gpt/GptLayout.h"
#include "kernel/editing/EditStatus.h"
#include "kernel/editing/mbr/MbrEdit.h"
#include "kernel/editing/gpt/GptConvert.h"
#include "kernel/editing/gpt/GptTableEditor.h"
#include "kernel/editing/mbr/MbrTableEditor.h"

namespace {

bool HoldsFileSystem(const CKPartition *r) { return r->FileSystem() != fsUnallocated; }

ByteView View(const tSector &s) { return ByteView(s.data(), s.size()); }

// Boot code starts with a jump or with the usual set-up of segments and stack; zeros or
// random bytes rarely do.
bool LooksLikeBootCode(ByteView mbr) {
  const u8 first = mbr.U8Or(0);
  bool zeros = true;
  for (size_t i = 0; i < kDiskSignatureOffset && zeros; ++i) zeros = mbr.U8Or(i) == 0;
  if (zeros) return false;
  // The first byte alone decides: a sector opening with 0x33 passes whatever follows, and one
  // opening with 0x00 fails even if code comes later.
  for (u8 opening : {0xEB, 0xE9, 0xEA, 0xFA, 0x33, 0x31, 0xFC, 0x8C, 0xB8})
    if (first == opening) return true;
  return false;
}

// A fresh signature must not repeat one that a disk of the machine already carries.
bool SignatureOnAnotherDisk(u32 signature) {
  const CKDeviceList *list = CKDeviceList::Kernel();
  if (!list) return false;
  for (u32 i = 0; i < list->Count(); ++i) {
    const CKDevice *d = list->Get(i);
    // A disk whose master boot record was not read has no signature to compare, so it is passed
    // over. Without a device list the answer is false, as if no disk carried it.
    if ((d->Type() == dtHardDisk || d->Type() == dtRemovableDisk) && d->MbrRead() && d->DiskSignature() == signature)
      return true;
  }
  return false;
}

}  // namespace

// The second way in is for a hard disk whose record was not read as an MBR. Its sector 0 is read
// again here, so a disk that fails to read stays uneditable and only one that reads without the
// boot signature passes.
bool TableEditable(CKDevice &device) {
  if (device.IsEditable()) return true;
  if (device.Type() != dtHardDisk || device.MbrRead() || !device.IsPartitioned()) return false;
  tSector mbr{};
  return device.ReadSectors(0, 1, mbr.data()) == 0 && !HasBootSignature(View(mbr));
}

const CKPartition *RecordHolding(const CKDevice &device, u64 s, u64 n, bool widenEmptyDisk) {
  // With 63 sectors per track the gap of an empty disk starts at 63, and a drive found at sector
  // 32 would match no record. It is accepted here as long as it ends inside the gap and does not
  // start at sector 0.
  if (widenEmptyDisk && device.RecordCount() == 1) {
    const CKPartition *only = device.Record(0);
    if (only->FileSystem() == fsUnallocated && only->IsPrimary() && only->StartSector() == device.SectorsPerTrack() &&
        only->StartSector() > s && s > 0 && s + n <= only->EndSector())
      return only;
  }
  for (u32 i = 0; i < device.RecordCount(); ++i) {
    const CKPartition *r = device.Record(i);
    // The extended partition encloses its logical drives and gaps, so returning it would hide the
    // smaller record that really holds the range.
    if (r->IsExtended() || r->IsFound()) continue;
    if (r->StartSector() <= s && s + n <= r->EndSector()) return r;
  }
  return nullptr;
}

// Unlike RecordHolding this also returns an extended partition, which RecoverPartition needs to
// check one it has just entered.
const CKPartition *TableRecordAt(const CKDevice &device, u64 start) {
  for (u32 i = 0; i < device.RecordCount(); ++i) {
    const CKPartition *r = device.Record(i);
    if (!r->IsFound() && r->StartSector() == start) return r;
  }
  return nullptr;
}

CKTableEditor::CKTableEditor(CKDevice &device)
    : device_(device), mbr_(std::make_unique<CKMbrTableEditor>(*this)), gpt_(std::make_unique<CKGptTableEditor>(*this)) {}

CKTableEditor::~CKTableEditor() {
  if (locked_) device_.EndTableWrite();
}

sDiskGeometry CKTableEditor::Geometry() const {
  // A disk that reports 0 heads or sectors per track is given 1, so callers never receive a zero.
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
    // The newest entry is met first. When FixMbr has planned sector 0 and a later step plans it
    // again, the later bytes are the ones returned.
    if (it->sector == sector) {
      out = it->bytes;
      return kEditDone;
    }
  }
  if (device_.BytesPerSector() != kSectorBytes) return kEditNotSupported;
  return device_.ReadSectors(sector, 1, out.data()) == 0 ? kEditDone : kEditReadFailed;
}

// May be called before every write: the lock is taken once, and a dry run gets true without taking
// it.
bool CKTableEditor::BeginWrites() {
  if (locked_ || dryRun_) return true;
  if (device_.BeginTableWrite() != 0) return false;
  locked_ = true;
  return true;
}

u8 CKTableEditor::WriteTable(u64 sector, const tSector &bytes, eSectorKind kind) {
  const bool isMbr = kind == eSectorKind::masterBootRecord;
  // Sector 0 is the master boot record and nothing else; no other record may land there.
  if ((sector == 0) != isMbr) return kEditWriteFailed;
  if (sector >= device_.TotalSectors()) return kEditWriteFailed;
  sPlannedWrite w;
  w.sector = sector;
  w.bytes = bytes;
  w.kind = kind;
  // This reads through the run's own writes, so for a sector written twice the second entry's
  // before holds the first entry's bytes, not those the run started with.
  if (ReadTable(sector, w.before) != kEditDone) w.before.fill(0);
  if (dryRun_) {
    writes_.push_back(w);
    return kEditDone;
  }
  if (!BeginWrites()) return kEditWriteFailed;
  if (device_.WriteSectors(sector, 1, bytes.data()) != 0) return kEditWriteFailed;
  tSector back{};
  // The sector joins the list only after it compares equal, so in a real run Writes() holds
  // confirmed sectors; a failed one is reported but not listed.
  if (device_.ReadSectors(sector, 1, back.data()) != 0 || back != bytes) return kEditWriteFailed;
  writes_.push_back(w);
  return kEditDone;
}

// ---- common steps --------------------------------------------------------------

u8 CKTableEditor::CommonPreconditions() {
  if (!device_.HasMedia()) return kEditNoMedium;
  const u8 type = device_.Type();
  if (device_.BytesPerSector() != kSectorBytes || !device_.IsPartitioned() || !TableEditable(device_) ||
      (type != dtHardDisk && type != dtRemovableDisk))
    return kEditNotSupported;
  // A GUID disk is edited by its table module, and only when its table was read; its
  // protective record keeps the signature it has (sector 0 is not the table there).
  if (IsGuidDisk()) return device_.GptHeaderSector() != kNotSet ? u8(kEditDone) : u8(kEditNotSupported);
  {
    tSector mbr{};
    if (ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
    if (!HasBootSignature(View(mbr))) {
      // Without the boot signature sector 0 holds no table anyone reads: its bytes (old
      // entries, random data) are not planned around. A fresh master boot record comes
      // first, keeping the boot code when it looks like code and the disk signature
      // when there is one.
      const bool keepCode = LooksLikeBootCode(View(mbr));
      const u32 signature = DiskSignature(View(mbr));
      // The first two flags replace the boot code only when it does not look like code, and clear
      // the table. The value ~0 tells FixMbr to draw a signature, which happens only if the old
      // one is 0.
      const u8 status = FixMbr(!keepCode, true, signature == 0, ~u32(0));
      if (status != kEditDone) return status;
    }
  }
  // The device's signature stays 0 in a dry run even after FixMbr has planned a new one. Reading
  // sector 0 through ReadTable shows the planned bytes, so a second signature is not drawn.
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
  bool protective = false;
  for (size_t i = 0; i < kEntryCount; ++i) protective = protective || ReadEntry(View(mbr), i).type == 0xEE;
  if (!protective || HasBootSignature(View(mbr))) return protective;
  // Without the boot signature sector 0 holds no table: a 0xEE there is as likely noise
  // (random bytes hold one in a type field one time in 64) as a damaged protective
  // record. The GUID header in sector 1 tells them apart.
  tSector header{};
  // The length leaves out the text's terminating zero, which is not part of the header on the
  // disk.
  return ReadTable(1, header) == kEditDone &&
         std::memcmp(header.data(), gptrec::kSignatureText, sizeof gptrec::kSignatureText - 1) == 0;
}

// Primary partitions come from the sector just read, logical drives from the device's records, so
// the device must have been refreshed before.
static std::vector<sPartitionSpan> RereadLayout(CKDevice &device, const tSector &mbr) {
  std::vector<sPartitionSpan> layout;
  ByteView v(mbr.data(), mbr.size());
  for (size_t i = 0; i < kEntryCount; ++i) {
    sTableEntry e = ReadEntry(v, i);
    // The number follows the slot, not the count: entries in slots 0 and 2 become 1 and 3. Logical
    // drives are then numbered from 5 in record order, with gaps left out.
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
  // The order matters: the refresh renews the records from which RereadLayout takes the logical
  // drives, and a letter can be given only once the system has been told of the partition. A later
  // failure replaces an earlier status.
  device_.Refresh();
  tSector mbr{};
  // If sector 0 cannot be read, the zeroed sector yields no primary entries, so no stale ones are
  // handed to the system.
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

u32 CKTableEditor::NewSignature() {
  // A preset is checked again, since it was drawn in an earlier run. If it equals this disk's own
  // signature or another disk carries it, a new one is drawn, so DrawnSignature() may differ from
  // the preset.
  if (presetSignature_ != 0 && presetSignature_ != device_.DiskSignature() && !SignatureOnAnotherDisk(presetSignature_))
    return drawnSignature_ = presetSignature_;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    u32 v = 0;
    // Four random bytes are joined with the first one highest: 0x12, 0x34, 0x56, 0x78 give
    // 0x12345678. Zero is rejected below because it stands for a disk without a signature.
    for (int i = 0; i < 4; ++i) v = (v << 8) | RandomByte();
    if (v == 0 || v == device_.DiskSignature()) continue;
    if (SignatureOnAnotherDisk(v)) continue;
    return drawnSignature_ = v;
  }
  return 0x54574C31;  // practically unreachable: 1000 draws all taken
}

// ---- operations ----------------------------------------------------------------

CKTableFormatEditor &CKTableEditor::Format() {
  // Chosen anew at each call, because a conversion can change the format during the editor's life.
  // A GUID disk whose header was not found gets the MBR editor here; CommonPreconditions is what
  // refuses it.
  if (device_.GptHeaderSector() != kNotSet) return *gpt_;
  return *mbr_;
}

u8 CKTableEditor::RepairGpt(bool fromCopy) {
  if (const u8 held = HoldTable()) return held;
  // Goes to the GUID editor directly, not through Format(), which would pick the MBR one when no
  // header sector is known.
  return gpt_->Repair(fromCopy);
}

u8 CKTableEditor::ConvertToMbr(bool replaceBootCode, bool newSignature, u32 signature) {
  if (const u8 held = HoldTable()) return held;
  return ConvertGptToMbr(*this, replaceBootCode, newSignature, signature);
}

u8 CKTableEditor::ConvertToMbr(bool replaceBootCode, bool newSignature, u32 signature,
                               const std::vector<sFoundPlace> &found) {
  return ConvertGptToMbr(*this, replaceBootCode, newSignature, signature, found);
}

u8 CKTableEditor::ConvertToGpt(bool createReserved, bool replaceBootCode, bool newSignature, u32 signature) {
  if (const u8 held = HoldTable()) return held;
  return ConvertMbrToGpt(*this, createReserved, replaceBootCode, newSignature, signature);
}

u8 CKTableEditor::HoldTable() {
  // Nested calls, such as FixMbr from CommonPreconditions, find the lock held and go on. Callers
  // treat any non-zero result as a refusal, so they rely on kEditDone being 0.
  if (dryRun_ || locked_) return kEditDone;
  if (!BeginWrites()) return kEditWriteFailed;
  // Asked only after the lock is taken; checked before it, the table could still change between
  // the answer and the first read.
  return device_.TableChangedOnDisk() ? u8(kEditTableChanged) : u8(kEditDone);
}

u8 CKTableEditor::RecoverPartition(u64 s, u64 n, u8 f, u8 t, bool skipAlignment, bool clearFirst, u8 letter) {
  if (const u8 held = HoldTable()) return held;
  const u8 status = Format().RecoverPartition(s, n, f, t, skipAlignment, clearFirst, letter);
  if (dryRun_ || !EditWasWritten(status)) return status;
  // Judged by what the disk now holds: the table read back must describe the partition
  // as planned, whatever each sector's read-back said.
  const CKPartition *entered = TableRecordAt(device_, s);
  // The length must match exactly, and the record must be extended just when an extended partition
  // was asked for.
  if (!entered || entered->SectorCount() != n || entered->IsExtended() != (f == fsExtended)) return kEditWriteFailed;
  return status;
}

u8 CKTableEditor::RecoverFound(const CKPartition &found, u8 letter) {
  if (!device_.HasMedia()) return kEditNoMedium;
  if (&found.Device() != &device_) return kEditNotSupported;
  const u64 s = found.StartSector(), n = found.SectorCount();
  if (n == 0 || s >= device_.TotalSectors() || n > device_.TotalSectors() - s) return kEditOutOfDisk;
  u8 fs = found.FileSystem();
  if (fs == fsUnallocated || fs == fsExtended) return kEditNotAligned;
  // The format editors read this flag through WidenEmptyDisk() while they look for the gap. It is
  // cleared again so that a later RecoverPartition on the same editor gets the strict rule.
  widenEmptyDisk_ = true;
  // A found drive keeps its place and contents: alignment is not enforced because its start is
  // already fixed, and its first sector is not cleared because it belongs to the drive's data.
  const u8 status = RecoverPartition(s, n, fs, 0, true, false, letter);
  widenEmptyDisk_ = false;
  return status;
}

u8 CKTableEditor::SetActive(u64 start) {
  if (const u8 held = HoldTable()) return held;
  return Format().SetActive(start);
}
u8 CKTableEditor::SetPartitionType(u64 start, u8 fs, u8 t) {
  if (const u8 held = HoldTable()) return held;
  return Format().SetPartitionType(start, fs, t);
}
u8 CKTableEditor::DeletePartition(u64 start) {
  if (const u8 held = HoldTable()) return held;
  return Format().DeletePartition(start);
}
u8 CKTableEditor::DeleteExtended(bool force) {
  if (const u8 held = HoldTable()) return held;
  return Format().DeleteExtended(force);
}
u8 CKTableEditor::ResizeExtended(u64 s, u64 n, bool skipAlignment) {
  if (const u8 held = HoldTable()) return held;
  return Format().ResizeExtended(s, n, skipAlignment);
}

u8 CKTableEditor::FixMbr(bool replaceBootCode, bool clearTable, bool newSignature, u32 signature) {
  if (!device_.HasMedia()) return kEditNoMedium;
  const u8 type = device_.Type();
  // A disk without a partition table is accepted only when the table is to be cleared, as there is
  // then no old table to keep.
  if (device_.BytesPerSector() != kSectorBytes || (!clearTable && !device_.IsPartitioned()) ||
      (type != dtHardDisk && type != dtRemovableDisk))
    return kEditNotSupported;
  // The protective record of a GUID disk is the GUID table code's to change.
  if (clearTable && IsGuidDisk()) return kEditNotSupported;
  if (const u8 held = HoldTable()) return held;
  tSector mbr{};
  if (ReadTable(0, mbr) != kEditDone) return kEditReadFailed;
  // The boot code goes into the buffer first, so a failure here leaves sector 0 on the disk
  // untouched.
  if (replaceBootCode && !InstallMbrBootProgram(std::span<u8>(mbr.data(), mbr.size()))) return kEditNotSupported;
  sMbrRepair repair;
  // ~0 asks for a drawn signature; any other value is used as given.
  if (newSignature) repair.signature = signature == ~u32(0) ? NewSignature() : signature;
  repair.clearTable = clearTable;
  ApplyMbrRepair(mbr, repair);
  if (WriteTable(0, mbr, eSectorKind::masterBootRecord) != kEditDone) return kEditWriteFailed;
  u8 result = kEditDone;
  if (clearTable && !dryRun_) {
    // Letters are released before Finish refreshes the device, while the records still describe
    // the old partitions. One that cannot be released changes the status but does not stop the
    // others.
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
  // Nothing is written here, so no lock is taken; the call only makes the system and the device
  // read the table again.
  return Finish(kEditDone, 0, kNoLetter);
}

