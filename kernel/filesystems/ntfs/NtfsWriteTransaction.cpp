/*
 * Collects changes to an NTFS volume in memory and writes them to the disk in a fixed order.
 * Bitmap and other stream sectors are staged in one map and whole MFT records in another; reads
 * made through the transaction lay the staged sectors over those on the disk, so each step sees
 * the ones before it. Allocation marks bits in the staged bitmaps, while freed clusters wait in a
 * list until the commit. Commit writes all of it between setting and clearing the volume's dirty
 * flag. File data goes to the disk at once, so a savepoint can undo staged metadata but not file
 * data.
 */
#include "kernel/filesystems/ntfs/NtfsWriteTransaction.h"

#include <algorithm>
#include <cstring>

#include "kernel/filesystems/ntfs/NtfsLogFileState.h"

namespace {

constexpr u32 kMftRecord = 0, kMirrorRecord = 1, kLogFileRecord = 2, kVolumeRecord = 3;
// AllocateRecord starts its search here, so records 0 to 23 are not handed out.
constexpr u32 kFirstUserRecord = 24;
constexpr u16 kVolumeIsDirty = 0x0001;
// Offset of the 16-bit flags inside the attribute value; the value must therefore hold at least 12
// bytes.
constexpr size_t kVolumeFlagsOffset = 10;

}  // namespace

// The $MFT stream and its bitmap stream are copied because GrowMft extends them before anything is
// on the disk, while the volume keeps the mounted state. A stream missing from the volume leaves a
// null pointer, which the methods that need it turn into an error.
NtfsWriteTransaction::NtfsWriteTransaction(NtfsVolume &volume, NtfsSectorSource &source, NtfsSectorSink &sink)
    : volume_(volume), source_(source), sink_(sink), g_(volume.Geometry()) {
  freeClusters_ = volume_.FreeClusters();
  if (volume_.MftStream()) mft_ = std::make_unique<sNtfsStream>(*volume_.MftStream());
  if (volume_.MftBitmapStream()) mftBitmap_ = std::make_unique<sNtfsStream>(*volume_.MftBitmapStream());
  recordCount_ = volume_.RecordCount();
  // The transaction's writes are flushed where their order matters (Commit), not one by
  // one.
  (void)sink_.DeferSync(true);
}

// Changes that were staged but not committed vanish with the maps; only the sink's sync mode has
// to be put back.
NtfsWriteTransaction::~NtfsWriteTransaction() { (void)sink_.DeferSync(false); }

// Takes deep copies, the two streams included, so later growth of the MFT does not reach into the
// savepoint. The results of CheckWritable are left out because they describe the volume, not the
// pending changes.
NtfsWriteTransaction::sSavepoint NtfsWriteTransaction::Save() const {
  sSavepoint s{records_, dirtyRecords_, sectors_, pendingFree_, recordsTaken_, freeClusters_, nullptr, nullptr,
               recordCount_};
  if (mft_) s.mft = std::make_unique<sNtfsStream>(*mft_);
  if (mftBitmap_) s.mftBitmap = std::make_unique<sNtfsStream>(*mftBitmap_);
  return s;
}

// Consumes the savepoint, so it serves once. Record pointers obtained earlier point into the
// replaced map and must be fetched again.
void NtfsWriteTransaction::Restore(sSavepoint &&s) {
  records_ = std::move(s.records);
  dirtyRecords_ = std::move(s.dirtyRecords);
  sectors_ = std::move(s.sectors);
  pendingFree_ = std::move(s.pendingFree);
  recordsTaken_ = std::move(s.recordsTaken);
  freeClusters_ = s.freeClusters;
  mft_ = std::move(s.mft);
  mftBitmap_ = std::move(s.mftBitmap);
  recordCount_ = s.recordCount;
}

// Decides whether the volume may be written: the run lists must agree with the boot sector's
// geometry, and the log must hold no outstanding work. Success is remembered in checked_, so the
// log is examined once per transaction object; it also sets up mirror_ and mirrorRecords_, which
// WriteRecordNow relies on.
u16 NtfsWriteTransaction::CheckWritable() {
  if (checked_) return kErrSuccess;
  const sNtfsStream *mft = mft_.get();
  const sNtfsStream *bitmap = volume_.VolumeBitmapStream();
  if (!mft || !bitmap || bitmap->resident || volume_.BitmapBytes() == 0) return kErrInvalidDrive;
  // Records below the threshold are read straight from the boot sector's cluster; the
  // runs must agree, or what is written would not be what is read.
  u64 sector = 0;
  if (!MapSector(*mft, 0, sector) || sector != g_.mftCluster * g_.sectorsPerCluster) return kErrInvalidDrive;
  if (!mirror_) {
    sNtfsRecord m;
    if (Parse(kMirrorRecord, m)) return kErrInvalidDrive;
    const sFAttribute *data = m.At(m.data);
    if (!data || !data->nonResident || data->runs.Empty()) return kErrInvalidDrive;
    mirror_ = std::make_unique<sNtfsStream>(sNtfsStream::From(*data, kMirrorRecord));
    if (!MapSector(*mirror_, 0, sector) || sector != g_.mirrorCluster * g_.sectorsPerCluster) return kErrInvalidDrive;
    // Only records that fit in the mirror's data and lie below the threshold are mirrored. A
    // 4096-byte mirror with 1024-byte records gives 4, unless the threshold is lower.
    mirrorRecords_ = std::min<u64>(mirror_->dataSize / g_.recordSize, g_.recordsPerClusterThreshold);
    if (mirrorRecords_ == 0) return kErrInvalidDrive;
  }
  sNtfsRecord log;
  if (Parse(kLogFileRecord, log)) return kErrAccessDenied;
  const sFAttribute *data = log.At(log.data);
  if (!data || !data->nonResident) return kErrAccessDenied;
  sNtfsStream s = sNtfsStream::From(*data, kLogFileRecord);
  // At most the first 128 KiB of the log is examined; a log shorter than 8192 bytes or one with a
  // read error refuses writing.
  std::vector<u8> pages(std::min<u64>(s.dataSize, 128 * 1024), 0);
  if (pages.size() < 8192 || volume_.ReadStream(s, 0, pages.size(), pages.data())) return kErrAccessDenied;
  const eLogFileState state = LogFileState(ByteView(pages.data(), pages.size()));
  // A log in any other state may hold operations that would later be replayed over what is written
  // here.
  if (state != eLogFileState::Empty && state != eLogFileState::Clean) return kErrAccessDenied;
  checked_ = true;
  return kErrSuccess;
}

// Loads the record on first use and afterwards returns the same held copy, so edits by different
// methods add up. Loading does not put n into dirtyRecords_, the set that Commit writes: a caller
// that edits the bytes must also mark the record.
u16 NtfsWriteTransaction::Record(u32 n, std::vector<u8> *&record) {
  record = nullptr;
  auto it = records_.find(n);
  if (it == records_.end()) {
    // Numbers below the threshold pass even when they exceed the record count, since those records
    // are read by way of the boot sector's cluster.
    if (n >= recordCount_ && n >= g_.recordsPerClusterThreshold) return kErrInvalidData;
    std::vector<u8> bytes(g_.recordSize, 0);
    if (u16 rc = volume_.ReadRecordRaw(n, bytes.data())) return rc;
    const sRecordCheck check = CheckRecord(bytes.data(), g_.recordSize);
    // Only a sound record is changed; the one flaw accepted is a record not in use.
    if (!check.readable || (check.status & ~u16(kRecNotInUse))) return kErrInvalidData;
    sRecordLayout layout;
    if (!ReadRecordLayout(ByteView(bytes.data(), bytes.size()), layout)) return kErrInvalidData;
    it = records_.emplace(n, std::move(bytes)).first;
  }
  record = &it->second;
  return kErrSuccess;
}

u16 NtfsWriteTransaction::Parse(u32 n, sNtfsRecord &out) {
  std::vector<u8> *record = nullptr;
  if (u16 rc = Record(n, record)) return rc;
  // The check applies the fix-ups, so it reads the record as it would go to disk: the
  // bytes that end each sector may have changed since the record was read.
  std::vector<u8> copy;
  sRecordCheck check;
  if (u16 rc = AsOnDisk(*record, copy, check)) return rc;
  // Extension records as this transaction has them.
  const NtfsVolume::ExtensionSource extension = [this](u32 e, std::vector<u8> &bytes, sRecordCheck &c) -> u16 {
    std::vector<u8> *held = nullptr;
    if (u16 rc = Record(e, held)) return rc;
    return AsOnDisk(*held, bytes, c);
  };
  // Mode 0 leaves out kOpenStrict because Record also accepts a record not in use, whose status
  // bit strict mode would refuse.
  return volume_.OpenCheckedRecord(n, copy.data(), check, 0, out, extension);
}

// Seals a scratch copy and checks the result, which removes the fix-ups again. The caller gets a
// verified, fixed-up copy, and the held record is not touched.
u16 NtfsWriteTransaction::AsOnDisk(const std::vector<u8> &record, std::vector<u8> &copy, sRecordCheck &check) const {
  std::vector<u8> scratch = record;
  if (!SealMultiSector(scratch, copy)) return kErrInvalidData;
  check = CheckRecord(copy.data(), g_.recordSize);
  return check.readable ? u16(kErrSuccess) : u16(kErrInvalidData);
}

// ---------------------------------------------------------------- sectors

u16 NtfsWriteTransaction::ReadSectors(u64 sector, u32 count, u8 *out) {
  const u32 bps = g_.bytesPerSector;
  // Comparing count with the space left, rather than adding it to sector, keeps a huge value from
  // wrapping past the test.
  if (sector >= g_.totalSectors || count > g_.totalSectors - sector) return kErrSectorNotFound;
  u16 err = 0;
  for (u32 done = 0; done < count;) {
    const u32 n = std::min<u32>(count - done, 255);
    // A failed batch does not stop the loop: the remaining sectors are still read, and the last
    // error is returned at the end.
    if (u16 e = source_.ReadVolumeSectors(sector + done, n, out + size_t(done) * bps)) err = e;
    done += n;
  }
  // Staged sectors replace what came from the disk. Without this, a second bitmap change in the
  // same sector would start from the old bits and lose the first one.
  for (auto it = sectors_.lower_bound(sector); it != sectors_.end() && it->first < sector + count; ++it)
    std::memcpy(out + size_t(it->first - sector) * bps, it->second.data(), bps);
  return err;
}

u16 NtfsWriteTransaction::StageSectors(u64 sector, u32 count, const u8 *in) {
  const u32 bps = g_.bytesPerSector;
  // The limit here is whole clusters, while ReadSectors goes up to the volume's last sector. The
  // cluster test comes first so that the subtraction in the second test cannot wrap.
  if (!g_.ClusterInside(sector / g_.sectorsPerCluster, 1) ||
      u64(count) > g_.totalClusters * g_.sectorsPerCluster - sector)
    return kErrSectorNotFound;
  // Staging a sector again replaces its earlier bytes, so Commit writes each sector once, in its
  // latest form.
  for (u32 i = 0; i < count; ++i) sectors_[sector + i].assign(in + size_t(i) * bps, in + size_t(i + 1) * bps);
  return kErrSuccess;
}

// Turns a byte offset in a stream into a volume sector. With 4096-byte clusters, 512-byte sectors
// and VCN 1 at cluster 100, offset 5000 gives 100 * 8 + 904 / 512 = 801. Resident streams, sparse
// runs, cluster 0 and offsets past the run list have no sector to write and return false.
bool NtfsWriteTransaction::MapSector(const sNtfsStream &s, u64 offset, u64 &sector) const {
  if (s.resident) return false;
  const u64 vcn = offset / g_.bytesPerCluster;
  const sRunLookup look = s.runs.Find(vcn);
  if (look.remaining == 0 || look.kind != kRunAllocated || look.lcn == 0) return false;
  if (!g_.ClusterInside(look.lcn, 1)) return false;
  sector = look.lcn * g_.sectorsPerCluster + (offset % g_.bytesPerCluster) / g_.bytesPerSector;
  return true;
}

// Goes one sector at a time, mapping each anew, because neighbouring sectors may lie in different
// runs. With 512-byte sectors, 100 bytes at offset 1000 are taken as 24 and then 76. The run list
// is the limit, not the data size.
u16 NtfsWriteTransaction::ReadStreamBytes(const sNtfsStream &s, u64 offset, u64 count, u8 *out) {
  const u32 bps = g_.bytesPerSector;
  std::vector<u8> piece(bps);
  while (count) {
    u64 sector = 0;
    if (!MapSector(s, offset, sector)) return kErrInvalidData;
    if (u16 rc = ReadSectors(sector, 1, piece.data())) return rc;
    const u64 within = offset % bps, n = std::min<u64>(count, bps - within);
    std::memcpy(out, piece.data() + within, size_t(n));
    out += n, offset += n, count -= n;
  }
  return kErrSuccess;
}

u16 NtfsWriteTransaction::StageStreamBytes(const sNtfsStream &s, u64 offset, u64 count, const u8 *in) {
  const u32 bps = g_.bytesPerSector;
  std::vector<u8> piece(bps);
  while (count) {
    u64 sector = 0;
    if (!MapSector(s, offset, sector)) return kErrInvalidData;
    const u64 within = offset % bps, n = std::min<u64>(count, bps - within);
    // A partly covered sector is read first so its other bytes survive; a fully covered one needs
    // no read.
    if (n < bps) {
      if (u16 rc = ReadSectors(sector, 1, piece.data())) return rc;
    }
    std::memcpy(piece.data() + within, in, size_t(n));
    if (u16 rc = StageSectors(sector, 1, piece.data())) return rc;
    in += n, offset += n, count -= n;
  }
  return kErrSuccess;
}

// Writes in batches of up to 255 sectors, reads each batch back and compares it, returning kErrCrc
// on a difference. Batches before a failure stay written. Sector 0, the boot sector, is refused.
u16 NtfsWriteTransaction::WriteChecked(u64 sector, u32 count, const u8 *in) {
  const u32 bps = g_.bytesPerSector;
  const u64 area = g_.totalClusters * g_.sectorsPerCluster;
  // Nothing is written outside the clusters of the file system (the boot sector copy
  // behind them included).
  if (sector >= area || count > area - sector || sector == 0) return kErrSectorNotFound;
  std::vector<u8> back(size_t(std::min<u32>(count, 255)) * bps);
  for (u32 done = 0; done < count;) {
    const u32 n = std::min<u32>(count - done, 255);
    const u8 *at = in + size_t(done) * bps;
    if (u16 rc = sink_.WriteVolumeSectors(sector + done, n, at)) return rc;
    if (u16 rc = source_.ReadVolumeSectors(sector + done, n, back.data())) return rc;
    if (std::memcmp(back.data(), at, size_t(n) * bps) != 0) return kErrCrc;
    done += n;
  }
  return kErrSuccess;
}

// Bypasses staging and writes immediately; the first barrier in Commit makes sure this data is on
// the disk before metadata refers to it.
u16 NtfsWriteTransaction::WriteDataSectors(u64 sector, u32 count, const u8 *in) {
  for (u32 i = 0; i < count; ++i)
    if (sectors_.count(sector + i)) return kErrInvalidData;  // never over pending metadata
  return WriteChecked(sector, count, in);
}

// ---------------------------------------------------------------- bitmaps

u16 NtfsWriteTransaction::ChangeBits(const sNtfsStream &s, u64 first, u64 count, bool set) {
  std::vector<u8> bytes;
  while (count) {
    const u64 byte = first / 8;
    // Pieces end at 4096-byte boundaries of the bitmap, which keeps the buffer small. For first =
    // 32760 and count = 20, the first piece is 8 bits in byte 4095 and the second is 12 bits from
    // bit 32768.
    const u64 piece = std::min<u64>(count, 8 * 4096 - first % (8 * 4096));
    const u64 lastByte = (first + piece - 1) / 8;
    bytes.assign(size_t(lastByte - byte + 1), 0);
    if (s.resident) {
      if (lastByte >= s.residentBytes.size()) return kErrInvalidData;
    } else if (u16 rc = ReadStreamBytes(s, byte, bytes.size(), bytes.data())) {
      return rc;
    }
    for (u64 b = first; b < first + piece; ++b) {
      u8 &v = bytes[size_t(b / 8 - byte)];
      v = set ? u8(v | (1u << (b % 8))) : u8(v & ~(1u << (b % 8)));
    }
    if (!s.resident) {
      if (u16 rc = StageStreamBytes(s, byte, bytes.size(), bytes.data())) return rc;
    }
    first += piece;
    count -= piece;
  }
  return kErrSuccess;
}

// Clusters waiting to be freed must not be reused before the commit: file data is written at once
// and would destroy contents the volume on the disk still refers to.
bool NtfsWriteTransaction::PendingFree(u64 cluster) const {
  for (const sNtfsRun &r : pendingFree_)
    if (cluster >= r.lcn && cluster - r.lcn < r.length) return true;
  return false;
}

// Finds count clusters near hint in at most maxRuns runs, or fails with kErrDiskFull and empty
// runs. Bits are staged only after the whole search succeeds, so a failed search leaves the bitmap
// as it was.
u16 NtfsWriteTransaction::AllocateClusters(u64 count, u64 hint, u64 reserve, std::vector<sNtfsRun> &runs,
                                           size_t maxRuns) {
  runs.clear();
  if (count == 0) return kErrSuccess;
  // Testing the reserve first keeps the unsigned subtraction from wrapping. With 100 clusters free
  // and a reserve of 20, up to 80 can be taken.
  if (freeClusters_ < reserve || freeClusters_ - reserve < count) return kErrDiskFull;
  const sNtfsStream *bitmap = volume_.VolumeBitmapStream();
  const u64 total = g_.totalClusters;
  if (hint >= total) hint = 0;
  u64 wanted = count;
  std::vector<u8> bytes(4096);
  u64 loaded = kNotSet;
  // From the hint to the end, then from the start; each cluster looked at once.
  for (u64 step = 0; step < total && wanted; ++step) {
    const u64 c = (hint + step) % total;
    const u64 block = c / (8 * 4096);
    if (block != loaded) {
      const u64 offset = block * 4096, n = std::min<u64>(4096, (total + 7) / 8 - offset);
      // Bits beyond the bytes actually read stay 1 and so count as used.
      std::fill(bytes.begin(), bytes.end(), 0xFF);
      if (u16 rc = ReadStreamBytes(*bitmap, offset, n, bytes.data())) return rc;
      loaded = block;
    }
    const u64 bit = c % (8 * 4096);
    if ((bytes[size_t(bit / 8)] >> (bit % 8)) & 1 || PendingFree(c)) continue;
    // A cluster that directly follows the last run extends it. After the search wraps to cluster 0
    // a new run begins, since no run can end there.
    if (!runs.empty() && runs.back().lcn + runs.back().length == c) {
      ++runs.back().length;
    } else {
      if (runs.size() >= maxRuns) break;
      runs.push_back(sNtfsRun{c, 1, kRunAllocated});
    }
    --wanted;
  }
  if (wanted) {
    runs.clear();
    return kErrDiskFull;
  }
  for (const sNtfsRun &r : runs) {
    if (u16 rc = ChangeBits(*bitmap, r.lcn, r.length, true)) return rc;
  }
  freeClusters_ -= count;
  return kErrSuccess;
}

// Only notes the runs; their bits are cleared in Commit. freeClusters_ is not raised, so this
// space does not count towards later allocations in the transaction. Sparse, empty and
// out-of-range runs are dropped.
void NtfsWriteTransaction::FreeClusters(const std::vector<sNtfsRun> &runs) {
  for (const sNtfsRun &r : runs)
    if (r.kind == kRunAllocated && r.length && g_.ClusterInside(r.lcn, r.length)) pendingFree_.push_back(r);
}

u16 NtfsWriteTransaction::SetRecordInUse(u32 n, bool inUse) {
  const sNtfsStream *bitmap = mftBitmap_.get();
  if (!bitmap) return kErrInvalidDrive;
  // A non-resident bitmap is changed through staged sectors. A resident one lives inside record 0,
  // so its bit is changed in the held record: record 35 is bit 3 of byte 4.
  if (!bitmap->resident) return ChangeBits(*bitmap, n, 1, inUse);
  std::vector<u8> *mft = nullptr;
  if (u16 rc = Record(kMftRecord, mft)) return rc;
  sAttrSpan span;
  ByteView view(mft->data(), mft->size());
  if (!FindAttributeSpan(view, kAttrBitmap, u"", span) || view.U8Or(span.offset + ntfsattr::kNonResident))
    return kErrInvalidData;
  const u32 value = view.U16Or(span.offset + ntfsattr::kValueOffset);
  if (u64(n) / 8 >= view.U32Or(span.offset + ntfsattr::kValueLength)) return kErrInvalidData;
  u8 &b = (*mft)[span.offset + value + n / 8];
  b = inUse ? u8(b | (1u << (n % 8))) : u8(b & ~(1u << (n % 8)));
  Touch(kMftRecord);
  return kErrSuccess;
}

u16 NtfsWriteTransaction::AllocateRecord(u32 &n) {
  // Two passes at most: if the first finds nothing, the MFT is grown once and searched again.
  for (int grown = 0; grown < 2; ++grown) {
    const sNtfsStream *bitmap = mftBitmap_.get();
    if (!bitmap) return kErrInvalidDrive;
    const u64 records = std::min<u64>(recordCount_, bitmap->dataSize * 8);
    // Starting from 0xFF makes records that a short resident bitmap does not cover count as used.
    std::vector<u8> bytes(size_t((records + 7) / 8), 0xFF);
    if (bitmap->resident) {
      std::vector<u8> *mft = nullptr;
      if (u16 rc = Record(kMftRecord, mft)) return rc;
      sAttrSpan span;
      ByteView view(mft->data(), mft->size());
      if (!FindAttributeSpan(view, kAttrBitmap, u"", span)) return kErrInvalidData;
      const u32 value = view.U16Or(span.offset + ntfsattr::kValueOffset);
      const u32 length = view.U32Or(span.offset + ntfsattr::kValueLength);
      std::memcpy(bytes.data(), mft->data() + span.offset + value, std::min<size_t>(bytes.size(), length));
    } else if (u16 rc = ReadStreamBytes(*bitmap, 0, bytes.size(), bytes.data())) {
      return rc;
    }
    for (u64 r = kFirstUserRecord; r < records; ++r) {
      // recordsTaken_ keeps a number from being handed out twice in one transaction, even if its
      // bit has been cleared again in between.
      if ((bytes[size_t(r / 8)] >> (r % 8)) & 1 || recordsTaken_.count(u32(r))) continue;
      // A record already held is judged by the bitmap alone; those added by GrowMft exist only in
      // memory until the commit.
      if (!records_.count(u32(r))) {
        // A record that says it is in use although the bitmap frees it is left alone.
        std::vector<u8> raw(g_.recordSize, 0);
        if (volume_.ReadRecordRaw(u32(r), raw.data()) == 0 && std::memcmp(raw.data(), "FILE", 4) == 0 &&
            (ByteView(raw.data(), raw.size()).U16Or(ntfsrec::kFlags) & ntfsrec::kFlagInUse))
          continue;
      }
      recordsTaken_.insert(u32(r));
      n = u32(r);
      return SetRecordInUse(n, true);
    }
    if (grown) break;
    if (u16 rc = GrowMft()) return rc;
  }
  return kErrDiskFull;
}

// Adds 64 records to the MFT: finds clusters, rewrites the $DATA attribute, enlarges the record
// bitmap and formats the new records. All of it is staged, but some steps can fail after others
// have taken effect, so a caller that goes on after an error needs a savepoint from before.
u16 NtfsWriteTransaction::GrowMft() {
  constexpr u64 kGrowth = 64;
  std::vector<u8> *record = nullptr;
  if (u16 rc = Record(kMftRecord, record)) return rc;
  ByteView view(record->data(), record->size());
  sNtfsRecord parsed;
  if (u16 rc = Parse(kMftRecord, parsed)) return rc;
  // A fragmented $MFT described by an attribute list is not grown here.
  if (parsed.records.size() > 1 || (parsed.typeBits & kHasAttributeList)) return kErrAccessDenied;
  const sFAttribute *data = parsed.At(parsed.data);
  const sFAttribute *bits = parsed.FindAttribute(kAttrBitmap, u"");
  if (!data || !data->nonResident || !bits || !bits->nonResident || !mftBitmap_ || !mft_) return kErrAccessDenied;
  if (data->dataSize != data->initializedSize || data->dataSize % g_.recordSize) return kErrAccessDenied;
  if (recordCount_ + kGrowth > 0x7FFFFFFF) return kErrDiskFull;
  const u64 bpc = g_.bytesPerCluster;
  const u64 newSize = data->dataSize + kGrowth * g_.recordSize;
  // With 1024-byte records and 4096-byte clusters, growing from 256 to 320 records needs 80
  // clusters where 64 are enough now, so 16 are added. Spare clusters already in the run list are
  // used first.
  const u64 have = data->runs.TotalClusters(), need = (newSize + bpc - 1) / bpc;
  std::vector<sNtfsRun> runs = data->runs.Runs();
  if (need > have) {
    // The search starts right behind the last allocated run, so new clusters can extend it and the
    // run list stays short enough for the record.
    u64 hint = 0;
    for (const sNtfsRun &r : runs)
      if (r.kind == kRunAllocated) hint = r.lcn + r.length;
    std::vector<sNtfsRun> more;
    // The reserve kept free by file creation is there for this.
    if (u16 rc = AllocateClusters(need - have, hint, 0, more)) return rc;
    for (const sNtfsRun &m : more) {
      if (!runs.empty() && runs.back().kind == kRunAllocated && runs.back().lcn + runs.back().length == m.lcn)
        runs.back().length += m.length;
      else
        runs.push_back(m);
    }
  }
  // The record bitmap must already have room: its size grows inside its clusters.
  const u64 records = newSize / g_.recordSize;
  // The bitmap size is rounded up to 8 bytes: 300 and 320 records both need 40, and 321 need 48.
  const u64 bitmapBytes = ((records + 63) / 64) * 8;
  if (bitmapBytes > bits->allocatedSize) return kErrAccessDenied;
  sAttrSpan dataSpan, bitsSpan;
  const auto dataAttribute = BuildNonResidentAttribute(kAttrData, u"", data->flags, runs, newSize, newSize, u32(bpc));
  if (!FindAttributeSpan(view, kAttrData, u"", dataSpan) || !ReplaceAttribute(*record, dataSpan.offset, dataAttribute))
    return kErrAccessDenied;
  // The new $DATA attribute may differ in length and shift what follows it, so the bitmap
  // attribute is looked up again after the replacement.
  if (!FindAttributeSpan(ByteView(record->data(), record->size()), kAttrBitmap, u"", bitsSpan)) return kErrInvalidData;
  const u64 oldBitmapBytes = bits->initializedSize;
  ByteWriter bw(record->data(), record->size());
  if (bitmapBytes > bits->dataSize) {
    bw.U64(bitsSpan.offset + ntfsattr::kDataSize, bitmapBytes);
    bw.U64(bitsSpan.offset + ntfsattr::kInitialized, bitmapBytes);
  }
  Touch(kMftRecord);

  // The streams this transaction maps records and bits through.
  mft_->runs = NtfsRunList();
  mft_->runs.AppendRuns(runs);
  mft_->dataSize = mft_->initializedSize = newSize;
  mft_->allocatedSize = mft_->runs.TotalClusters() * bpc;
  if (bitmapBytes > mftBitmap_->dataSize) {
    mftBitmap_->dataSize = mftBitmap_->initializedSize = bitmapBytes;
    // Bytes that were past the initialized size are zero from now on.
    if (bitmapBytes > oldBitmapBytes) {
      std::vector<u8> zeros(size_t(bitmapBytes - oldBitmapBytes), 0);
      if (u16 rc = StageStreamBytes(*mftBitmap_, oldBitmapBytes, zeros.size(), zeros.data())) return rc;
    }
  }
  // New records are formatted as records not in use.
  for (u64 r = recordCount_; r < records; ++r) Put(u32(r), FormattedRecord(g_.recordSize, u32(r), 1, 0, 0, 0));
  recordCount_ = records;
  return kErrSuccess;
}

// ---------------------------------------------------------------- commit

u16 NtfsWriteTransaction::WriteRecordNow(u32 n, std::vector<u8> &record) {
  // The fix-ups go into a separate buffer. Each sector is mapped by itself because a record may be
  // spread over several runs.
  std::vector<u8> sealed;
  if (!SealMultiSector(record, sealed)) return kErrInvalidData;
  const sNtfsStream *mft = mft_.get();
  const u32 bps = g_.bytesPerSector;
  for (u32 i = 0; i < g_.sectorsPerRecord; ++i) {
    u64 sector = 0;
    if (!MapSector(*mft, u64(n) * g_.recordSize + u64(i) * bps, sector)) return kErrInvalidData;
    if (u16 rc = WriteChecked(sector, 1, sealed.data() + size_t(i) * bps)) return rc;
  }
  // The mirror receives the same sealed bytes as the main copy. mirror_ and mirrorRecords_ come
  // from CheckWritable, which Commit therefore calls before any record is written.
  if (n < mirrorRecords_) {
    for (u32 i = 0; i < g_.sectorsPerRecord; ++i) {
      u64 sector = 0;
      if (!MapSector(*mirror_, u64(n) * g_.recordSize + u64(i) * bps, sector)) return kErrInvalidData;
      if (u16 rc = WriteChecked(sector, 1, sealed.data() + size_t(i) * bps)) return rc;
    }
  }
  return kErrSuccess;
}

// Writes the volume record immediately instead of leaving it for the dirty set, because the flag
// must be on the disk before other metadata changes. Any other pending edits in that record go out
// with it. wasDirty receives the flag as it was before the change.
u16 NtfsWriteTransaction::SetVolumeDirty(bool dirty, bool &wasDirty) {
  std::vector<u8> *volume = nullptr;
  if (u16 rc = Record(kVolumeRecord, volume)) return rc;
  ByteView view(volume->data(), volume->size());
  sAttrSpan span;
  if (!FindAttributeSpan(view, kAttrVolumeInformation, u"", span) || view.U8Or(span.offset + ntfsattr::kNonResident))
    return kErrInvalidData;
  const u32 value = view.U16Or(span.offset + ntfsattr::kValueOffset);
  if (view.U32Or(span.offset + ntfsattr::kValueLength) < 12) return kErrInvalidData;
  const size_t at = span.offset + value + kVolumeFlagsOffset;
  const u16 flags = view.U16Or(at);
  wasDirty = flags & kVolumeIsDirty;
  // Only the dirty bit changes; the other flags keep their values.
  ByteWriter(volume->data(), volume->size()).U16(at, dirty ? u16(flags | kVolumeIsDirty) : u16(flags & ~kVolumeIsDirty));
  return WriteRecordNow(kVolumeRecord, *volume);
}

u16 NtfsWriteTransaction::Barrier() {
  // Switching deferral off makes the sink flush what it has collected, and the result of that
  // flush is returned. Deferral is then switched on again for the next step.
  const u16 rc = sink_.DeferSync(false);
  (void)sink_.DeferSync(true);
  return rc;
}

u16 NtfsWriteTransaction::Commit() {
  // Data written in place changes nothing the volume keeps about itself: it only has to
  // reach the disk.
  if (Empty()) return Barrier();
  if (u16 rc = CheckWritable()) return rc;
  // The writes of one step reach the disk in any order, flushed together; each step is
  // on the disk before the next begins: what the bracket wrote in place (file data),
  // then the volume marked dirty, then bitmaps, index blocks and records, then the mark
  // cleared. A crash in between leaves a volume marked for checking.
  if (u16 rc = Barrier()) return rc;
  bool wasDirty = false;
  if (u16 rc = SetVolumeDirty(true, wasDirty)) return rc;
  if (u16 rc = Barrier()) return rc;
  const sNtfsStream *bitmap = volume_.VolumeBitmapStream();
  // The waiting frees are turned into staged bitmap sectors here, so this loop must run before the
  // one that writes sectors_.
  for (const sNtfsRun &r : pendingFree_) {
    if (u16 rc = ChangeBits(*bitmap, r.lcn, r.length, false)) return rc;
  }
  for (auto &[sector, bytes] : sectors_) {
    if (u16 rc = WriteChecked(sector, 1, bytes.data())) return rc;
  }
  for (u32 n : dirtyRecords_) {
    if (u16 rc = WriteRecordNow(n, records_[n])) return rc;
  }
  if (u16 rc = Barrier()) return rc;
  // A volume that was already dirty stays so, since this commit has not repaired whatever set the
  // flag.
  if (!wasDirty) {
    bool unused = false;
    if (u16 rc = SetVolumeDirty(false, unused)) return rc;
    if (u16 rc = Barrier()) return rc;
  }
  // Reached only when every step succeeded; an earlier error returns with the pending changes
  // still held. The stream copies and record count stay, as they now match the disk.
  records_.clear();
  dirtyRecords_.clear();
  sectors_.clear();
  pendingFree_.clear();
  recordsTaken_.clear();
  // The volume may still cache bytes from before these writes, and its own reads do not look at
  // the transaction's maps.
  volume_.ForgetCaches();
  return kErrSuccess;
}
