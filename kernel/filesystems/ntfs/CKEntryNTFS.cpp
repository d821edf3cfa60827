/*
 * Stands for one file or folder of an NTFS volume and answers for its sizes, extents and data
 * streams. Fill takes names, times and sizes from an item, while Open, GetExtents and LoadStreams
 * go back to the MFT record through the drive, by record number. The stream list may come late:
 * until it is loaded, the entry counts one stream and works out allocated sizes from what Fill
 * stored. SaveBody and LoadBody handle the same fields in the same order, so a change to one needs
 * the same change in the other.
 */
#include "kernel/filesystems/ntfs/CKEntryNTFS.h"

#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"

namespace {

constexpr u32 kMaxStreams = 127;
constexpr u32 kStreamsFromVersion = 1026;

// Rounds up to whole clusters: 5000 bytes with 4096-byte clusters give 8192, and 0 stays 0. A
// cluster size of 0 returns the size as it is, which avoids a division by zero.
u64 RoundToClusters(u64 size, u64 cluster) { return cluster ? (size + cluster - 1) / cluster * cluster : size; }

}  // namespace

CKDriveNTFS *CKEntryNTFS::Ntfs() const { return static_cast<CKDriveNTFS *>(drive_); }

void CKEntryNTFS::Fill(const sNtfsItem &item) {
  if (item.hasLong) SetName(item.longName);
  if (item.hasShort) SetShortName(item.shortName);
  created_ = item.created;
  modified_ = item.modified;
  accessed_ = item.accessed;
  size_ = item.size;
  startCluster_ = item.startCluster;
  flags_ = item.flags & ~kNtfsParentIsRecord;
  compressedSize_ = item.compressedSize;
  streamsLoaded_ = item.streamsLoaded;
  streams_ = item.streams;
}

// A negative record number marks a placeholder without an MFT record, so it is refused before the
// drive is asked.
u16 CKEntryNTFS::OpenOwnRecord(sNtfsRecord &record, u32 mode) const {
  if (!drive_ || record_ < 0) return kErrInvalidHandle;
  return Ntfs()->OpenEntryRecord(record_, mode, record);
}

const sFAttribute *CKEntryNTFS::DataAttribute(const sNtfsRecord &r, u32 stream) {
  if (stream == 0) return r.At(r.data);
  u32 named = 0;
  for (const sFAttribute &a : r.attributes) {
    // A piece with a start VCN above 0 continues a stream already counted; counting it would shift
    // the numbers of the streams after it.
    if (a.type != kAttrData || a.name.empty() || a.startVcn != 0) continue;
    if (++named == stream) return &a;
  }
  return nullptr;
}

CKHandle *CKEntryNTFS::Open(u32 stream) {
  if (IsFolder() || record_ < 0 || !drive_) return nullptr;
  sNtfsRecord r;
  if (OpenOwnRecord(r, 0)) return nullptr;
  const sFAttribute *a = DataAttribute(r, stream);
  if (!a) return nullptr;
  return new CKHandleNTFS(*Ntfs(), sNtfsStream::From(*a, u32(record_)));
}

bool CKEntryNTFS::GetExtents(u32 stream, tVECTOR<u64> &starts, tVECTOR<u64> &lengths) {
  if (record_ < 0 || !drive_) return false;
  sNtfsRecord r;
  if (OpenOwnRecord(r, 0)) return false;
  // For a folder, stream 0 means the clusters of its index, not a $DATA attribute.
  const sFAttribute *a = stream == 0 && IsFolder() ? r.At(r.indexAllocation) : DataAttribute(r, stream);
  if (!a) return false;
  for (const sNtfsRun &run : a->runs.Runs()) {
    // Runs without clusters on disk keep their length and get kNotSet as start, so positions in
    // the file still add up.
    if (!starts.PushBack(run.kind == kRunAllocated ? run.lcn : kNotSet) || !lengths.PushBack(run.length)) return false;
  }
  return true;
}

u64 CKEntryNTFS::GetAllocatedSize(u32 stream) const {
  if (IsFolder() || !drive_) return CKEntry::GetAllocatedSize(stream);
  // Stream -1 asks for the sum over the streams; without a loaded list it falls through to the
  // size of the main stream below.
  if (stream == u32(-1) && streamsLoaded_) {
    u64 total = 0;
    for (const sNtfsStreamInfo &s : streams_) total += s.allocated;
    return total;
  }
  if (stream != 0 && stream != u32(-1)) {
    return stream < streams_.size() ? streams_[stream].allocated : 0;
  }
  if ((flags_ & kNtfsCompressed) && compressedSize_) return compressedSize_;
  return RoundToClusters(size_, drive_->ClusterBytes());
}

void CKEntryNTFS::LoadStreams() {
  if (streamsLoaded_ || IsFolder()) return;
  sNtfsRecord r;
  sNtfsItem item;
  // On failure streamsLoaded_ stays false, so a later call tries again.
  if (OpenOwnRecord(r, 0) != 0 || !ItemFromRecord(r, item) || !item.streamsLoaded) return;
  streams_ = std::move(item.streams);
  streamsLoaded_ = true;
}

u32 CKEntryNTFS::GetStreamCount() const {
  return streamsLoaded_ && !streams_.empty() ? u32(std::min<size_t>(streams_.size(), kMaxStreams)) : 1;
}

CKString CKEntryNTFS::GetStreamName(u32 stream) const {
  if (stream == 0 || stream >= streams_.size() || stream > 126) return CKString();
  return CKString(streams_[stream].name);
}

u64 CKEntryNTFS::GetStreamSize(u32 stream) const {
  if (stream == 0) return size_;
  if (stream >= streams_.size() || stream > 126) return 0;
  return streams_[stream].size;
}

u32 CKEntryNTFS::GetSaveSize() const {
  u32 size = 68 + 2 * (Name().Length() + GetShortName().Length()) + 10;
  // 30 bytes are the fixed fields SaveBody writes for a stream: 8 + 8 + 8 + 4 + 2.
  for (const sNtfsStreamInfo &s : streams_) size += 30 + 2 * u32(std::min<size_t>(s.name.size(), 255));
  return size;
}

bool CKEntryNTFS::Save(CKRecordStream &out) const { return out.PutU16(kTag) && SaveBody(out); }

bool CKEntryNTFS::SaveBody(CKRecordStream &out) const {
  if (!CKEntry::Save(out) || !out.PutU32(u32(record_))) return false;
  // An unloaded list is written as 0 streams, which LoadBody turns back into not loaded.
  u32 count = streamsLoaded_ ? u32(std::min<size_t>(streams_.size(), kMaxStreams)) : 0;
  if (!out.PutU32(count)) return false;
  for (u32 i = 0; i < count; ++i) {
    const sNtfsStreamInfo &s = streams_[i];
    u16 n = u16(std::min<size_t>(s.name.size(), 255));
    if (!(out.PutU64(s.size) && out.PutU64(s.allocated) && out.PutU64(s.firstCluster) && out.PutU32(s.flags) &&
          out.PutU16(n)))
      return false;
    for (u16 k = 0; k < n; ++k)
      if (!out.PutU16(s.name[k])) return false;
  }
  return true;
}

bool CKEntryNTFS::Load(CKRecordStream &in) {
  u16 tag = 0;
  if (!in.GetU16(tag) || (tag != kTag && tag != kTagAlternative)) return false;
  return LoadBody(in, kStreamsFromVersion);
}

bool CKEntryNTFS::LoadBody(CKRecordStream &in, u32 version) {
  u32 record = 0, count = 0;
  if (!CKEntry::Load(in) || !in.GetU32(record)) return false;
  record_ = i32(record);
  streams_.clear();
  streamsLoaded_ = false;
  if (version < kStreamsFromVersion) return true;
  if (!in.GetU32(count) || count > kMaxStreams) return false;
  for (u32 i = 0; i < count; ++i) {
    sNtfsStreamInfo s;
    u16 n = 0;
    if (!(in.GetU64(s.size) && in.GetU64(s.allocated) && in.GetU64(s.firstCluster) && in.GetU32(s.flags) &&
          in.GetU16(n)))
      return false;
    // Only the first descriptor, the unnamed stream, may have an empty name.
    if (n >= 256 || (n == 0 && i > 0)) return false;
    s.name.resize(n);
    for (u16 k = 0; k < n; ++k) {
      u16 c = 0;
      if (!in.GetU16(c)) return false;
      s.name[k] = char16_t(c);
    }
    // The list ends at the first descriptor whose size is negative.
    if (i64(s.size) < 0) break;
    streams_.push_back(std::move(s));
  }
  streamsLoaded_ = count > 0;
  return true;
}
