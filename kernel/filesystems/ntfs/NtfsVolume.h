// MFT access of one NTFS volume: reading and checking records, parsing them with their
// attribute lists, reading stream data (sparse, compressed, resident), mounting from
// $MFT or $MFTMirr and counting free clusters. Works over any sector source, so the
// drive, the drive scan and the tests share it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/filesystems/ReadAheadWindow.h"
#include "kernel/filesystems/ntfs/NtfsGeometry.h"
#include "kernel/filesystems/ntfs/NtfsRecord.h"
#include "kernel/filesystems/ntfs/NtfsStream.h"

class NtfsSectorSource {
public:
  virtual ~NtfsSectorSource() = default;
  // Reads count sectors of the volume (relative to its first sector); error code.
  virtual u16 ReadVolumeSectors(u64 sector, u32 count, u8 *buffer) = 0;
  // A hint: these sectors will be read soon.
  virtual void ReadAheadVolumeSectors(u64 sector, u64 count) { (void)sector, (void)count; }
};

// OpenRecord modes.
enum : u32 {
  kOpenStrict = 1,       // any status bit refuses the record
  kOpenFirstPieces = 2,  // take only attribute pieces that start at VCN 0
};

// A record parsed with its attribute list into one set of attributes.
struct sNtfsRecord {
  u32 number = 0;
  std::vector<u8> buffer;  // the base record, fixed up
  u16 status = 0;
  u8 typeBits = 0;
  u16 headerFlags = 0;
  u16 sequence = 0;
  std::vector<u32> records;  // base first, then extension records as met
  std::vector<sFAttribute> attributes;
  int standardInformation = -1, longName = -1, shortName = -1, data = -1, indexRoot = -1, indexAllocation = -1,
      bitmap = -1, efs = -1;
  u32 attributesWord = 0;
  u32 indexBlockSize = 0;
  u32 dataCount = 0;

  const sFAttribute *At(int i) const { return i >= 0 && size_t(i) < attributes.size() ? &attributes[size_t(i)] : nullptr; }
  const sFAttribute *FindAttribute(u32 type, const char16_t *name) const;
  bool InUse() const { return !(status & kRecNotInUse); }
  bool IsDirectory() const { return headerFlags & ntfsrec::kFlagDirectory; }
};

class NtfsVolume {
public:
  NtfsVolume(NtfsSectorSource &source, const NtfsGeometry &geometry);

  const NtfsGeometry &Geometry() const { return g_; }

  // Mounts from copy 1 ($MFT) or 2 ($MFTMirr for the first records); false when
  // $VOLUME_INFORMATION, the $MFT data or $Bitmap is missing (what could be built stays).
  bool Mount(int copy);
  int ActiveCopy() const { return copy_; }

  // Reads record n without checking it into buffer (record size bytes).
  u16 ReadRecordRaw(u32 n, u8 *buffer);
  // Reads and checks record n into the one-record cache; 13 in strict mode when a
  // status bit is set or the record is unusable.
  u16 ReadRecord(u32 n, bool strict, sRecordCheck &check);
  const u8 *CachedRecord() const { return cache_.data(); }

  // Reads, checks and parses record n. 0xFFFF for an extension record or a broken list.
  u16 OpenRecord(u32 n, u32 mode, sNtfsRecord &out);
  // Parses a record already checked in place (the scan reads the MFT in blocks).
  // Extension records come from `extension` when given (a write transaction's copies),
  // else from the disk; it returns 0 with the record fixed up and checked.
  using ExtensionSource = std::function<u16(u32 n, std::vector<u8> &record, sRecordCheck &check)>;
  u16 OpenCheckedRecord(u32 n, const u8 *record, const sRecordCheck &check, u32 mode, sNtfsRecord &out,
                        const ExtensionSource &extension = nullptr);

  // Reads count bytes of a stream at offset into out; 38 past the data size (nothing
  // copied), else 0 or the last error (unreadable parts are zero-filled).
  u16 ReadStream(const sNtfsStream &s, u64 offset, u64 count, u8 *out);
  // Reads whole clusters [vcn, vcn + count) of a run list, sparse and cluster-0 runs
  // (outside record 7) zero-filled; 38 past the end of a complete list, 6 otherwise.
  u16 ReadClusters(const sNtfsStream &s, u64 vcn, u64 count, u8 *out);

  // Volume state after Mount.
  const std::u16string &Label() const { return label_; }
  u8 VersionMajor() const { return versionMajor_; }
  u8 VersionMinor() const { return versionMinor_; }
  u64 RecordCount() const { return recordCount_; }
  u64 FreeClusters() const { return freeClusters_; }
  u64 HighestUsedCluster() const { return highestCluster_; }
  u64 BitmapBytes() const { return bitmapBytes_; }
  u64 FirstFreeRecord() const { return firstFreeRecord_; }
  u8 RunNumberWidth() const { return runWidth_; }
  u16 ClustersOf32Records() const { return clusters32_; }
  u16 ReserveClusters() const { return reserve_; }
  const sNtfsStream *MftStream() const { return mft_.get(); }
  const sNtfsStream *MftBitmapStream() const { return mftBitmap_.get(); }
  const sNtfsStream *VolumeBitmapStream() const { return bitmap_.get(); }
  bool HasVolumeInformation() const { return haveVolumeInformation_; }
  bool IsClusterFree(u64 cluster);

  // Index-block buffers come from a pool of up to 10 spares, so listing a large folder
  // does not allocate for every block.
  std::vector<u8> TakeIndexBuffer(size_t size);
  void GiveIndexBuffer(std::vector<u8> &&buffer);

  // Drops the read window and record cache (after the volume changed under them).
  void ForgetCaches();

private:
  u16 ReadSectors(u64 sector, u64 count, u8 *out);
  u16 LoadWindow(const sNtfsStream &s, u64 offset);
  void Classify(sNtfsRecord &r);
  bool CountBitmap();

  NtfsSectorSource &source_;
  ReadAheadWindow ahead_;
  NtfsGeometry g_;
  int copy_ = 1;
  std::vector<u8> cache_;
  u32 cachedNumber_ = 0xFFFFFFFF;
  sRecordCheck cachedCheck_;

  // Read window: one stream at a time.
  std::vector<u8> window_;
  u32 windowRecord_ = 0xFFFFFFFF;
  u16 windowAttribute_ = 0;
  u64 windowOffset_ = 0;
  u64 windowLength_ = 0;  // 0: empty

  std::vector<std::vector<u8>> indexPool_;
  std::unique_ptr<sNtfsStream> mft_, mftBitmap_, bitmap_;
  std::u16string label_;
  u8 versionMajor_ = 0, versionMinor_ = 0;
  bool haveVolumeInformation_ = false;
  u64 recordCount_ = 0;
  u64 freeClusters_ = 0;
  u64 highestCluster_ = 0;
  u64 bitmapBytes_ = 0;
  u64 firstFreeRecord_ = kNotSet;
  u8 runWidth_ = 2;
  u16 clusters32_ = 0;
  u16 reserve_ = 0;
};
