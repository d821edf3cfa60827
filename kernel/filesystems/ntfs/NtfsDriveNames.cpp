// What an NTFS file's other copies of its state say after a write: the times in its
// $STANDARD_INFORMATION, and the $FILE_NAME keys of the folder indexes that name it,
// which repeat its times and sizes so that a folder listing needs no record read.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include "kernel/filesystems/ntfs/CKDriveNTFS.h"
#include "kernel/filesystems/ntfs/NtfsFileNameLayout.h"

namespace {

constexpr u64 kMask48 = 0xFFFFFFFFFFFFull;
// $STANDARD_INFORMATION time fields.
constexpr size_t kInfoCreated = 0, kInfoModified = 8, kInfoChanged = 16, kInfoAccessed = 24;

const sFAttribute *UnnamedData(const sNtfsRecord &r) {
  for (const sFAttribute &a : r.attributes)
    if (a.type == kAttrData && a.name.empty() && a.startVcn == 0) return &a;
  return nullptr;
}

}  // namespace

u64 NtfsTimeNow() {
  // 100-nanosecond steps since 1601, as NTFS keeps times.
  const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return u64(since1970.count() / 100) + 116444736000000000ull;
}

u16 CKDriveNTFS::StampTimes(u32 n, u32 which) {
  std::vector<u8> *record = nullptr;
  if (u16 rc = txn_->Record(n, record)) return rc;
  sAttrSpan span;
  const ByteView v(record->data(), record->size());
  if (!FindAttributeSpan(v, kAttrStandardInformation, u"", span) || v.U8Or(span.offset + ntfsattr::kNonResident))
    return kErrInvalidData;
  const u32 value = span.offset + v.U16Or(span.offset + ntfsattr::kValueOffset);
  if (v.U32Or(span.offset + ntfsattr::kValueLength) < 48 || u64(value) + 48 > span.offset + span.length)
    return kErrInvalidData;
  const u64 now = NtfsTimeNow();
  ByteWriter w(record->data(), record->size());
  if (which & kStampModified) w.U64(value + kInfoModified, now);
  if (which & kStampChanged) w.U64(value + kInfoChanged, now);
  if (which & kStampAccessed) w.U64(value + kInfoAccessed, now);
  txn_->Touch(n);
  return kErrSuccess;
}

u16 CKDriveNTFS::SyncNames(u32 n) {
  sNtfsRecord r;
  if (txn_->Parse(n, r)) return kErrSuccess;
  const sFAttribute *si = r.At(r.standardInformation);
  if (!si || si->value.size() < 48) return kErrSuccess;
  const ByteView info(si->value.data(), si->value.size());
  const u64 times[4] = {info.U64Or(kInfoCreated), info.U64Or(kInfoModified), info.U64Or(kInfoChanged),
                        info.U64Or(kInfoAccessed)};
  // A folder's names give no sizes; a file's repeat those of its unnamed data.
  const sFAttribute *data = r.IsDirectory() ? nullptr : UnnamedData(r);
  const u64 size = data ? data->Size() : 0;
  const u64 allocated = !data ? 0 : data->nonResident ? data->allocatedSize : (data->value.size() + 7) & ~u64(7);

  // The record's own names keep their times (NTFS changes those only when a name is
  // made or changed), but follow the sizes, in whichever of its records they lie.
  for (size_t k = 0; data && k < r.records.size(); ++k) {
    const u32 holder = r.records[k];
    if (std::none_of(r.attributes.begin(), r.attributes.end(),
                     [&](const sFAttribute &a) { return a.type == kAttrFileName && a.recordNumber == holder; }))
      continue;
    std::vector<u8> *record = nullptr;
    if (u16 rc = txn_->Record(holder, record)) return rc;
    for (const sAttrSpan &span : AttributeSpans(ByteView(record->data(), record->size()))) {
      if (span.type != kAttrFileName) continue;
      const ByteView v(record->data(), record->size());
      if (v.U8Or(span.offset + ntfsattr::kNonResident) || v.U32Or(span.offset + ntfsattr::kValueLength) < ntfsname::kName) continue;
      const u32 value = span.offset + v.U16Or(span.offset + ntfsattr::kValueOffset);
      if (u64(value) + ntfsname::kName > span.offset + span.length) continue;
      ByteWriter w(record->data(), record->size());
      w.U64(value + ntfsname::kAllocated, allocated);
      w.U64(value + ntfsname::kDataSize, size);
      txn_->Touch(holder);
    }
  }

  // Every folder key that names the record, in each folder one of its names lies in.
  std::set<u32> folders;
  for (const sFAttribute &a : r.attributes) {
    if (a.type != kAttrFileName || a.nonResident || a.value.size() < ntfsname::kName) continue;
    const u32 folder = u32(ByteView(a.value.data(), a.value.size()).U64Or(ntfsname::kParent) & kMask48);
    if (folder >= 0x78000000u || !folders.insert(folder).second) continue;
    NtfsFolderIndexEditor index(*txn_, folder, upcase_);
    std::vector<sIndexPlace> places;
    if (index.Walk([&](const sIndexPlace &p) {
          if (!p.last && (p.reference & kMask48) == n && p.key.size() >= ntfsname::kName) places.push_back(p);
          return true;
        }))
      continue;  // a folder that cannot be read keeps its keys as they are
    for (const sIndexPlace &p : places) {
      std::vector<u8> key = p.key;
      ByteWriter w(key.data(), key.size());
      w.U64(ntfsname::kCreated, times[0]);
      w.U64(ntfsname::kModified, times[1]);
      w.U64(ntfsname::kChanged, times[2]);
      w.U64(ntfsname::kAccessed, times[3]);
      if (data) {
        w.U64(ntfsname::kAllocated, allocated);
        w.U64(ntfsname::kDataSize, size);
      }
      if (key == p.key) continue;
      if (u16 rc = index.RewriteKey(p, key)) return rc;
    }
  }
  return kErrSuccess;
}

u16 CKDriveNTFS::FolderChanged(u32 folder) {
  // A folder without sound times keeps them; the name it gained or lost stands.
  const u16 rc = StampTimes(folder, kStampModified | kStampChanged | kStampAccessed);
  if (rc == kErrInvalidData) return kErrSuccess;
  if (rc) return rc;
  return SyncNames(folder);
}
