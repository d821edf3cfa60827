// The NTFS drive's own writes: the volume label, files created, written, resized and
// deleted, empty folders deleted. Each outermost BeginAccess / EndAccess bracket is one
// write transaction; what cannot be written consistently (compressed or encrypted
// streams, an index that would have to shrink) is refused and nothing is changed. A file
// whose attributes outgrow its record spreads them over extension records.
#include <algorithm>
#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "kernel/filesystems/ntfs/NtfsAttributeLayout.h"
#include "kernel/filesystems/ntfs/NtfsFileNameLayout.h"
#include "kernel/filesystems/ntfs/NtfsIndex.h"

namespace {

constexpr u32 kRootRecord = 5, kVolumeRecord = 3, kUpcaseRecord = 10;
constexpr u32 kAttrObjectId = 0x40, kAttrSecurityDescriptor = 0x50, kAttrReparsePoint = 0xC0;
constexpr u16 kUnsupportedDataFlags = kAttrFlagCompressed | kAttrFlagEncrypted | kAttrFlagSparse;
constexpr u32 kEntryCompressedFlag = 0x800, kEntryDeletedFlag = 0x800000;
constexpr u32 kFileNameDirectory = 0x10000000;
// A growth on a fragmented volume may take this many runs at once; the record layout
// decides whether they can be described.
constexpr size_t kMaxRunsPerGrowth = 4096;

// Characters a new name may not hold (Win32 names).
bool ValidName(std::u16string_view name) {
  if (name.empty() || name.size() > 255 || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c < 32 || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
        c == u'\\' || c == u'|' || c == 127)
      return false;
  }
  return true;
}

bool ValidLabel(const CKString &label) {
  if (label.Length() > 32) return false;
  for (u16 i = 0; i < label.Length(); ++i) {
    const char16_t c = label[i];
    if (c < 32 || c > 127 || c == 34 || (c >= 42 && c <= 44) || c == 46 || c == 47 || (c >= 58 && c <= 63) ||
        (c >= 91 && c <= 93) || c == 124 || c == 127)
      return false;
  }
  return true;
}

u64 CeilDiv(u64 a, u64 b) { return (a + b - 1) / b; }

// The $FILE_NAME value of a new entry; its times are those of the new record's
// $STANDARD_INFORMATION (created, modified, changed, accessed).
std::vector<u8> FileNameValue(u64 parentReference, std::u16string_view name, u8 nameSpace, const u64 (&times)[4],
                              u64 allocated, u64 size, u32 flags) {
  std::vector<u8> v(ntfsname::kName + 2 * name.size(), 0);
  ByteWriter w(v.data(), v.size());
  w.U64(ntfsname::kParent, parentReference);
  for (size_t i = 0; i < 4; ++i) w.U64(ntfsname::kCreated + 8 * i, times[i]);
  w.U64(ntfsname::kAllocated, allocated);
  w.U64(ntfsname::kDataSize, size);
  w.U32(ntfsname::kFlags, flags);
  w.U8(ntfsname::kNameLength, u8(name.size()));
  w.U8(ntfsname::kNamespace, nameSpace);
  for (size_t i = 0; i < name.size(); ++i) w.U16(ntfsname::kName + 2 * i, name[i]);
  return v;
}

// A self-relative security descriptor for a file whose folder names no shared one:
// owner and group Administrators, everyone allowed everything (folders pass it on).
std::vector<u8> DefaultSecurityDescriptor(bool folder) {
  std::vector<u8> d(80, 0);
  ByteWriter w(d.data(), d.size());
  w.U8(0, 1);
  w.U16(2, 0x8004);  // self-relative, access list present
  w.U32(4, 48);      // owner
  w.U32(8, 64);      // group
  w.U32(16, 20);     // access list
  w.U8(20, 2);
  w.U16(22, 28);
  w.U16(24, 1);
  w.U8(28, 0);                        // allowed
  w.U8(29, folder ? 0x03 : 0x00);     // inherited by files and folders below
  w.U16(30, 20);
  w.U32(32, 0x001F01FF);              // all rights
  const u8 everyone[12] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  w.Copy(36, everyone, 12);
  const u8 administrators[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
  w.Copy(48, administrators, 16);
  w.Copy(64, administrators, 16);
  return d;
}

}  // namespace

// ---------------------------------------------------------------- brackets

void CKDriveNTFS::BeginAccess() {
  if (nesting_ != 0 && txn_) {
    // What the inner bracket sees starts from the disk as the outer one left it: the
    // $MFT may have grown, so the volume is mounted again.
    const bool wrote = !txn_->Empty();
    commitError_ = txn_->Commit();
    txn_.reset();
    if (wrote) volume_->Mount(activeCopy_);
  }
  if (!txn_) {
    OpenTransaction();
    hibernated_ = -1;
  }
  if (nesting_ < 254) ++nesting_;
  changed_ = 1;
}

void CKDriveNTFS::EndAccess() {
  if (nesting_ == 0) return;
  if (--nesting_ != 0) return;
  const bool wrote = txn_ && !txn_->Empty();
  commitError_ = txn_ ? txn_->Commit() : u16(kErrSuccess);
  txn_.reset();
  createdWithTimes_.clear();
  if (wrote) {
    // Free clusters, the first free record and the streams as the disk now has them.
    volume_->Mount(activeCopy_);
    highestUsed_ = volume_->HighestUsedCluster();
  }
  changed_ = 1;
}

u16 CKDriveNTFS::WritesRefused() {
  if (nesting_ == 0 || !txn_) return kErrAccessDenied;
  if (!io_ || io_->InUseBySystem() || !trustMft_) return kErrAccessDenied;
  if (activeCopy_ != 1 || !volume_->MftStream()) return kErrInvalidDrive;
  if (u16 rc = txn_->CheckWritable()) return rc;
  if (hibernated_ < 0) hibernated_ = Hibernated() ? 1 : 0;
  return hibernated_ ? u16(kErrAccessDenied) : u16(kErrSuccess);
}

bool CKDriveNTFS::Hibernated() {
  // A Windows that hibernated (or shut down with fast start-up) writes its memory back
  // over the volume when it resumes, undoing whatever was written meanwhile.
  LoadUpcase();
  NtfsFolderIndexEditor root(*txn_, kRootRecord, upcase_);
  sIndexPlace place;
  if (root.Find(u"hiberfil.sys", place)) return false;
  sNtfsRecord r;
  if (txn_->Parse(place.Record(), r)) return true;
  const sFAttribute *data = r.At(r.data);
  if (!data || data->Size() < 4) return false;
  u8 head[4] = {};
  if (volume_->ReadStream(sNtfsStream::From(*data, place.Record()), 0, 4, head)) return true;
  return std::memcmp(head, "hibr", 4) == 0 || std::memcmp(head, "HIBR", 4) == 0;
}

u16 CKDriveNTFS::CheckPath(const CKString &path) const {
  if (nesting_ == 0) return kErrAccessDenied;
  const std::u16string_view v = path.View();
  const size_t colon = v.find(u':');
  if (colon == std::u16string_view::npos || colon + 1 >= v.size() || v[colon + 1] != u'\\') return kErrInvalidDrive;
  return kErrSuccess;
}

void CKDriveNTFS::LoadUpcase() {
  if (upcaseLoaded_) return;
  upcaseLoaded_ = true;
  sNtfsRecord r;
  if (volume_->OpenRecord(kUpcaseRecord, 0, r)) return;
  const sFAttribute *data = r.At(r.data);
  if (!data || data->Size() != 131072) return;
  std::vector<u8> table(131072);
  sNtfsStream s = sNtfsStream::From(*data, kUpcaseRecord);
  if (volume_->ReadStream(s, 0, table.size(), table.data()) == 0) upcase_.Load(table);
}

// ---------------------------------------------------------------- paths

u16 CKDriveNTFS::ResolveParent(const CKString &path, u32 &parent, std::u16string &name) {
  LoadUpcase();
  const std::u16string_view v = path.View();
  std::u16string_view rest = v.substr(v.find(u':') + 2);
  parent = kRootRecord;
  for (int depth = 0;; ++depth) {
    const size_t sep = rest.find(u'\\');
    if (sep == std::u16string_view::npos) break;
    const std::u16string_view part = rest.substr(0, sep);
    rest = rest.substr(sep + 1);
    if (part.empty()) continue;
    if (depth > 1024) return kErrPathNotFound;
    sIndexPlace place;
    NtfsFolderIndexEditor index(*txn_, parent, upcase_);
    if (index.Find(part, place) || !place.IsFolder()) return kErrPathNotFound;
    parent = place.Record();
  }
  name.assign(rest);
  return kErrSuccess;
}

u16 CKDriveNTFS::Resolve(const CKString &path, u32 &parent, u32 &record, sIndexPlace &place) {
  std::u16string name;
  if (u16 rc = ResolveParent(path, parent, name)) return rc;
  if (name.empty()) return kErrFileNotFound;
  NtfsFolderIndexEditor index(*txn_, parent, upcase_);
  if (index.Find(name, place)) return kErrFileNotFound;
  record = place.Record();
  return kErrSuccess;
}

bool CKDriveNTFS::Exists(const CKString &path, bool folder) {
  if (CheckPath(path) || !txn_) return false;
  u32 parent = 0, record = 0;
  sIndexPlace place;
  if (Resolve(path, parent, record, place)) return false;
  return place.IsFolder() == folder;
}

// ---------------------------------------------------------------- label

u16 CKDriveNTFS::WriteLabel(const CKString &label) {
  if (u16 rc = WritesRefused()) return rc;
  if (!ValidLabel(label)) return kErrInvalidName;
  auto savepoint = txn_->Save();
  std::vector<u8> *record = nullptr;
  if (u16 rc = txn_->Record(kVolumeRecord, record)) return rc;
  std::vector<u8> value(size_t(label.Length()) * 2);
  for (u16 i = 0; i < label.Length(); ++i) ByteWriter(value.data(), value.size()).U16(2u * i, label[i]);
  sAttrSpan span;
  bool ok = false;
  if (FindAttributeSpan(ByteView(record->data(), record->size()), kAttrVolumeName, u"", span)) {
    ok = ResizeResidentValue(*record, span.offset, u32(value.size()));
    if (ok) {
      const u32 at = ByteView(record->data(), record->size()).U16Or(span.offset + ntfsattr::kValueOffset);
      if (!value.empty()) std::memcpy(record->data() + span.offset + at, value.data(), value.size());
    }
  } else {
    u32 at = 0;
    ok = InsertAttribute(*record, BuildResidentAttribute(kAttrVolumeName, u"", value.data(), u32(value.size())), at);
  }
  if (!ok) {
    txn_->Restore(std::move(savepoint));
    return kErrAccessDenied;
  }
  txn_->Touch(kVolumeRecord);
  return kErrSuccess;
}

bool CKDriveNTFS::SetLabel(const CKString &label) {
  BeginAccess();
  const u16 rc = WriteLabel(label);
  EndAccess();
  if (rc || commitError_) return false;
  boot_.SetLabel(label);
  return true;
}

// ---------------------------------------------------------------- streams

namespace {

// A compressed or encrypted stream is not written: the user is told why.
u16 RefusePacked(const sFAttribute &a) {
  if (a.flags & kAttrFlagCompressed)
    CKNotifier::Get().Message(8, CKString(u"Compressed files can not be written in this version"));
  return kErrInvalidData;
}

// The $DATA attribute of that name in a parsed record.
const sFAttribute *DataNamed(const sNtfsRecord &r, std::u16string_view name) {
  for (const sFAttribute &a : r.attributes)
    if (a.type == kAttrData && a.name == name && a.startVcn == 0) return &a;
  return nullptr;
}

}  // namespace

u16 CKDriveNTFS::SetStreamSize(u32 n, std::u16string_view name, u64 size) {
  if (u16 rc = WritesRefused()) return rc;
  sNtfsRecord r;
  if (txn_->Parse(n, r)) return kErrInvalidHandle;
  const sFAttribute *a = DataNamed(r, name);
  if (!a) return kErrInvalidHandle;
  if ((a->flags & (kAttrFlagCompressed | kAttrFlagEncrypted)) || r.efs >= 0) return RefusePacked(*a);
  if (a->flags & kUnsupportedDataFlags) return kErrInvalidData;
  const bool listed = r.records.size() > 1 || (r.typeBits & kHasAttributeList);
  // The record that holds the attribute (its first piece, when it has several).
  std::vector<u8> *record = nullptr;
  if (u16 rc = txn_->Record(a->recordNumber, record)) return rc;
  sAttrSpan span;
  if (!FindFirstPiece(ByteView(record->data(), record->size()), kAttrData, name, span)) return kErrInvalidHandle;
  const NtfsGeometry &g = volume_->Geometry();
  const u64 bpc = g.bytesPerCluster;
  auto savepoint = txn_->Save();
  auto fail = [&](u16 rc) {
    txn_->Restore(std::move(savepoint));
    return rc;
  };
  // The new form of the attribute goes where it was when it fits there and the file has
  // no list; otherwise the file's attributes are laid out again over its records.
  auto store = [&](const std::vector<sNtfsRun> &runs, u64 initialized) -> u16 {
    const auto attribute = BuildNonResidentAttribute(kAttrData, name, 0, runs, size, initialized, u32(bpc));
    if (!listed && ReplaceAttribute(*record, span.offset, attribute)) {
      txn_->Touch(n);
      return kErrSuccess;
    }
    sFileAttributes file;
    if (u16 rc = GatherAttributes(*txn_, n, file)) return rc;
    sWholeAttribute *w = file.Find(kAttrData, name);
    if (!w) return kErrInvalidHandle;
    w->bytes.clear();
    w->rebuilt = true;
    w->flags = 0;
    w->runs = runs;
    w->dataSize = size;
    w->initializedSize = initialized;
    return LayOutAttributes(*txn_, n, file);
  };

  if (!a->nonResident) {
    if (!listed && size <= 0xFFFF && ResizeResidentValue(*record, span.offset, u32(size))) {
      txn_->Touch(n);
      return kErrSuccess;
    }
    // The value moves out of the record into clusters of its own.
    std::vector<sNtfsRun> runs;
    if (u16 rc = txn_->AllocateClusters(CeilDiv(size, bpc), 0, volume_->ReserveClusters(), runs, kMaxRunsPerGrowth))
      return fail(rc);
    sNtfsStream s;
    s.runs.AppendRuns(runs);
    s.dataSize = s.allocatedSize = s.initializedSize = s.runs.TotalClusters() * bpc;
    std::vector<u8> first(size_t(std::min<u64>(CeilDiv(a->value.size(), bpc) * bpc, s.dataSize)), 0);
    std::copy_n(a->value.begin(), std::min(a->value.size(), first.size()), first.begin());
    if (!first.empty()) {
      if (u16 rc = WriteRange(s, 0, first.size(), first.data())) return fail(rc);
    }
    if (u16 rc = store(runs, std::min<u64>(a->value.size(), size))) return fail(rc);
    return kErrSuccess;
  }

  std::vector<sNtfsRun> runs = a->runs.Runs();
  for (const sNtfsRun &run : runs)
    if (run.kind == kRunUnreadable) return kErrInvalidData;
  const u64 have = a->runs.TotalClusters(), need = CeilDiv(size, bpc);
  if (need > have) {
    u64 hint = 0;
    for (const sNtfsRun &run : runs)
      if (run.kind == kRunAllocated) hint = run.lcn + run.length;
    std::vector<sNtfsRun> more;
    if (u16 rc = txn_->AllocateClusters(need - have, hint, volume_->ReserveClusters(), more, kMaxRunsPerGrowth))
      return fail(rc);
    for (const sNtfsRun &m : more) {
      if (!runs.empty() && runs.back().kind == kRunAllocated && runs.back().lcn + runs.back().length == m.lcn)
        runs.back().length += m.length;
      else
        runs.push_back(m);
    }
  } else if (need < have) {
    std::vector<sNtfsRun> kept, freed;
    u64 left = need;
    for (const sNtfsRun &run : runs) {
      const u64 keep = std::min(left, run.length);
      if (keep) kept.push_back(sNtfsRun{run.lcn, keep, run.kind});
      if (keep < run.length && run.kind == kRunAllocated)
        freed.push_back(sNtfsRun{run.lcn + keep, run.length - keep, kRunAllocated});
      left -= keep;
    }
    runs = kept;
    txn_->FreeClusters(freed);
  }
  if (u16 rc = store(runs, std::min(a->initializedSize, size))) return fail(rc);
  return kErrSuccess;
}

u16 CKDriveNTFS::WriteRange(const sNtfsStream &s, u64 offset, u64 count, const u8 *data) {
  const NtfsGeometry &g = volume_->Geometry();
  const u32 bps = g.bytesPerSector;
  std::vector<u8> piece(bps);
  while (count) {
    u64 sector = 0;
    if (!txn_->MapSector(s, offset, sector)) return kErrInvalidData;
    const u64 within = offset % bps;
    if (within || count < bps) {
      const u64 n = std::min<u64>(count, bps - within);
      if (u16 rc = txn_->ReadSectors(sector, 1, piece.data())) return rc;
      std::memcpy(piece.data() + within, data, size_t(n));
      if (u16 rc = txn_->WriteDataSectors(sector, 1, piece.data())) return rc;
      offset += n, data += n, count -= n;
      continue;
    }
    // Whole sectors up to the end of the run.
    const sRunLookup look = s.runs.Find(offset / g.bytesPerCluster);
    const u64 runBytes = look.remaining * g.bytesPerCluster - offset % g.bytesPerCluster;
    const u64 sectors = std::min<u64>(std::min(count, runBytes) / bps, 1024);
    if (u16 rc = txn_->WriteDataSectors(sector, u32(sectors), data)) return rc;
    offset += sectors * bps, data += sectors * bps, count -= sectors * bps;
  }
  return kErrSuccess;
}

u16 CKDriveNTFS::WriteStreamData(u32 n, std::u16string_view name, u64 offset, u32 count, const void *data) {
  if (u16 rc = WritesRefused()) return rc;
  sNtfsRecord r;
  if (txn_->Parse(n, r)) return kErrInvalidHandle;
  const sFAttribute *a = DataNamed(r, name);
  if (!a) return kErrInvalidHandle;
  if ((a->flags & (kAttrFlagCompressed | kAttrFlagEncrypted)) || r.efs >= 0) return RefusePacked(*a);
  const u64 end = offset + count;
  if (end < offset) return kErrInvalidParameter;
  if (end > a->Size()) {
    if (u16 rc = SetStreamSize(n, name, end)) return rc;
    if (txn_->Parse(n, r) || !(a = DataNamed(r, name))) return kErrInvalidHandle;
  }
  if (count == 0) return kErrSuccess;
  // The record holding the stream (its first piece), which may be an extension record.
  const u32 holder = a->recordNumber;
  if (!a->nonResident) {
    std::vector<u8> *record = nullptr;
    if (u16 rc = txn_->Record(holder, record)) return rc;
    sAttrSpan span;
    if (!FindFirstPiece(ByteView(record->data(), record->size()), kAttrData, name, span)) return kErrInvalidHandle;
    const u32 at = ByteView(record->data(), record->size()).U16Or(span.offset + ntfsattr::kValueOffset);
    if (u64(span.offset) + at + end > record->size()) return kErrInvalidData;
    std::memcpy(record->data() + span.offset + at + offset, data, count);
    txn_->Touch(holder);
    return kErrSuccess;
  }
  sNtfsStream s = sNtfsStream::From(*a, n);
  s.compressionUnit = 0;
  // Holes of a sparse stream would need clusters: refused before anything is written.
  const u64 bpc = volume_->Geometry().bytesPerCluster;
  for (u64 vcn = std::min(offset, s.initializedSize) / bpc; vcn * bpc < end;) {
    const sRunLookup look = s.runs.Find(vcn);
    if (look.remaining == 0 || look.kind != kRunAllocated || look.lcn == 0) return kErrInvalidData;
    vcn += look.remaining;
  }
  // What lies between the initialized size and the write must read as zeros afterwards.
  if (offset > s.initializedSize) {
    std::vector<u8> zeros(64 * 1024, 0);
    for (u64 at = s.initializedSize; at < offset;) {
      const u64 k = std::min<u64>(zeros.size(), offset - at);
      if (u16 rc = WriteRange(s, at, k, zeros.data())) return rc;
      at += k;
    }
  }
  if (u16 rc = WriteRange(s, offset, count, static_cast<const u8 *>(data))) return rc;
  volume_->ForgetCaches();
  if (end > a->initializedSize) {
    std::vector<u8> *record = nullptr;
    if (u16 rc = txn_->Record(holder, record)) return rc;
    sAttrSpan span;
    if (!FindFirstPiece(ByteView(record->data(), record->size()), kAttrData, name, span)) return kErrInvalidHandle;
    ByteWriter(record->data(), record->size()).U64(span.offset + ntfsattr::kInitialized, end);
    txn_->Touch(holder);
  }
  return kErrSuccess;
}

u16 CKDriveNTFS::ReadFileData(u32 n, u64 offset, u32 count, void *buffer) {
  sNtfsRecord r;
  if (txn_->Parse(n, r)) return kErrInvalidHandle;
  const sFAttribute *a = DataNamed(r, u"");
  if (!a) return kErrInvalidHandle;
  sNtfsStream s = sNtfsStream::From(*a, n);
  volume_->ForgetCaches();
  return volume_->ReadStream(s, offset, count, static_cast<u8 *>(buffer));
}

// ---------------------------------------------------------------- files

u16 CKDriveNTFS::OpenFile(const CKString &path, CKOpenFile *&slot) {
  if (u16 rc = CheckPath(path)) return rc;
  if (slot) return kErrInvalidHandle;
  if (!txn_) return kErrAccessDenied;
  u32 parent = 0, record = 0;
  sIndexPlace place;
  if (u16 rc = Resolve(path, parent, record, place)) return rc;
  if (place.IsFolder()) return kErrInvalidName;
  auto *file = new CKOpenFileNTFS();
  file->record = record;
  file->parent = parent;
  file->keepTimes = createdWithTimes_.erase(record) > 0;
  slot = file;
  return kErrSuccess;
}

u16 CKDriveNTFS::GetFileTime(CKOpenFile *f, sDateTime &time) {
  auto *file = static_cast<CKOpenFileNTFS *>(f);
  if (!file || !txn_) return kErrInvalidHandle;
  sNtfsRecord r;
  if (txn_->Parse(file->record, r)) return kErrInvalidHandle;
  const sFAttribute *si = r.At(r.standardInformation);
  if (!si || si->value.size() < 16) return kErrInvalidData;
  time.FromFileTime(ByteView(si->value.data(), si->value.size()).U64Or(8));
  return kErrSuccess;
}

u16 CKDriveNTFS::GetFileSize(CKOpenFile *f, u64 &size) {
  auto *file = static_cast<CKOpenFileNTFS *>(f);
  size = 0;
  if (!file || !txn_) return kErrInvalidHandle;
  sNtfsRecord r;
  if (txn_->Parse(file->record, r)) return kErrInvalidHandle;
  const sFAttribute *a = DataNamed(r, u"");
  if (!a) return kErrInvalidHandle;
  size = a->Size();
  return kErrSuccess;
}

u16 CKDriveNTFS::SetFileSize(CKOpenFile *f, u64 size) {
  auto *file = static_cast<CKOpenFileNTFS *>(f);
  if (!file) return kErrInvalidHandle;
  const u16 rc = SetStreamSize(file->record, u"", size);
  if (rc == kErrSuccess) file->written = true;
  return rc;
}

u16 CKDriveNTFS::SetFilePosition(CKOpenFile *f, u64 position) {
  auto *file = static_cast<CKOpenFileNTFS *>(f);
  if (!file) return kErrInvalidHandle;
  file->position = position;
  return kErrSuccess;
}

u16 CKDriveNTFS::GetFilePosition(CKOpenFile *f, u64 &position) {
  auto *file = static_cast<CKOpenFileNTFS *>(f);
  if (!file) return kErrInvalidHandle;
  position = file->position;
  return kErrSuccess;
}

u16 CKDriveNTFS::ReadFile(CKOpenFile *f, void *buffer, u32 count) {
  auto *file = static_cast<CKOpenFileNTFS *>(f);
  if (!file || !txn_) return kErrInvalidHandle;
  const u16 rc = ReadFileData(file->record, file->position, count, buffer);
  if (rc == kErrSuccess) file->position += count;
  return rc;
}

u16 CKDriveNTFS::WriteFile(CKOpenFile *f, const void *buffer, u32 count) {
  auto *file = static_cast<CKOpenFileNTFS *>(f);
  if (!file) return kErrInvalidHandle;
  const u16 rc = WriteStreamData(file->record, u"", file->position, count, buffer);
  if (rc == kErrSuccess) file->position += count;
  if (rc == kErrSuccess) file->written = true;
  return rc;
}

u16 CKDriveNTFS::CloseFile(CKOpenFile *f) {
  auto *file = static_cast<CKOpenFileNTFS *>(f);
  if (!file) return kErrInvalidHandle;
  u16 rc = kErrSuccess;
  if (file->written && txn_) {
    // A write moves the file's times to now, as NTFS does, unless the file was made
    // with the times it should carry; its record changed either way. A record without
    // sound times keeps them.
    rc = StampTimes(file->record, file->keepTimes ? kStampChanged : kStampModified | kStampChanged | kStampAccessed);
    if (rc == kErrInvalidData) rc = kErrSuccess;
    if (rc == kErrSuccess) rc = SyncNames(file->record);
  }
  delete file;
  return rc;
}

// ---------------------------------------------------------------- create and delete

u16 CKDriveNTFS::Create(const CKString &path, u64 size, u32 attributes, const sDateTime &created,
                        const sDateTime &accessed, const sDateTime &modified) {
  u32 crowded = kNoFolder;
  u16 rc = CreateEntry(path, size, attributes, created, accessed, modified, crowded);
  if (rc != kErrAccessDenied || crowded == kNoFolder) return rc;
  // The folder's record had no room for what its index needed: the attributes that
  // need not stay there move to extension records, and the entry is made again.
  auto savepoint = txn_->Save();
  if (EvictFromBaseRecord(*txn_, crowded) == kErrSuccess)
    rc = CreateEntry(path, size, attributes, created, accessed, modified, crowded);
  if (rc) txn_->Restore(std::move(savepoint));
  return rc;
}

u16 CKDriveNTFS::CreateEntry(const CKString &path, u64 size, u32 attributes, const sDateTime &created,
                             const sDateTime &accessed, const sDateTime &modified, u32 &crowded) {
  crowded = kNoFolder;
  if (u16 rc = CheckPath(path)) return rc;
  if (u16 rc = WritesRefused()) return rc;
  if (attributes & (kEntryCompressedFlag | kEntryDeletedFlag)) return kErrInvalidData;
  if (path.View().find(u'?') != std::u16string_view::npos) return kErrInvalidName;
  u32 parent = 0;
  std::u16string name;
  if (ResolveParent(path, parent, name)) return kErrPathNotFound;
  if (!ValidName(name)) return kErrInvalidName;
  {
    NtfsFolderIndexEditor index(*txn_, parent, upcase_);
    sIndexPlace existing;
    if (index.Find(name, existing) == kErrSuccess) return kErrFileExists;
  }
  const bool folder = attributes & kEntryFolder;
  const NtfsGeometry &g = volume_->Geometry();
  const u64 bpc = g.bytesPerCluster;
  const u64 clusters = folder ? 0 : CeilDiv(size, bpc);
  if (clusters && (txn_->FreeClusterCount() < volume_->ReserveClusters() ||
                   txn_->FreeClusterCount() - volume_->ReserveClusters() < clusters))
    return kErrDiskFull;

  auto savepoint = txn_->Save();
  auto fail = [&](u16 rc) {
    txn_->Restore(std::move(savepoint));
    return rc;
  };
  sNtfsRecord parentRecord;
  if (txn_->Parse(parent, parentRecord)) return fail(kErrPathNotFound);
  const sFAttribute *parentInfo = parentRecord.At(parentRecord.standardInformation);
  u32 n = 0;
  if (u16 rc = txn_->AllocateRecord(n)) return fail(rc);

  // The record, built from nothing; its sequence number follows the one it had.
  std::vector<u8> old(g.recordSize, 0);
  u16 sequence = 1;
  if (volume_->ReadRecordRaw(n, old.data()) == 0 && std::memcmp(old.data(), "FILE", 4) == 0)
    sequence = u16(ByteView(old.data(), old.size()).U16Or(ntfsrec::kSequenceNumber) + 1);
  if (sequence == 0) sequence = 1;
  std::vector<u8> rec = FormattedRecord(
      g.recordSize, n, sequence, u16(ntfsrec::kFlagInUse | (folder ? ntfsrec::kFlagDirectory : 0)), 1, 0);

  const u32 fileAttributes = attributes & 0x27;
  const u32 plain = fileAttributes ? fileAttributes : folder ? 0 : 0x80;  // 0x80: a plain file
  std::vector<u8> info(parentInfo && parentInfo->value.size() >= 72 ? 72 : 48, 0);
  ByteWriter iw(info.data(), info.size());
  // The times given are the file's; its record changes now.
  const u64 times[4] = {created.ToFileTime(), modified.ToFileTime(), NtfsTimeNow(), accessed.ToFileTime()};
  for (size_t i = 0; i < 4; ++i) iw.U64(8 * i, times[i]);
  iw.U32(32, plain);
  // The new file is guarded as its folder is, when the folder names a shared
  // descriptor; otherwise it carries one of its own.
  const u32 securityId =
      info.size() == 72 ? ByteView(parentInfo->value.data(), parentInfo->value.size()).U32Or(52) : 0;
  if (securityId) iw.U32(52, securityId);

  const CKString nameText{std::u16string_view(name)};
  const u8 nameSpace = nameText.IsShortName(false) ? 3 : 1;
  const u64 parentReference = u64(parent) | (u64(parentRecord.sequence) << 48);
  const u32 nameFlags = plain | (folder ? kFileNameDirectory : 0);
  const std::vector<u8> fileName = FileNameValue(parentReference, name, nameSpace, times,
                                                 clusters * bpc, folder ? 0 : size, nameFlags);

  u32 at = 0;
  bool ok = InsertAttribute(rec, BuildResidentAttribute(kAttrStandardInformation, u"", info.data(), u32(info.size())), at) &&
            InsertAttribute(rec, BuildResidentAttribute(kAttrFileName, u"", fileName.data(), u32(fileName.size()), 1), at);
  if (!securityId) {
    const std::vector<u8> descriptor = DefaultSecurityDescriptor(folder);
    ok = ok && InsertAttribute(rec, BuildResidentAttribute(kAttrSecurityDescriptor, u"", descriptor.data(),
                                                           u32(descriptor.size())), at);
  }
  if (folder) {
    const u32 block = g.indexBlockSize;
    std::vector<u8> root(16 + 16 + 16, 0);
    ByteWriter rw(root.data(), root.size());
    rw.U32(0, kAttrFileName);
    rw.U32(4, 1);  // file-name collation
    rw.U32(8, block);
    rw.U8(12, u8(block >= bpc ? block / bpc : block / 512));
    rw.U32(16, 16);
    rw.U32(20, 32);
    rw.U32(24, 32);
    rw.U16(32 + 8, 16);
    rw.U16(32 + 12, kIndexEntryLast);
    ok = ok && InsertAttribute(rec, BuildResidentAttribute(kAttrIndexRoot, u"$I30", root.data(), u32(root.size())), at);
  } else if (clusters) {
    // Clusters are given below, as to a file that grows.
    ok = ok && InsertAttribute(rec, BuildNonResidentAttribute(kAttrData, u"", 0, {}, 0, 0, u32(bpc)), at);
  } else {
    ok = ok && InsertAttribute(rec, BuildResidentAttribute(kAttrData, u"", nullptr, 0), at);
  }
  if (!ok) return fail(kErrAccessDenied);
  txn_->Put(n, std::move(rec));
  if (clusters) {
    if (u16 rc = SetStreamSize(n, u"", size)) return fail(rc);
  }

  NtfsFolderIndexEditor index(*txn_, parent, upcase_);
  const u64 reference = u64(n) | (u64(sequence) << 48);
  if (u16 rc = index.Insert(reference, fileName)) {
    if (rc == kErrAccessDenied) crowded = parent;
    return fail(rc);
  }
  if (u16 rc = FolderChanged(parent)) return fail(rc);
  if (!folder) createdWithTimes_.insert(n);
  return kErrSuccess;
}

u16 CKDriveNTFS::Delete(const CKString &path, bool folder) {
  if (u16 rc = CheckPath(path)) return rc;
  if (u16 rc = WritesRefused()) return rc;
  u32 parent = 0, n = 0;
  sIndexPlace place;
  if (u16 rc = Resolve(path, parent, n, place)) return rc;
  if (place.IsFolder() != folder) return kErrInvalidName;
  if (n < 24) return kErrAccessDenied;  // metadata files stay
  sNtfsRecord r;
  if (txn_->Parse(n, r)) return kErrInvalidData;
  if (r.IsDirectory() != folder) return kErrAccessDenied;
  // Every piece of a file spread over extension records is accounted for before any goes.
  sFileAttributes pieces;
  if (r.records.size() > 1 || (r.typeBits & kHasAttributeList)) {
    if (u16 rc = GatherAttributes(*txn_, n, pieces)) return rc;
  }
  if (folder) {
    // Only an empty folder goes: what it holds is never deleted along with it.
    NtfsFolderIndexEditor own(*txn_, n, upcase_);
    bool empty = true;
    if (u16 rc = own.Walk([&](const sIndexPlace &p) {
          empty = p.last;
          return empty;
        }))
      return rc == kErrPathNotFound ? u16(kErrInvalidData) : rc;
    if (!empty) return kErrDirNotEmpty;
  }
  // Object identifiers and reparse points are indexed elsewhere too; hard links in other
  // folders would be left pointing at a free record.
  for (const sFAttribute &a : r.attributes) {
    if (a.type == kAttrObjectId || a.type == kAttrReparsePoint) return kErrAccessDenied;
    if (a.type == kAttrFileName && a.value.size() >= ntfsname::kName) {
      const u64 of = ByteView(a.value.data(), a.value.size()).U64Or(ntfsname::kParent) & 0xFFFFFFFFFFFFull;
      if (of != parent) return kErrAccessDenied;
    }
  }
  auto savepoint = txn_->Save();
  auto fail = [&](u16 rc) {
    txn_->Restore(std::move(savepoint));
    return rc;
  };
  // Every name of the record in its folder (a long and a DOS name are two entries).
  NtfsFolderIndexEditor index(*txn_, parent, upcase_);
  for (int names = 0; names < 8; ++names) {
    sIndexPlace found;
    bool any = false;
    if (u16 rc = index.Walk([&](const sIndexPlace &p) {
          if (p.last || (p.reference & 0xFFFFFFFFFFFFull) != n) return true;
          found = p;
          any = true;
          return false;
        }))
      return fail(rc);
    if (!any) break;
    if (u16 rc = index.Remove(found)) return fail(rc);
  }
  // Should the index have given up attributes of its record, its list follows.
  if (u16 rc = RelistBaseRecord(*txn_, parent)) return fail(rc);
  std::vector<sNtfsRun> freed;
  for (const sFAttribute &a : r.attributes)
    if (a.nonResident)
      for (const sNtfsRun &run : a.runs.Runs())
        if (run.kind == kRunAllocated) freed.push_back(run);
  txn_->FreeClusters(freed);
  if (u16 rc = FreeExtensionRecords(*txn_, pieces)) return fail(rc);
  if (u16 rc = ReleaseRecord(*txn_, n)) return fail(rc);
  if (u16 rc = FolderChanged(parent)) return fail(rc);
  return kErrSuccess;
}
