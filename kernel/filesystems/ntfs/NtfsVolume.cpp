/*
 * Mounts an NTFS volume and reads its MFT records and attribute streams. Mount opens records 3, 0
 * and 6 in that order and builds the MFT and cluster bitmap streams from the last two. OpenRecord
 * goes through a one-record cache, then OpenCheckedRecord gathers the attributes of the record and
 * its extension records, and Classify notes where the important ones are. ReadStream serves byte
 * ranges from resident bytes, through ReadClusters, or from one read window that all streams
 * share, so even plain reads change the object's state.
 */
#include "kernel/filesystems/ntfs/NtfsVolume.h"

#include <algorithm>
#include <cstring>

#include "kernel/filesystems/ntfs/Lznt1.h"
#include "kernel/filesystems/ntfs/NtfsAttributeList.h"
#include "kernel/filesystems/ntfs/NtfsBitmap.h"
#include "kernel/filesystems/ntfs/NtfsFileNameLayout.h"

namespace {

constexpr u64 kMaxAttributeList = 1u << 20;  // far above what NTFS writes; a bound on damage
constexpr size_t kMaxListRecords = 4096;
constexpr size_t kMaxAttributes = 65536;
constexpr u32 kBootRecord = 7;
constexpr u64 kWindowMax = 64 * 1024;

// A zero divisor gives 0 instead of a fault; CeilDiv(9, 8) is 2.
u64 CeilDiv(u64 a, u64 b) { return b ? (a + b - 1) / b : 0; }

}  // namespace

// A null name means the unnamed attribute. The pointer leads into this record's own list, so it is
// no longer valid once that list grows or the record goes.
const sFAttribute *sNtfsRecord::FindAttribute(u32 type, const char16_t *name) const {
  for (const sFAttribute &a : attributes)
    if (a.type == type && a.name == (name ? name : u"")) return &a;
  return nullptr;
}

NtfsVolume::NtfsVolume(NtfsSectorSource &source, const NtfsGeometry &geometry) : source_(source), g_(geometry) {
  cache_.assign(g_.recordSize, 0);
}

// Reuses the storage of the buffer given back last. The zero fill keeps bytes of an earlier index
// block from showing through.
std::vector<u8> NtfsVolume::TakeIndexBuffer(size_t size) {
  std::vector<u8> b;
  if (!indexPool_.empty()) {
    b = std::move(indexPool_.back());
    indexPool_.pop_back();
  }
  b.assign(size, 0);
  return b;
}

void NtfsVolume::GiveIndexBuffer(std::vector<u8> &&buffer) {
  // With ten spares in the pool nothing is moved, and the caller's buffer keeps its storage.
  if (indexPool_.size() < 10) indexPool_.push_back(std::move(buffer));
}

// Has to run when the bytes behind a record number or stream may differ from what was read before.
// A window length of 0 alone forces ReadStream to load again.
void NtfsVolume::ForgetCaches() {
  cachedNumber_ = 0xFFFFFFFF;
  windowLength_ = 0;
  windowRecord_ = 0xFFFFFFFF;
}

u16 NtfsVolume::ReadSectors(u64 sector, u64 count, u8 *out) {
  u64 total = g_.totalSectors;
  // Comparing with total - sector avoids the overflow that sector + count could run into.
  if (sector > total || count > total - sector) {
    std::memset(out, 0, size_t(count * g_.bytesPerSector));
    return kErrSectorNotFound;
  }
  u16 err = 0;
  // Requests go out in pieces of at most 255 sectors, so 600 sectors become 255, 255 and 90. A
  // failed piece does not stop the rest, and the last error is the one returned.
  while (count) {
    u32 n = count > 255 ? 255 : u32(count);
    u16 e = source_.ReadVolumeSectors(sector, n, out);
    if (e) err = e;
    sector += n;
    count -= n;
    out += size_t(n) * g_.bytesPerSector;
  }
  return err;
}

u16 NtfsVolume::ReadRecordRaw(u32 n, u8 *buffer) {
  u32 size = g_.recordSize;
  // Records below 12 or below the threshold, and all records while mft_ is still empty, are read
  // by their position from a start cluster, as if the MFT were in one piece. The others follow the
  // MFT's run list, which also works when the MFT is fragmented.
  if (mft_ && n >= 12 && n >= g_.recordsPerClusterThreshold) {
    if (u64(n) * size + size > mft_->dataSize) {
      std::memset(buffer, 0, size);
      return kErrHandleEof;
    }
    return ReadStream(*mft_, u64(n) * size, size, buffer);
  }
  // The mirror repeats only the first records of the MFT, so copy 2 uses it just below the
  // threshold.
  u64 cluster = (copy_ == 2 && n < g_.recordsPerClusterThreshold) ? g_.mirrorCluster : g_.mftCluster;
  if (cluster >= g_.totalClusters) {
    std::memset(buffer, 0, size);
    return kErrSectorNotFound;
  }
  return ReadSectors(cluster * g_.sectorsPerCluster + u64(n) * g_.sectorsPerRecord, g_.sectorsPerRecord, buffer);
}

u16 NtfsVolume::ReadRecord(u32 n, bool strict, sRecordCheck &check) {
  if (cachedNumber_ != n) {
    // Forgotten before the read, because a failed read may leave other bytes in cache_ that must
    // not pass as the old record.
    cachedNumber_ = 0xFFFFFFFF;
    u16 e = ReadRecordRaw(n, cache_.data());
    if (e) {
      check = sRecordCheck{};
      check.status = kRecUnreadable;
      return e;
    }
    cachedCheck_ = CheckRecord(cache_.data(), g_.recordSize);
    cachedNumber_ = n;
  }
  check = cachedCheck_;
  if (!check.readable) return kErrInvalidData;
  if (strict && check.status) return kErrInvalidData;
  return 0;
}

u16 NtfsVolume::OpenRecord(u32 n, u32 mode, sNtfsRecord &out) {
  sRecordCheck check;
  out = sNtfsRecord{};
  out.number = n;
  u16 e = ReadRecord(n, mode & kOpenStrict, check);
  out.status = check.status;
  if (e) return e;
  // Extension records are read through ReadRecord, which overwrites cache_, so the base record is
  // handed on as a copy.
  std::vector<u8> copy(cache_);
  return OpenCheckedRecord(n, copy.data(), check, mode, out);
}

namespace {

// Finds and parses the attribute of a checked record with the given type and id.
bool TakeAttribute(ByteView record, const sRecordCheck &check, u32 type, u16 id, u64 clusters, sFAttribute &out) {
  bool found = false;
  WalkAttributes(record, check.firstAttribute, check.usedSize, [&](const sAttrSpan &s) {
    // A record can hold several attributes of one type; the identifier picks the one the list
    // entry names. The walk ends at the first match, even when that attribute does not parse.
    if (s.type != type || record.U16Or(s.offset + 14) != id) return true;
    found = ParseAttribute(record.Sub(s.offset, s.length), clusters, out);
    return false;
  });
  return found;
}

// Joins a later piece of a non-resident attribute to its first piece.
bool JoinPiece(std::vector<sFAttribute> &attributes, const sFAttribute &piece) {
  // False tells the caller to keep the piece as an attribute of its own; true means it was joined
  // or dropped.
  if (!piece.nonResident || piece.startVcn == 0) return false;
  for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
    if (it->type != piece.type || it->name != piece.name || !it->nonResident) continue;
    u64 covered = it->runs.TotalClusters();
    if (piece.startVcn < covered) return true;  // overlapping piece: drop it
    // A gap becomes a sparse run so that later VCNs keep their place: with 100 clusters covered
    // and a piece starting at 160, 60 sparse clusters go in between.
    if (piece.startVcn > covered) {
      std::vector<sNtfsRun> gap{sNtfsRun{0, piece.startVcn - covered, kRunSparse}};
      it->runs.AppendRuns(gap);
    }
    it->runs.AppendRuns(piece.runs.Runs());
    it->lastVcn = piece.lastVcn;
    it->runsComplete = it->runsComplete && piece.runsComplete;
    return true;
  }
  return false;
}

}  // namespace

u16 NtfsVolume::OpenCheckedRecord(u32 n, const u8 *record, const sRecordCheck &check, u32 mode, sNtfsRecord &out,
                                  const ExtensionSource &extension) {
  out = sNtfsRecord{};
  out.number = n;
  out.status = check.status;
  out.typeBits = check.typeBits;
  if (!check.readable) return kErrInvalidData;
  if ((mode & kOpenStrict) && check.status) return kErrInvalidData;
  out.buffer.assign(record, record + g_.recordSize);
  ByteView view(out.buffer.data(), out.buffer.size());
  out.headerFlags = view.U16Or(ntfsrec::kFlags);
  out.sequence = view.U16Or(ntfsrec::kSequenceNumber);
  // The low 48 bits hold the base record's number. When they are not zero this is an extension
  // record, which is reached through its base and not opened by itself.
  if (view.U64Or(ntfsrec::kBaseReference) & 0xFFFFFFFFFFFFull) return kErrUnknown;
  out.records.push_back(n);
  u64 clusters = g_.totalClusters;
  bool firstOnly = mode & kOpenFirstPieces;

  // Numbers from kSyntheticRecordBase up are not places in the MFT, so no attribute list is
  // followed for them and only the attributes inside the record itself are taken.
  const bool hasList = (check.typeBits & kHasAttributeList) && n <= 0x77FFFFFF;
  if (!hasList) {
    u32 index = 0;
    WalkAttributes(view, check.firstAttribute, check.usedSize, [&](const sAttrSpan &s) {
      if (s.type > 4095) return false;
      if (s.type == kAttrAttributeList) return true;
      sFAttribute a;
      if (!ParseAttribute(view.Sub(s.offset, s.length), clusters, a)) return true;
      if (firstOnly && a.nonResident && a.startVcn != 0) return true;
      a.recordIndex = 0;
      a.recordNumber = n;
      if (!JoinPiece(out.attributes, a)) out.attributes.push_back(std::move(a));
      return ++index < kMaxAttributes;
    });
    Classify(out);
    return 0;
  }

  // The attribute list names every piece and the record that holds it.
  sFAttribute listAttribute;
  bool haveList = false;
  WalkAttributes(view, check.firstAttribute, check.usedSize, [&](const sAttrSpan &s) {
    if (s.type != kAttrAttributeList) return true;
    haveList = ParseAttribute(view.Sub(s.offset, s.length), clusters, listAttribute);
    return false;
  });
  if (!haveList) return kErrUnknown;
  std::vector<u8> listBytes;
  if (!listAttribute.nonResident) {
    listBytes = listAttribute.value;
  } else {
    u64 size = std::min<u64>(listAttribute.dataSize, kMaxAttributeList);
    listBytes.assign(size_t(size), 0);
    sNtfsStream s = sNtfsStream::From(listAttribute, n);
    s.dataSize = size;
    if (size && ReadStream(s, 0, size, listBytes.data())) return kErrUnknown;
  }
  std::vector<sAttrListEntry> entries;
  // The count is still 0 while Mount opens its first records, record 0 included; until it is
  // known, the start of the synthetic numbers is the limit.
  u64 recordLimit = recordCount_ ? recordCount_ : 0x78000000;
  if (!ParseAttributeList(ByteView(listBytes.data(), listBytes.size()), recordLimit, entries)) return kErrUnknown;

  // Extension records, each read once and kept only when it names this base record.
  std::vector<std::vector<u8>> buffers{out.buffer};
  // buffers, checks and usable run parallel to out.records, with the base record at index 0. A
  // record that fails still gets its entry, otherwise the indexes after it would shift.
  std::vector<sRecordCheck> checks{check};
  std::vector<bool> usable{true};
  for (const sAttrListEntry &e : entries) {
    if (std::find(out.records.begin(), out.records.end(), e.recordNumber) != out.records.end()) continue;
    if (out.records.size() >= kMaxListRecords) return kErrUnknown;
    out.records.push_back(e.recordNumber);
    sRecordCheck c;
    std::vector<u8> bytes;
    bool ok = false;
    // When given, the caller's source replaces the MFT lookup for every extension record, and a
    // buffer that is not exactly one record long is refused.
    if (extension) {
      ok = extension(e.recordNumber, bytes, c) == 0 && bytes.size() == g_.recordSize;
    } else {
      ok = ReadRecord(e.recordNumber, false, c) == 0;
      if (ok) bytes = cache_;
    }
    ok = ok && (ByteView(bytes.data(), bytes.size()).U64Or(ntfsrec::kBaseReference) & 0xFFFFFFFFFFFFull) == n;
    buffers.emplace_back(ok ? std::move(bytes) : std::vector<u8>());
    checks.push_back(c);
    usable.push_back(ok);
  }
  // List order matters here: JoinPiece can only extend a piece that has already been taken, so the
  // first piece has to come before its followers.
  for (const sAttrListEntry &e : entries) {
    if (firstOnly && e.startVcn != 0) continue;
    size_t index = size_t(std::find(out.records.begin(), out.records.end(), e.recordNumber) - out.records.begin());
    if (!usable[index]) continue;
    sFAttribute a;
    ByteView rv(buffers[index].data(), buffers[index].size());
    if (!TakeAttribute(rv, checks[index], e.type, e.id, clusters, a)) continue;
    if (a.type == kAttrAttributeList) continue;
    a.recordIndex = u32(index);
    a.recordNumber = e.recordNumber;
    if (!JoinPiece(out.attributes, a)) out.attributes.push_back(std::move(a));
    if (out.attributes.size() >= kMaxAttributes) break;
  }
  Classify(out);
  return 0;
}

void NtfsVolume::Classify(sNtfsRecord &r) {
  int longNamespace = -1;
  for (size_t i = 0; i < r.attributes.size(); ++i) {
    const sFAttribute &a = r.attributes[i];
    int index = int(i);
    switch (a.type) {
      case kAttrStandardInformation:
        if (r.standardInformation < 0 && !a.nonResident) {
          r.standardInformation = index;
          ByteView v(a.value.data(), a.value.size());
          u32 word = v.U32Or(32);
          r.attributesWord |= word & 0xFFFF;
          if (r.IsDirectory() && (word & 0x10000000)) r.attributesWord |= 0x10;
        }
        break;
      case kAttrFileName: {
        if (!a.name.empty() || a.nonResident || a.value.size() < ntfsname::kName) break;
        u8 ns = a.value[ntfsname::kNamespace];
        if (ns == ntfsname::kDosNamespace) {
          if (r.shortName < 0) r.shortName = index;
        } else if (ns <= 3) {
          // Win32 names win over POSIX ones.
          int rank = ns == 0 ? 0 : 1;
          // Within one rank the first name stays. A POSIX name followed by a Win32 name ends with
          // the Win32 one, while a second Win32 name, such as that of another hard link, changes
          // nothing.
          if (r.longName < 0 || rank > longNamespace) {
            r.longName = index;
            longNamespace = rank;
          }
        }
        break;
      }
      case kAttrData:
        ++r.dataCount;
        if (!a.name.empty()) {
          r.attributesWord |= 0x20000;
        } else if (a.startVcn == 0 && r.data < 0) {
          r.data = index;
          if (!a.nonResident) r.attributesWord |= 0x400000;
        }
        break;
      case kAttrIndexRoot:
        if (a.Named(u"$I30") && !a.nonResident && r.indexRoot < 0) {
          r.indexRoot = index;
          r.attributesWord |= 0x10;
          r.indexBlockSize = ByteView(a.value.data(), a.value.size()).U32Or(8);
        }
        break;
      case kAttrIndexAllocation:
        if (a.Named(u"$I30") && a.nonResident && a.startVcn == 0 && r.indexAllocation < 0) r.indexAllocation = index;
        break;
      case kAttrBitmap:
        // The folder index's bitmap replaces one found earlier; a bitmap of another name only
        // fills an empty slot. Mount finds the MFT's own bitmap through this field.
        if (r.bitmap < 0 || a.Named(u"$I30")) r.bitmap = index;
        break;
      case kAttrLoggedUtilityStream:
        if (a.Named(u"$EFS")) {
          r.efs = index;
          r.attributesWord |= 0x4000;
        }
        break;
      default: break;
    }
  }
}

u16 NtfsVolume::ReadClusters(const sNtfsStream &s, u64 vcn, u64 count, u8 *out) {
  u16 err = 0;
  u32 bpc = g_.bytesPerCluster;
  while (count) {
    sRunLookup look = s.runs.Find(vcn);
    if (look.remaining == 0) {
      std::memset(out, 0, size_t(count * bpc));
      // Past the last run, the cluster total tells two cases apart: runs that cover the allocated
      // size mean a true end of the stream, fewer mean that part of the run list is lacking.
      bool complete = s.runs.TotalClusters() * bpc >= s.allocatedSize;
      return complete ? kErrHandleEof : kErrInvalidHandle;
    }
    u64 n = std::min(count, look.remaining);
    // Cluster 0 holds the boot sector, which belongs to record 7 alone. In any other stream an
    // allocated run at cluster 0 is treated as a hole and reads as zeros.
    if (look.kind == kRunSparse || (look.kind == kRunAllocated && look.lcn == 0 && s.recordNumber != kBootRecord)) {
      std::memset(out, 0, size_t(n * bpc));
    } else if (look.kind == kRunUnreadable) {
      std::memset(out, 0, size_t(n * bpc));
      err = kErrSectorNotFound;
    } else {
      const u64 first = look.lcn * g_.sectorsPerCluster;
      // Passes on the whole rest of the run, not just the n clusters wanted now, so that reading
      // ahead can cover the calls that follow.
      ahead_.Before(first, look.remaining * g_.sectorsPerCluster,
                    [this](u64 f, u64 k) { source_.ReadAheadVolumeSectors(f, k); });
      u16 e = ReadSectors(first, n * g_.sectorsPerCluster, out);
      if (e) err = e;
    }
    vcn += n;
    count -= n;
    out += size_t(n * bpc);
  }
  return err;
}

u16 NtfsVolume::LoadWindow(const sNtfsStream &s, u64 offset) {
  u32 bpc = g_.bytesPerCluster;
  windowLength_ = 0;
  windowRecord_ = s.recordNumber;
  windowAttribute_ = s.attributeId;
  if (s.Compressed() && bpc <= 4096) {
    // With 4096-byte clusters and a compression unit of 4, a unit is 16 clusters or 65536 bytes.
    // Offset 100000 then lies in the second unit, so first is 16 and the window starts at byte
    // 65536.
    u32 unitClusters = 1u << std::min<u32>(s.compressionUnit, 4);
    u64 unitBytes = u64(unitClusters) * bpc;
    u64 first = offset / unitBytes * unitClusters;
    window_.assign(size_t(unitBytes), 0);
    // A compressed unit is its compressed clusters followed by a sparse tail.
    u64 stored = 0;
    bool anyData = false;
    // Counts the clusters before the first hole. None means a unit of zeros, all of them mean data
    // stored uncompressed, and a number between, such as 5 of 16, means LZNT1 data to unpack.
    while (stored < unitClusters) {
      sRunLookup look = s.runs.Find(first + stored);
      if (look.remaining == 0 || look.kind == kRunSparse) break;
      anyData = true;
      stored += std::min<u64>(look.remaining, unitClusters - stored);
    }
    u16 err = 0;
    if (!anyData) {
      // Entirely sparse: zeros.
    } else if (stored == unitClusters) {
      err = ReadClusters(s, first, unitClusters, window_.data());
    } else {
      std::vector<u8> packed(size_t(stored * bpc));
      err = ReadClusters(s, first, stored, packed.data());
      size_t produced = 0;
      if (!Lznt1Decompress(ByteView(packed.data(), packed.size()), window_.data(), window_.size(), produced)) {
        windowLength_ = 0;
        return kErrUnknown;
      }
    }
    windowOffset_ = first * bpc;
    windowLength_ = unitBytes;
    return err == kErrHandleEof ? 0 : err;
  }
  // Uncompressed windows are 16 sectors, or less for a small stream, and start at a multiple of
  // their size. With 512-byte sectors, offset 10000 loads bytes 8192 to 16383.
  u64 size = 16ull * g_.bytesPerSector;
  u64 allocated = CeilDiv(s.allocatedSize, g_.bytesPerSector) * g_.bytesPerSector;
  if (allocated && size > allocated) size = allocated;
  if (size > kWindowMax) size = kWindowMax;
  if (size < g_.bytesPerSector) size = g_.bytesPerSector;
  u64 start = offset / size * size;
  window_.assign(size_t(size), 0);
  u16 err = 0;
  // Read sector by sector range through the runs: the window may be smaller than a cluster.
  u64 done = 0;
  while (done < size) {
    u64 byte = start + done;
    u64 vcn = byte / bpc;
    u64 within = byte % bpc;
    u64 piece = std::min<u64>(size - done, bpc - within);
    sRunLookup look = s.runs.Find(vcn);
    if (look.remaining == 0) {
      bool complete = s.runs.TotalClusters() * bpc >= s.allocatedSize;
      if (!complete) err = kErrInvalidHandle;
      break;
    }
    // One piece may cross cluster borders as long as the run goes on. Window and clusters are
    // whole sectors, so the division by the sector size below leaves nothing over.
    piece = std::min<u64>(size - done, look.remaining * bpc - within);
    if (look.kind == kRunUnreadable) {
      err = kErrSectorNotFound;
    } else if (look.kind == kRunAllocated && !(look.lcn == 0 && s.recordNumber != kBootRecord)) {
      u64 sector = look.lcn * g_.sectorsPerCluster + within / g_.bytesPerSector;
      u16 e = ReadSectors(sector, piece / g_.bytesPerSector, window_.data() + done);
      if (e) err = e;
    }
    done += piece;
  }
  windowOffset_ = start;
  windowLength_ = size;
  return err;
}

u16 NtfsVolume::ReadStream(const sNtfsStream &s, u64 offset, u64 count, u8 *out) {
  // The whole range has to lie inside the data size; a request that reaches past it fails without
  // delivering a part. The subtraction keeps offset + count from overflowing.
  if (offset > s.dataSize || count > s.dataSize - offset) return kErrHandleEof;
  if (count == 0) return 0;
  if (s.resident) {
    if (offset + count > s.residentBytes.size()) return kErrHandleEof;
    std::memcpy(out, s.residentBytes.data() + offset, size_t(count));
    return 0;
  }
  u16 err = 0;
  u32 bpc = g_.bytesPerCluster;
  // Must stay the same test as in LoadWindow. If the two differed, the direct path below could
  // hand out compressed clusters as file data.
  bool decoded = s.Compressed() && bpc <= 4096;
  while (count) {
    if (offset >= s.initializedSize) {
      // Past the initialized size the stream reads as zeros.
      std::memset(out, 0, size_t(count));
      break;
    }
    // Stops at the initialized size, so a read that crosses it gets stored bytes first and zeros
    // in a later round.
    u64 limit = std::min(count, s.initializedSize - offset);
    bool inWindow = windowLength_ && windowRecord_ == s.recordNumber && windowAttribute_ == s.attributeId &&
                    offset >= windowOffset_ && offset < windowOffset_ + windowLength_;
    if (!inWindow && !decoded && offset % bpc == 0 && limit >= bpc) {
      // Large aligned reads go straight into the caller's buffer.
      u64 clusters = std::min<u64>(limit / bpc, 255);
      u16 e = ReadClusters(s, offset / bpc, clusters, out);
      if (e) err = e;
      u64 n = clusters * bpc;
      offset += n;
      count -= n;
      out += n;
      continue;
    }
    if (!inWindow) {
      u16 e = LoadWindow(s, offset);
      // The unit could not be unpacked. The rest of the buffer is zeroed, so the caller does not
      // see leftovers of its own memory as file data.
      if (e == kErrUnknown) {
        std::memset(out, 0, size_t(count));
        return e;
      }
      if (e) err = e;
      if (!windowLength_) {
        std::memset(out, 0, size_t(count));
        return err ? err : u16(kErrHandleEof);
      }
    }
    u64 n = std::min(limit, windowOffset_ + windowLength_ - offset);
    std::memcpy(out, window_.data() + (offset - windowOffset_), size_t(n));
    offset += n;
    count -= n;
    out += n;
  }
  return err;
}

bool NtfsVolume::CountBitmap() {
  freeClusters_ = 0;
  u64 clusters = g_.totalClusters;
  highestCluster_ = clusters ? clusters - 1 : 0;
  if (!bitmap_ || bitmap_->dataSize < CeilDiv(clusters, 8)) return false;
  u64 low = 0;
  // The clusters of the MFT's first run are in use for certain, so its end is a lower bound for a
  // believable highest used cluster.
  if (mft_ && !mft_->runs.Empty()) {
    const sNtfsRun &r = mft_->runs.Runs().front();
    if (r.kind == kRunAllocated) low = r.lcn + r.length;
  }
  constexpr u64 kPiece = 64 * 1024;
  std::vector<u8> piece(kPiece);
  u64 highest = kNotSet, freeCount = 0;
  // For 1000000 clusters the bitmap is 125000 bytes, read as 65536 and 59464. Bits past the last
  // cluster are left out of the count, and since pieces ascend, the last one with a set bit gives
  // the highest cluster.
  for (u64 byte = 0; byte * 8 < clusters; byte += kPiece) {
    u64 n = std::min<u64>(kPiece, CeilDiv(clusters, 8) - byte);
    if (ReadStream(*bitmap_, byte, n, piece.data())) {
      freeClusters_ = 0;
      return false;
    }
    u64 bits = std::min<u64>(n * 8, clusters - byte * 8);
    freeCount += CountClearBits(piece.data(), 0, bits);
    u64 top = HighestSetBit(piece.data(), 0, bits);
    if (top != kNotSet) highest = byte * 8 + top;
  }
  freeClusters_ = freeCount;
  // A result below the end of the MFT's first run contradicts the MFT itself, so the volume's last
  // cluster, set at the start, stays.
  if (highest != kNotSet && highest >= low) highestCluster_ = highest;
  return true;
}

bool NtfsVolume::IsClusterFree(u64 cluster) {
  // Without a bitmap, past the volume's end or after a read error the answer is "not free", so an
  // unknown cluster is not offered for use. Cluster 19 is bit 3 of byte 2.
  if (!bitmap_ || cluster >= g_.totalClusters) return false;
  u8 byte = 0;
  if (ReadStream(*bitmap_, cluster / 8, 1, &byte)) return false;
  return !(byte >> (cluster % 8) & 1);
}

bool NtfsVolume::Mount(int copy) {
  if (copy != 1 && copy != 2) return false;
  copy_ = copy;
  ForgetCaches();
  mft_.reset();
  mftBitmap_.reset();
  bitmap_.reset();
  label_.clear();
  versionMajor_ = versionMinor_ = 0;
  haveVolumeInformation_ = false;
  recordCount_ = 0;
  freeClusters_ = 0;
  firstFreeRecord_ = kNotSet;
  // A failed step clears ok but does not end the mount, so whatever can be read of a damaged
  // volume is still set up.
  bool ok = true;

  sNtfsRecord volume;
  if (OpenRecord(3, 0, volume) == 0) {
    if (const sFAttribute *name = volume.FindAttribute(kAttrVolumeName, nullptr); name && !name->nonResident) {
      // At most 64 bytes, or 32 UTF-16 units, of the name are taken.
      size_t bytes = std::min<size_t>(name->value.size(), 64);
      if (bytes > 1) label_ = ReadName(ByteView(name->value.data(), bytes), 0, bytes / 2);
    }
    const sFAttribute *info = volume.FindAttribute(kAttrVolumeInformation, nullptr);
    if (info && !info->nonResident && info->value.size() >= 12) {
      versionMajor_ = info->value[8];
      versionMinor_ = info->value[9];
      haveVolumeInformation_ = true;
    } else {
      ok = false;
    }
  } else {
    ok = false;
  }

  sNtfsRecord mft;
  // mft_ is empty here, so record 0 is found by position alone; every later read through the run
  // list builds on this step.
  if (OpenRecord(0, 0, mft) == 0 && mft.At(mft.data) && mft.At(mft.data)->nonResident) {
    mft_ = std::make_unique<sNtfsStream>(sNtfsStream::From(*mft.At(mft.data), 0));
    // A damaged size must not make the scan walk past what the runs and the volume hold.
    u64 bytes = std::min(mft_->dataSize, mft_->runs.TotalClusters() * g_.bytesPerCluster);
    bytes = std::min(bytes, g_.totalClusters * g_.bytesPerCluster);
    recordCount_ = std::min<u64>(bytes / g_.recordSize, 0x7FFFFFFF);
    if (const sFAttribute *b = mft.At(mft.bitmap)) {
      mftBitmap_ = std::make_unique<sNtfsStream>(sNtfsStream::From(*b, 0));
      u64 bytes = std::min<u64>(mftBitmap_->dataSize, CeilDiv(recordCount_, 8));
      std::vector<u8> piece(4096);
      // Starting at byte 2 leaves out records 0 to 15. If byte 3 is the first that is not 0xFF and
      // holds 0x07, its lowest clear bit is 3 and the record is 3 * 8 + 3 = 27.
      for (u64 at = 2; at < bytes && firstFreeRecord_ == kNotSet; at += piece.size()) {
        u64 n = std::min<u64>(piece.size(), bytes - at);
        if (ReadStream(*mftBitmap_, at, n, piece.data())) break;
        for (u64 i = 0; i < n; ++i) {
          if (piece[i] == 0xFF) continue;
          for (u32 bit = 0; bit < 8; ++bit)
            if (!(piece[i] >> bit & 1)) {
              u64 record = (at + i) * 8 + bit;
              if (record < recordCount_) firstFreeRecord_ = record;
              break;
            }
          break;
        }
      }
    }
  } else {
    ok = false;
  }
  // Records read while mft_ was empty were located by position. The run list may place the same
  // number elsewhere, so nothing cached before this point may be used again.
  ForgetCaches();

  sNtfsRecord bitmap;
  if (OpenRecord(6, 0, bitmap) == 0 && bitmap.At(bitmap.data)) {
    bitmap_ = std::make_unique<sNtfsStream>(sNtfsStream::From(*bitmap.At(bitmap.data), 6));
    CountBitmap();
  } else {
    ok = false;
    highestCluster_ = g_.totalClusters ? g_.totalClusters - 1 : 0;
  }

  bitmapBytes_ = g_.totalClusters / 8;
  if (!bitmap_ || bitmap_->dataSize < bitmapBytes_) {
    bitmapBytes_ = 0;
    freeClusters_ = 0;
  }
  // 32 records of 1024 bytes take 8 clusters of 4096. With 4096-byte index blocks, reserve_ then
  // becomes 8 + 4 + 7 = 19. Both values are capped to fit 16 bits.
  clusters32_ = u16(std::min<u64>(CeilDiv(32ull * g_.recordSize, g_.bytesPerCluster), 0xFFFF));
  reserve_ = u16(std::min<u64>(clusters32_ + 4 * CeilDiv(g_.indexBlockSize, g_.bytesPerCluster) + 7, 0xFFFF));
  u64 c = g_.totalClusters;
  // One byte more than the cluster count itself needs, up to 7: 1000000 clusters need 3 bytes,
  // which gives 4.
  runWidth_ = c <= 0xFF ? 2 : c <= 0xFFFF ? 3 : c <= 0xFFFFFF ? 4 : c < (1ull << 32) ? 5 : c < (1ull << 40) ? 6 : 7;
  return ok;
}
