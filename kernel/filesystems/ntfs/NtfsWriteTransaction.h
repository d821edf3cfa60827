// One write transaction on an NTFS volume. Changed MFT records and metadata sectors
// (cluster and record bitmaps, index blocks) are collected in memory, where later reads
// of the same transaction see them, and go to disk together at Commit: the volume is
// flagged dirty first (so an interrupted commit makes the next check run), then the
// sectors, the records and their $MFTMirr copies, every one read back, and the flag is
// restored. File contents are written at once, into clusters the file owns or has been
// given in this transaction; clusters freed here are handed out only after the commit.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "kernel/filesystems/ntfs/NtfsRecordEdit.h"
#include "kernel/filesystems/ntfs/NtfsVolume.h"

class NtfsSectorSink {
public:
  virtual ~NtfsSectorSink() = default;
  // Writes count sectors of the volume (relative to its first sector); error code.
  virtual u16 WriteVolumeSectors(u64 sector, u32 count, const u8 *buffer) = 0;
  // Opens or closes a batch of writes that reach the disk together: closing one flushes
  // them. Sinks that write straight through ignore it.
  virtual u16 DeferSync(bool defer) {
    (void)defer;
    return 0;
  }
};

class NtfsWriteTransaction {
public:
  NtfsWriteTransaction(NtfsVolume &volume, NtfsSectorSource &source, NtfsSectorSink &sink);
  ~NtfsWriteTransaction();
  NtfsWriteTransaction(const NtfsWriteTransaction &) = delete;
  NtfsWriteTransaction &operator=(const NtfsWriteTransaction &) = delete;

  const NtfsGeometry &Geometry() const { return g_; }

  // What the transaction holds, to go back to when an operation fails half-way (file
  // contents already written stay: they lie in clusters the operation owned).
  struct sSavepoint {
    std::map<u32, std::vector<u8>> records;
    std::set<u32> dirtyRecords;
    std::map<u64, std::vector<u8>> sectors;
    std::vector<sNtfsRun> pendingFree;
    std::set<u32> recordsTaken;
    u64 freeClusters = 0;
    std::unique_ptr<sNtfsStream> mft, mftBitmap;
    u64 recordCount = 0;
  };
  sSavepoint Save() const;
  void Restore(sSavepoint &&s);

  // 0 when the volume can be written: $MFT, $MFTMirr and $Bitmap mapped, records 0 to 3
  // where the boot sector puts them, and a $LogFile that holds nothing to replay.
  u16 CheckWritable();

  // Record n as this transaction sees it, fixed up; 13 when it is not a sound record.
  u16 Record(u32 n, std::vector<u8> *&record);
  // The record will be written at Commit.
  void Touch(u32 n) { dirtyRecords_.insert(n); }
  // A record built whole (a new file's), written at Commit.
  void Put(u32 n, std::vector<u8> record) {
    records_[n] = std::move(record);
    dirtyRecords_.insert(n);
  }
  // Parses record n as this transaction sees it, its extension records included.
  u16 Parse(u32 n, sNtfsRecord &out);

  // Metadata sectors through the transaction's pending copies.
  u16 ReadSectors(u64 sector, u32 count, u8 *out);
  u16 StageSectors(u64 sector, u32 count, const u8 *in);
  // Byte ranges of a non-resident metadata stream (bitmaps, index allocations).
  u16 ReadStreamBytes(const sNtfsStream &s, u64 offset, u64 count, u8 *out);
  u16 StageStreamBytes(const sNtfsStream &s, u64 offset, u64 count, const u8 *in);
  // File contents: written now, read back and compared (23 on a difference).
  u16 WriteDataSectors(u64 sector, u32 count, const u8 *in);

  // Cluster allocation in $Bitmap. Allocate finds `count` free clusters (near `hint`), at
  // most maxRuns runs; 112 when the volume has fewer than count + reserve free.
  u16 AllocateClusters(u64 count, u64 hint, u64 reserve, std::vector<sNtfsRun> &runs, size_t maxRuns = 64);
  // Freed at Commit, not reusable before.
  void FreeClusters(const std::vector<sNtfsRun> &runs);
  u64 FreeClusterCount() const { return freeClusters_; }
  u64 RecordCount() const { return recordCount_; }
  // MFT records: the first free record at or above 24; when the $MFT has none it grows
  // by 64 formatted records (112 when no cluster is left for them, 5 when its record
  // cannot describe the growth).
  u16 AllocateRecord(u32 &n);
  u16 SetRecordInUse(u32 n, bool inUse);

  bool Empty() const { return dirtyRecords_.empty() && sectors_.empty() && pendingFree_.empty(); }
  // Writes everything; the volume's caches are dropped afterwards.
  u16 Commit();

  // Where byte `offset` of a non-resident stream lies: false for sparse, unreadable or
  // missing parts.
  bool MapSector(const sNtfsStream &s, u64 offset, u64 &sector) const;

private:
  // Flushes what was written so far and opens the next batch.
  u16 Barrier();
  u16 GrowMft();
  u16 ChangeBits(const sNtfsStream &s, u64 first, u64 count, bool set);
  bool ClusterUsed(const u8 *bitmapBytes, u64 base, u64 cluster) const;
  bool PendingFree(u64 cluster) const;
  u16 WriteChecked(u64 sector, u32 count, const u8 *in);
  u16 WriteRecordNow(u32 n, std::vector<u8> &record);
  // A fixed-up record sealed and fixed up again, as a reader of the disk will see it.
  u16 AsOnDisk(const std::vector<u8> &record, std::vector<u8> &copy, sRecordCheck &check) const;
  u16 SetVolumeDirty(bool dirty, bool &wasDirty);

  NtfsVolume &volume_;
  NtfsSectorSource &source_;
  NtfsSectorSink &sink_;
  const NtfsGeometry &g_;
  std::map<u32, std::vector<u8>> records_;
  std::set<u32> dirtyRecords_;
  std::map<u64, std::vector<u8>> sectors_;  // pending metadata sectors
  std::vector<sNtfsRun> pendingFree_;
  std::set<u32> recordsTaken_;
  u64 freeClusters_ = 0;
  u64 mirrorRecords_ = 0;
  std::unique_ptr<sNtfsStream> mirror_;
  // $MFT and its bitmap as this transaction has them (they grow with new records).
  std::unique_ptr<sNtfsStream> mft_, mftBitmap_;
  u64 recordCount_ = 0;
  bool checked_ = false;
};
