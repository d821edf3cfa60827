/*
 * Presents an NTFS volume as a drive whose entries stand for its files and folders. Two small
 * adapters route the volume layer's reads and the transaction's writes back through the drive's
 * own sector calls. Mounting reads one of two copies and leaves the root as the sole entry; after
 * that, either ReadFolder lists folders one at a time, or Scan walks the volume and replaces the
 * whole entry list. Both turn items into entries through AddItem. Saving writes the volume's
 * figures and the MFT stream, while loading checks them and then reads the volume from disk again.
 */
#include "kernel/filesystems/ntfs/CKDriveNTFS.h"

#include <algorithm>
#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/devices/boot/NtfsBootArea.h"
#include "kernel/filesystems/CKRecordStream.h"

// The volume layer reads through the drive, so replacement boot sectors apply.
class CKDriveNTFS::Sectors : public NtfsSectorSource {
public:
  explicit Sectors(CKDriveNTFS &drive) : drive_(drive) {}
  u16 ReadVolumeSectors(u64 sector, u32 count, u8 *buffer) override { return drive_.ReadSectors(sector, count, buffer); }
  void ReadAheadVolumeSectors(u64 sector, u64 count) override { drive_.ReadAhead(sector, count); }

private:
  CKDriveNTFS &drive_;
};

// The write transaction writes through the drive, so replacements covered are dropped.
class CKDriveNTFS::Sink : public NtfsSectorSink {
public:
  explicit Sink(CKDriveNTFS &drive) : drive_(drive) {}
  u16 WriteVolumeSectors(u64 sector, u32 count, const u8 *buffer) override {
    return drive_.WriteSectors(sector, count, buffer);
  }
  // With no sector device there is nothing to sync, so 0, the success value, is returned.
  u16 DeferSync(bool defer) override { return drive_.SectorIO() ? drive_.SectorIO()->DeferSync(defer) : u16(0); }

private:
  CKDriveNTFS &drive_;
};

namespace {

// The geometry is worked out from the boot parameters once per volume object, so a change to boot_
// takes effect when volume_ is next rebuilt.
NtfsGeometry GeometryOf(const sBootInfo &b) {
  return NtfsGeometry::From(b.bytesPerSector, b.sectorsPerCluster, b.mftRecordSectors, b.indexBlockSectors,
                            b.MftCluster(), b.mftMirrorCluster, b.totalSectors);
}

// Progress of the full scan goes out about once a second's worth of records.
constexpr u64 kProgressEvery = 4096;

}  // namespace

CKDriveNTFS::CKDriveNTFS(CKSectorIO *io, CKPartition *partition, const sBootInfo *boot, u8 fileSystem)
    : CKDrive(io, partition, boot, fileSystem) {
  Construct();
}

CKDriveNTFS::CKDriveNTFS(std::unique_ptr<CKSectorIO> io, CKPartition *partition, const sBootInfo *boot,
                         u8 fileSystem)
    : CKDrive(std::move(io), partition, boot, fileSystem) {
  Construct();
}

// The commit must stay in this body: it writes through sink_ into the drive, and the base class
// that does the sector work is still alive here.
CKDriveNTFS::~CKDriveNTFS() {
  // What a caller left open still goes to disk: its file contents already did.
  if (txn_) txn_->Commit();
  ClearEntries();
}

void CKDriveNTFS::Construct() {
  // The adapters come first because the volume keeps reading through the one passed to it, so
  // sectors_ has to outlive volume_.
  sectors_ = std::make_unique<Sectors>(*this);
  sink_ = std::make_unique<Sink>(*this);
  volume_ = std::make_unique<NtfsVolume>(*sectors_, GeometryOf(boot_));
  // For an unknown file system the volume object exists, so its getters can be called, but nothing
  // is mounted and no root entry is made here.
  if (fileSystem_ == fsUnknown) return;
  // Copy 2 is tried when copy 1 fails. If both fail, trustMft_ is cleared and copy 1 is mounted
  // once more, which leaves activeCopy_ at 1 and the root entry in place.
  if (!Mount(1) && !Mount(2)) {
    trustMft_ = false;
    Mount(1);
  }
}

void CKDriveNTFS::OpenTransaction() { txn_ = std::make_unique<NtfsWriteTransaction>(*volume_, *sectors_, *sink_); }

// Rebuilds the volume from boot_ on the copy already active and drops the entries down to the
// root. It calls the volume's Mount directly, so the nesting check and status messages of the
// drive's Mount are bypassed.
void CKDriveNTFS::ResetToRoot() {
  volume_ = std::make_unique<NtfsVolume>(*sectors_, GeometryOf(boot_));
  volume_->Mount(activeCopy_);
  MakeRoot();
}

// The boot sector copy lies in the last sector: a partition of 1000 sectors gives 999. The
// partition's size wins over the boot sector's count, and a size of 0 gives 0 instead of wrapping
// around.
u64 CKDriveNTFS::BootCopySector() const {
  if (partition_) {
    u64 n = partition_->SectorCount();
    return n ? n - 1 : 0;
  }
  return boot_.totalSectors ? boot_.totalSectors - 1 : 0;
}

u64 CKDriveNTFS::GetTotalSectors() { return volume_->Geometry().FileSystemSectors(); }

u64 CKDriveNTFS::GetFreeBytes() { return volume_->FreeClusters() * volume_->Geometry().bytesPerCluster; }

bool CKDriveNTFS::IsClusterFree(u64 cluster) { return volume_->IsClusterFree(cluster); }

u16 CKDriveNTFS::ReadBootSector(bool primary, u8 *buffer) {
  if (!primary && !partition_) {
    std::memset(buffer, 0, 512);
    return kErrUnknown;
  }
  return CKDrive::ReadBootSector(primary, buffer);
}

// The result is the larger of the clusters in use and 2048 sectors rounded up to whole clusters.
// With 512-byte sectors and 4096-byte clusters the floor is 1048576 / 4096 = 256 clusters. A
// remount also replaces the entry list by the root.
u64 CKDriveNTFS::GetMinVolumeSize(bool remount) {
  if (remount) Mount(activeCopy_);
  const NtfsGeometry &g = volume_->Geometry();
  // A free count above the total would wrap the unsigned subtraction, so it counts as nothing in
  // use.
  u64 used = g.totalClusters > volume_->FreeClusters() ? g.totalClusters - volume_->FreeClusters() : 0;
  u64 minimum = (2048ull * g.bytesPerSector + g.bytesPerCluster - 1) / g.bytesPerCluster;
  return std::max(used, minimum) * g.bytesPerCluster;
}

// copySector is set even when the result is false, whereas buffer is written on success alone and
// needs room for 512 bytes.
bool CKDriveNTFS::BuildBootSector(u8 *buffer, u64 &copySector) {
  copySector = BootCopySector();
  if (boot_.totalSectors == 0) return false;
  std::vector<u8> area(8192, 0);
  u64 hidden = partition_ ? partition_->StartSector() : boot_.hiddenSectors;
  // One sector less than boot_.totalSectors is passed, which leaves the last one for the copy:
  // 1000 becomes 999. The check for zero above keeps this from wrapping.
  if (!BuildNtfsBootArea(area, u16(BytesPerSector()), boot_.sectorsPerCluster, 0xF8, boot_.sectorsPerTrack,
                         boot_.heads, hidden, boot_.totalSectors - 1, boot_.MftCluster(), boot_.mftMirrorCluster,
                         boot_.mftRecordSectors, boot_.indexBlockSectors, boot_.serial))
    return false;
  std::memcpy(buffer, area.data(), 512);
  return true;
}

// Refused without any change while nesting_ is set or for a copy other than 1 or 2. Otherwise the
// entry list is rebuilt even if the volume fails to mount, so entry pointers held from before must
// not be used afterwards.
bool CKDriveNTFS::Mount(u8 copy) {
  if (nesting_ != 0 || (copy != 1 && copy != 2)) return false;
  activeCopy_ = copy;
  bool ok = volume_->Mount(copy);
  if (volume_->Label().size() > 0) boot_.SetLabel(CKString(volume_->Label()));
  CKString status = KernelMessage(kMsgAnalyzingVolume);
  status.Append(GetLabel().IsEmpty() ? GetDisplayName() : GetLabel());
  CKNotifier::Get().ShowStatus(status);
  // Has to follow the volume's mount, because the root item is taken from the volume.
  MakeRoot();
  highestUsed_ = volume_->HighestUsedCluster();
  changed_ = 0;
  CKNotifier::Get().ShowStatus(CKString());
  return ok;
}

u16 CKDriveNTFS::Open(u8 mode) {
  if (nesting_ != 0) return kErrInvalidFunction;
  // Deleted NTFS files are found only by the full scan, so mode 1 lists as mode 0.
  contentsMode_ = mode == cmScanned ? cmScanned : cmLive;
  Mount(activeCopy_);
  if (contentsMode_ == cmScanned) return Scan();
  // Success is judged by whether an MFT stream was found, not by the result of Mount.
  return volume_->MftStream() ? kErrSuccess : kErrFileNotFound;
}

CKEntryNTFS *CKDriveNTFS::AddItem(const sNtfsItem &item, CKEntry *parent) {
  auto *entry = new CKEntryNTFS(this, parent, i32(item.record));
  entry->Fill(item);
  AddEntry(entry);
  return entry;
}

void CKDriveNTFS::MakeRoot() {
  ClearEntries();
  AddItem(RootItem(*volume_), nullptr);
}

CKEntryNTFS *CKDriveNTFS::MakeVirtualFolder(CKEntry *parent, u32 n) {
  // Record 5 is the root directory on NTFS, so the flag tells whether the placeholder hangs
  // directly below the root.
  CKEntryNTFS *e = AddItem(PlaceholderItem(n, parent && parent->GetId() == 5), parent);
  e->SetChildren(nullptr, 0, 0);
  return e;
}

CKEntryNTFS *CKDriveNTFS::MakeEntry(u32 n, CKEntry *parent, u32 mode) {
  sNtfsRecord r;
  // A nonzero result is an error code, so the caller gets null for a record that cannot be opened.
  if (volume_->OpenRecord(n, mode, r)) return nullptr;
  sNtfsItem item;
  if (!ItemFromRecord(r, item)) return nullptr;
  return AddItem(item, parent);
}

u16 CKDriveNTFS::OpenEntryRecord(i32 record, u32 mode, sNtfsRecord &out) {
  // Tested before the cast, since -1 would otherwise become record 4294967295.
  if (record < 0) return kErrInvalidHandle;
  return volume_->OpenRecord(u32(record), mode, out);
}

// Works on live contents alone, as a scan has already built the full tree. Index -1 stands for
// entry 0, the root. Entries whose validity blocks reading or that have a negative record count as
// done and give true, while a file gives false.
bool CKDriveNTFS::ReadFolder(i64 index) {
  if (nesting_ != 0 || contentsMode_ != cmLive) return false;
  if (index == -1) index = 0;
  if (index < 0 || u64(index) >= EntryCount()) return false;
  auto *folder = static_cast<CKEntryNTFS *>(EntryAt(u32(index)));
  if (folder->Validity() & kValidityBlocksReading) return true;
  if (folder->Record() < 0) return true;
  if (!folder->IsFolder()) return false;
  std::vector<sNtfsItem> items;
  bool ok = ListFolderItems(*volume_, u32(folder->Record()), items);
  // Items found before a listing failed are still added, so a false result can come with a partly
  // filled folder.
  for (const sNtfsItem &item : items) AddItem(item, folder);
  return ok;
}

// Returns a bit set: 1 when the scan was stopped, 2 when memory ran out while making the entries,
// 3 for both, 0 for a complete run.
u16 CKDriveNTFS::Scan() {
  CKNotifier &n = CKNotifier::Get();
  CKString started = KernelMessage(kMsgDriveScanStarted);
  started.FillS(GetDisplayName());
  n.Begin(opDriveScan, started, CKString());
  sNtfsScanReport report;
  report.progress = [&](u64 record, u64 records, u64 files, u64 folders) {
    // Lets through each multiple of 4096 and the last record: 10000 records report at 0, 4096,
    // 8192 and 9999. The stop request is polled at those points too, so a stop can wait up to 4096
    // records.
    if (record % kProgressEvery && record + 1 < records) return false;
    CKString text(u"%d / %d MFT records (%d files, %d folders)");
    text.FillD(record);
    text.FillD(records);
    text.FillD(files);
    text.FillD(folders);
    n.Progress(records, record, 0, 0, text);
    return n.PollStop() != 0;
  };
  sNtfsTree tree;
  std::vector<sNtfsItem> outside;
  CollectItemsOutsideMft(outside);
  ScanVolume(*volume_, report, tree, &outside);
  FullScanBuilt(tree);
  n.ShowStatus(CKString(u"Folders tree generation ..."));

  ClearEntries();
  u16 result = 0;
  try {
    std::vector<CKEntryNTFS *> made(tree.items.size());
    for (size_t i = 0; i < tree.items.size(); ++i) {
      // A parent must come before its children in tree.items, because made holds null for entries
      // not yet created and the child would end up without a parent.
      CKEntry *parent = tree.parent[i] >= 0 ? made[size_t(tree.parent[i])] : nullptr;
      made[i] = AddItem(tree.items[i], parent);
    }
    // Children are linked in a second pass, since a folder's first child has a higher index than
    // the folder and does not exist when the folder is made.
    for (size_t i = 0; i < made.size(); ++i) {
      if (tree.childCount[i]) made[i]->SetChildren(made[tree.firstChild[i]], tree.childCount[i], tree.folderCount[i]);
      else if (made[i]->IsFolder()) made[i]->SetChildren(nullptr, 0, 0);
    }
  } catch (const std::bad_alloc &) {
    // Throws away the partly built list, so no entry is left without its links, and keeps the
    // root.
    MakeRoot();
    result |= 2;
  }
  if (tree.stopped) result |= 1;
  n.End(CKNotifier::CompletionText(kMsgDriveScanEnded, tree.stopped));
  return result;
}

// ---------------------------------------------------------------- records

namespace {

// Writes 65 fixed bytes, 24 per run and the resident bytes. After a failed write the remaining
// ones are skipped through ok. The field order has to match SkipStream, and the sizes have to
// match GetSaveSize.
bool PutStream(CKRecordStream &out, const sNtfsStream &s, const NtfsGeometry &g) {
  bool ok = out.PutU16(CKEntryNTFS::kTag) && out.PutU64(s.dataSize) && out.PutU64(s.recordNumber) &&
            out.PutU16(s.attributeId) && out.PutU8(u8(g.SectorShift())) && out.PutU8(u8(g.ClusterShift())) &&
            out.PutU64(s.allocatedSize) && out.PutU8(s.compressionUnit) && out.PutU32(u32(s.runs.Runs().size()));
  for (const sNtfsRun &r : s.runs.Runs())
    ok = ok && out.PutU64(r.lcn) && out.PutU64(r.length) && out.PutU32(r.kind) && out.PutU32(0);
  ok = ok && out.PutU64(s.runs.TotalClusters()) && out.PutU32(0) && out.PutU64(0) && out.PutU64(0);
  // The length field has 16 bits, so at most 65535 resident bytes are saved; GetSaveSize applies
  // the same limit.
  u16 resident = u16(std::min<size_t>(s.residentBytes.size(), 0xFFFF));
  ok = ok && out.PutU16(resident) && out.Write(s.residentBytes.data(), resident);
  return ok;
}

// Reads a stream record and checks it; the volume is rebuilt from the disk after a load,
// so the values only have to be consistent.
bool SkipStream(CKRecordStream &in, u32 runs) {
  u16 tag = 0, id = 0;
  u64 size = 0, record = 0, allocated = 0, total = 0, skip = 0;
  u8 a = 0, b = 0, unit = 0;
  u32 count = 0, pad = 0, kind = 0;
  // The run count is stored twice and both must agree. The cap of 0x100000 runs bounds the loop
  // below when the data is damaged.
  if (!(in.GetU16(tag) && (tag == CKEntryNTFS::kTag || tag == CKEntryNTFS::kTagAlternative) && in.GetU64(size) &&
        in.GetU64(record) && in.GetU16(id) && in.GetU8(a) && in.GetU8(b) && in.GetU64(allocated) && in.GetU8(unit) &&
        in.GetU32(count) && count == runs && count <= 0x100000))
    return false;
  for (u32 i = 0; i < count; ++i)
    if (!(in.GetU64(skip) && in.GetU64(skip) && in.GetU32(kind) && in.GetU32(pad))) return false;
  u16 resident = 0;
  if (!(in.GetU64(total) && in.GetU32(pad) && in.GetU64(skip) && in.GetU64(skip) && in.GetU16(resident))) return false;
  std::vector<u8> bytes(resident);
  return in.Read(bytes.data(), resident);
}

}  // namespace

bool CKDriveNTFS::Save(CKRecordStream &out) { return out.PutU16(kTag) && CKDrive::Save(out); }

bool CKDriveNTFS::Load(CKRecordStream &in) {
  u16 tag = 0;
  if (!in.GetU16(tag) || tag != kTag) {
    // A foreign tag still leaves a usable drive that shows its root, though the load reports
    // failure.
    ResetToRoot();
    return false;
  }
  return CKDrive::Load(in);
}

bool CKDriveNTFS::SaveState(CKRecordStream &out) {
  const NtfsGeometry &g = volume_->Geometry();
  const NtfsVolume &v = *volume_;
  bool ok = out.PutU32(trustMft_ ? 1 : 0) && out.PutU16(u16(g.bytesPerSector)) && out.PutU32(g.bytesPerCluster) &&
            out.PutU32(g.recordSize) && out.PutU32(g.indexBlockSize) && out.PutU8(v.VersionMajor()) &&
            out.PutU8(v.VersionMinor()) && out.PutU64(v.FreeClusters()) && out.PutU64(v.RecordCount()) &&
            out.PutU64(v.BitmapBytes()) && out.PutU8(v.RunNumberWidth()) && out.PutU16(v.ClustersOf32Records()) &&
            out.PutU16(v.ReserveClusters()) && out.PutU8(u8(std::min<u32>(g.recordsPerClusterThreshold, 255)));
  const sNtfsStream *mft = v.MftStream();
  // Without an MFT stream a run count of 0 ends the block, and LoadState then reads no stream.
  if (!mft) return ok && out.PutU32(0);
  return ok && out.PutU32(u32(mft->runs.Runs().size())) && PutStream(out, *mft, g);
}

// Apart from the trust flag, the values are read to move the stream forward and are then dropped.
// A read that fails returns before any member is changed.
bool CKDriveNTFS::LoadState(CKRecordStream &in) {
  u32 trust = 0, bpc = 0, record = 0, index = 0, runs = 0;
  u16 bps = 0, c32 = 0, reserve = 0;
  u8 major = 0, minor = 0, width = 0, threshold = 0;
  u64 free = 0, records = 0, bitmap = 0;
  if (!(in.GetU32(trust) && in.GetU16(bps) && in.GetU32(bpc) && in.GetU32(record) && in.GetU32(index) &&
        in.GetU8(major) && in.GetU8(minor) && in.GetU64(free) && in.GetU64(records) && in.GetU64(bitmap) &&
        in.GetU8(width) && in.GetU16(c32) && in.GetU16(reserve) && in.GetU8(threshold) && in.GetU32(runs)))
    return false;
  if (runs && !SkipStream(in, runs)) return false;
  // The loaded parameter block describes the volume; its MFT is read again from disk.
  trustMft_ = trust != 0;
  volume_ = std::make_unique<NtfsVolume>(*sectors_, GeometryOf(boot_));
  // The drive's own Mount would not do here, as it replaces the entry list by the root and clears
  // changed_.
  volume_->Mount(activeCopy_);
  highestUsed_ = volume_->HighestUsedCluster();
  return true;
}

// Must be kept in step with the writers. An MFT stream of 3 runs without resident bytes adds 65 +
// 72 = 137, giving 195 + 137 + 4 = 336 before the entries add their own sizes.
u64 CKDriveNTFS::GetSaveSize() const {
  u64 size = 195;
  if (const sNtfsStream *mft = volume_->MftStream())
    size += 65 + 24 * mft->runs.Runs().size() + std::min<size_t>(mft->residentBytes.size(), 0xFFFF);
  size += 4;
  for (u32 i = 0; i < EntryCount(); ++i) size += static_cast<const CKEntryNTFS *>(EntryAt(i))->GetSaveSize();
  return size;
}
