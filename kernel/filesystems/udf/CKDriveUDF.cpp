/*
 * Presents a UDF volume as a tree of entries. UdfVolume decodes the on-disk structures through a
 * callback into the drive's sector reads, and the file entries and identifiers it returns become
 * CKEntryUDF objects here. Construction tries descriptor copy 1 and then copy 2; a call to this
 * class's Mount rebuilds the tree from its root, and folders are filled later by ReadFolder. The
 * readers_ map holds plain pointers to entries, so it has to be kept in step with their
 * destruction.
 */
#include "kernel/filesystems/udf/CKDriveUDF.h"

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/filesystems/udf/UdfLayout.h"

CKDriveUDF::CKDriveUDF(CKSectorIO *io, CKPartition *partition) : CKDrive(io, partition, nullptr, fsUDF) {
  Construct();
}

CKDriveUDF::CKDriveUDF(std::unique_ptr<CKSectorIO> io, CKPartition *partition)
    : CKDrive(std::move(io), partition, nullptr, fsUDF) {
  Construct();
}

// Entry destructors call ForgetReader, which uses readers_, so the entries have to go while this
// class's members still exist.
CKDriveUDF::~CKDriveUDF() { ClearEntries(); }

void CKDriveUDF::Construct() {
  const u32 bps = io_ ? io_->BytesPerSector() : 512;
  const u64 sectors = io_ ? io_->SectorCount() : 0;
  volume_ = std::make_unique<UdfVolume>(
      [this](u64 sector, u32 count, void *buffer) { return ReadSectors(sector, count, buffer); }, bps, sectors);
  boot_ = sBootInfo();
  boot_.fileSystem = fsUDF;
  // A sector size too large for the field is stored as 0, because plain truncation would turn
  // 66048 into a believable 512.
  boot_.bytesPerSector = u16(bps > 0xFFFF ? 0 : bps);
  boot_.sectorsPerCluster = 1;
  boot_.totalSectors = sectors;
  if (partition_) {
    const CKDevice &device = partition_->Device();
    boot_.mediaClass = device.Type();
    boot_.sectorsPerTrack = u16(device.SectorsPerTrack());
    boot_.heads = u16(device.Heads());
    boot_.hiddenSectors = u32(partition_->StartSector() > 0xFFFFFFFFu ? 0xFFFFFFFFu : partition_->StartSector());
  }
  if (fileSystem_ == fsUnknown) return;
  if (!Mount(1) && !Mount(2)) {
    fileSystem_ = fsUnknown;
    return;
  }
}

bool CKDriveUDF::Mount(u8 copy) {
  if (copy != 1 && copy != 2) return false;
  const bool ok = volume_->Mount(copy);
  if (ok) {
    activeCopy_ = copy;
    // Capped because the field is a u8, in which 256 sectors per block would become 0.
    boot_.sectorsPerCluster = u8(volume_->SectorsPerBlock() > 128 ? 128 : volume_->SectorsPerBlock());
    boot_.SetLabel(CKString(volume_->Label()));
  }
  CKString status = KernelMessage(kMsgAnalyzingVolume);
  status.Append(GetLabel().IsEmpty() ? GetDisplayName() : GetLabel());
  CKNotifier::Get().ShowStatus(status);
  // The tree is rebuilt after a failed mount too, so entry 0 then is a bare read-only root folder.
  MakeRoot();
  changed_ = 0;
  CKNotifier::Get().ShowStatus(CKString());
  return ok;
}

void CKDriveUDF::MakeRoot() {
  ClearEntries();
  readers_.clear();
  auto *root = new CKEntryUDF(this, nullptr);
  sUdfFileEntry fe;
  if (volume_->Mounted() && volume_->ReadRoot(fe)) {
    root->Fill(fe);
    // Set regardless of the file type in the file entry, since the root has to be listable.
    root->flags_ |= kEntryFolder;
  } else {
    root->flags_ = kEntryReadOnly | kEntryFolder;
  }
  AddEntry(root);
}

u16 CKDriveUDF::Open(u8 mode) {
  if (mode > cmScanned) return kErrInvalidParameter;
  contentsMode_ = mode;
  // Mounting again discards the entries of an earlier Open, so listing or scanning starts from a
  // lone root.
  Mount(activeCopy_);
  if (!volume_->Mounted()) return kErrFileNotFound;
  return mode == cmScanned ? Scan() : kErrSuccess;
}

u64 CKDriveUDF::BlockToCluster(u16 partition, u32 block) const {
  u64 at = 0;
  return volume_->MapBlock(partition, block, at) ? at : kNotSet;
}

void CKDriveUDF::ForgetReader(const CKEntryUDF *entry) {
  auto it = readers_.find(entry->FolderKey());
  // Only the registered entry may remove the record. A second link to the same directory also gets
  // here when destroyed, and must leave the first one's claim alone.
  if (it != readers_.end() && it->second == entry) readers_.erase(it);
}

bool CKDriveUDF::ReadFolder(i64 index) {
  // -1 stands for the root, which is entry 0.
  if (index == -1) index = 0;
  if (index < 0 || u64(index) >= EntryCount() || !volume_->Mounted()) return false;
  auto *folder = static_cast<CKEntryUDF *>(EntryAt(u32(index)));
  if (!folder->IsFolder() || (folder->flags_ & kEntryFound)) return false;
  if (folder->Validity() & kValidityBlocksReading) return true;
  // emplace leaves an existing record untouched, so the first entry to list a directory keeps it.
  // If a folder at block 100 contains a link back to block 100, both have the same key and the
  // inner one is refused below.
  auto [it, fresh] = readers_.emplace(folder->FolderKey(), folder);
  if (!fresh && it->second != folder) {
    // Listed already by another folder entry: an ancestor (a loop) or a second link.
    folder->SetValidity(folder->Validity() | kValidFolderUnreadable);
    return false;
  }
  std::vector<sUdfIdentifier> ids;
  bool ok = volume_->ReadDirectory(folder->Stream(), ids);
  for (const sUdfIdentifier &id : ids) {
    // The parent identifier leads back up the tree and is no child of this folder.
    if (id.characteristics & udf::fid::kParent) continue;
    sUdfFileEntry fe;
    if (!volume_->ReadFileEntry(id.icbPartition, id.icbBlock, fe)) {
      // A deleted identifier whose file entry is gone has nothing left to show; a live
      // one is damage, reported while the rest of the folder is still listed.
      if (!(id.characteristics & udf::fid::kDeleted)) ok = false;
      continue;
    }
    auto *entry = new CKEntryUDF(this, folder);
    entry->Fill(fe);
    // Has to follow Fill, which assigns the flags afresh and would wipe the hidden and deleted
    // bits set here.
    entry->TakeIdentifier(id);
    AddEntry(entry);
  }
  return ok;
}

bool CKDriveUDF::LoadDriverPart(CKRecordStream &) {
  // The record keeps entries only; the volume's structure is read again from the disk.
  readers_.clear();
  // Calls the volume's Mount and not the drive's own, which would rebuild the root and throw away
  // the entries of the record.
  return volume_->Mount(activeCopy_) || volume_->Mount(activeCopy_ == 1 ? 2 : 1);
}
