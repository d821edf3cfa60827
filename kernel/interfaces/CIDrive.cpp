/*
 * Carries out the drive interface on top of a kernel drive. Most calls forward directly, but
 * sector and cluster transfers share one loop that lets the notifier decide about retries, and
 * searches and images are delegated to a temporary partition wrapper. A drive may have no
 * partition, so whatever depends on one tests for it first and falls back to a neutral answer.
 * Scan results go through function hooks kept in one process-wide object.
 */
#include <cstdint>
#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/filesystems/DriveHooks.h"
#include "kernel/interfaces/CIDrive.h"

// Null passes through, so callers can wrap a lookup result without testing it first.
Drive *WrapKernelDrive(CKDrive *drive) { return drive ? new CIDrive(drive) : nullptr; }

CKDriveHooks &CKDriveHooks::Get() {
  // Built on the first call and shared from then on; whoever sets a hook and whoever calls it must
  // both come through here.
  static CKDriveHooks hooks;
  return hooks;
}

u64 CIDrive::GetKernelObject() { return u64(reinterpret_cast<uintptr_t>(drive_)); }
CKString CIDrive::GetShortName() { return drive_->GetShortName(); }
CKString CIDrive::GetDisplayName() { return drive_->GetDisplayName(); }
CKString CIDrive::GetVolumeName() { return drive_->GetVolumeName(); }
CKString CIDrive::GetLabel() { return drive_->GetLabel(); }
bool CIDrive::SetLabel(const CKString &label) { return drive_->SetLabel(label); }
CKString CIDrive::GetSerialText() { return drive_->GetSerialText(); }

// With a partition, the device's media decides. Without one, the drive must have a sector source
// that holds at least one sector.
bool CIDrive::IsAccessible() {
  CKPartition *p = drive_->Partition();
  if (p) return p->Device().HasMedia();
  return drive_->SectorIO() && drive_->SectorIO()->SectorCount() != 0;
}

bool CIDrive::HasNoPartition() { return drive_->Partition() == nullptr; }
bool CIDrive::StartsAtContainerStart() { return drive_->Partition() && drive_->Partition()->RelativeStart() == 0; }
u64 CIDrive::GetStartSector() { return drive_->GetStartSector(); }
// This is the value stored in the boot information, not the measured position, so it can differ
// from GetStartSector.
u64 CIDrive::GetHiddenSectors() { return drive_->BootInfo().hiddenSectors; }
u64 CIDrive::GetPartitionSectors() { return drive_->GetPartitionSectors(); }
u64 CIDrive::GetTotalSectors() { return drive_->GetTotalSectors(); }
u64 CIDrive::GetTotalBytes() { return drive_->GetTotalBytes(); }
u32 CIDrive::GetBytesPerSector() { return drive_->BytesPerSector(); }
u32 CIDrive::GetBytesPerCluster() { return drive_->ClusterBytes(); }
u64 CIDrive::GetFreeBytes() { return drive_->GetFreeBytes(); }
u64 CIDrive::GetUsedBytes() { return drive_->GetUsedBytes(); }
u64 CIDrive::GetHighestCluster() { return drive_->GetHighestCluster(); }
u8 CIDrive::GetFileSystem() { return drive_->FileSystem(); }
u8 CIDrive::GetPartitionKind() { return drive_->Partition() ? drive_->Partition()->TypeByte() : 0; }

u8 CIDrive::GetDeviceType() {
  CKPartition *p = drive_->Partition();
  if (!p) return dtLocalDisk;
  const u8 type = p->Device().Type();
  // A hard disk is reported as a local disk, the same answer a drive without a partition gets;
  // other device types pass unchanged.
  return type == dtHardDisk ? u8(dtLocalDisk) : type;
}

u8 CIDrive::GetActiveCopy() { return drive_->ActiveCopy(); }
bool CIDrive::Mount(u8 copy) { return drive_->Mount(copy); }

bool CIDrive::GetContentsMode(u8 &mode) {
  // The mode is filled in whatever the result. Entry 0 is the root, so more than one entry means
  // that something besides the root is loaded.
  mode = drive_->ContentsMode();
  return drive_->EntryCount() > 1;
}

u16 CIDrive::Open(u8 mode) { return drive_->Open(mode); }
bool CIDrive::IsChanged() { return drive_->IsChanged(); }

Folder *CIDrive::GetRootFolder() {
  CKEntry *root = drive_->GetEntry(0);
  return root ? new CIFolder(root) : nullptr;
}

// Moves one sector or one cluster. The number is in the unit that the cluster flag selects, and
// the unit's size in bytes is worked out once, before the loop.
u16 CIDrive::Transfer(bool write, bool cluster, u64 number, tBYTES &buffer) {
  const u64 bytes = cluster ? u64(drive_->ClusterBytes()) : drive_->BytesPerSector();
  // Only reads resize the buffer. A write must already bring enough data: for a 4096-byte cluster,
  // a buffer counting 512 bytes is refused below.
  if (!write) buffer.SetCount(u32(bytes));
  u16 result = 0;
  const CKString name = drive_->GetDisplayName();
  for (;;) {
    u16 rc;
    // A zero unit size, as from a drive with no cluster size, is refused here instead of becoming
    // an empty transfer. The test sits inside the loop, so a refusal is reported to the notifier
    // like a disk error.
    if (bytes == 0 || bytes > buffer.BlockSize() || buffer.Count() < bytes || !buffer.Data()) {
      rc = kErrInsufficientBuffer;
    } else {
      // Cluster numbers become sector numbers only for the transfer; the notifier still receives
      // the number the caller gave.
      const u64 sector = cluster ? drive_->ClusterToSector(number) : number;
      const u32 count = cluster ? drive_->SectorsPerCluster() : 1;
      rc = write ? drive_->WriteSectors(sector, count, buffer.Data()) : drive_->ReadSectors(sector, count, buffer.Data());
    }
    // A true answer repeats the same transfer. What the function returns is result, which this
    // loop only hands to the notifier, and not rc, so the notifier has to be called after success
    // as well.
    if (!CKNotifier::Get().SectorError(result, rc, !write, !cluster, number, name)) break;
  }
  return result;
}

u16 CIDrive::ReadSector(u64 sector, tBYTES &buffer) { return Transfer(false, false, sector, buffer); }
u16 CIDrive::WriteSector(u64 sector, const tBYTES &buffer) {
  // Dropping const is tolerable because Transfer resizes the buffer only when reading and passes
  // its data to WriteSectors when writing. Keep the write path free of changes to the buffer.
  return Transfer(true, false, sector, const_cast<tBYTES &>(buffer));
}
u16 CIDrive::ReadCluster(u64 cluster, tBYTES &buffer) { return Transfer(false, true, cluster, buffer); }
u16 CIDrive::WriteCluster(u64 cluster, const tBYTES &buffer) {
  return Transfer(true, true, cluster, const_cast<tBYTES &>(buffer));
}

u16 CIDrive::ReadBootSector(bool primary, tBYTES &buffer) {
  // The boot sector is handled as 512 bytes whatever the drive's sector size.
  buffer.SetCount(512);
  if (!buffer.Data() || buffer.BlockSize() < 512) return kErrInsufficientBuffer;
  return drive_->ReadBootSector(primary, buffer.Data());
}

u16 CIDrive::WriteBootSector(bool primary, const tBYTES &buffer, bool commit) {
  // The caller's buffer is not resized: fewer than 512 bytes are refused before the drive is
  // touched.
  if (buffer.Count() < 512 || !buffer.Data() || buffer.BlockSize() < 512) return kErrInsufficientBuffer;
  return drive_->WriteBootSector(primary, buffer.Data(), commit);
}

bool CIDrive::IsClusterFree(u64 cluster) { return drive_->IsClusterFree(cluster); }
u64 CIDrive::GetHighestUsedCluster() { return drive_->HighestUsedCluster(); }

// The device's data search and disk images go through the partition; what they
// answer is what the drive answers.
u32 CIDrive::FindData(u64 start, u64 count, const tBYTES &pattern) {
  const u64 total = drive_->GetTotalSectors();
  if (start > total || pattern.Count() > pattern.BlockSize() || !drive_->Partition()) return 0;
  // A count of 0 means up to the end, and a longer one is cut: with 1000 sectors, start 900 and
  // count 500 give 100. Comparing with total - start avoids the overflow start + count could have,
  // and the earlier test keeps the subtraction from going below zero.
  if (count == 0 || count > total - start) count = total - start;
  CIPartition part(drive_->Partition());
  return part.FindData(start, count, pattern);
}

u8 CIDrive::CreateImage(const sImageParams &params) {
  // Imaging is done by the partition wrapper, so a drive without a partition reports it as not
  // supported.
  if (!drive_->Partition()) return kStatusNotSupported;
  CIPartition part(drive_->Partition());
  return part.CreateImage(params);
}
// Volumes are reached without letters or system volume numbers here: there is nothing
// to lock, dismount or unlock.
bool CIDrive::LockVolume() { return true; }
bool CIDrive::DismountVolume() { return true; }
bool CIDrive::UnlockVolume() { return true; }

bool CIDrive::SetDriveLetter(u8) {
  CKNotifier::Get().Message(mkNotAvailable, CKString(u"Drive letters are not available on this system."));
  return false;
}

// Both getters make a new wrapper on each call and give null for a drive without a partition.
Device *CIDrive::GetDevice() { return drive_->Partition() ? new CIDevice(&drive_->Partition()->Device()) : nullptr; }
Part *CIDrive::GetPartition() { return drive_->Partition() ? new CIPartition(drive_->Partition()) : nullptr; }

bool CIDrive::LoadScanResults(const CKString &path) {
  // The hook is an optional function: while none is set, loading fails quietly with false. Saving
  // works the same way.
  auto hook = CKDriveHooks::Get().loadScanResults;
  return hook ? hook(*drive_, path) : false;
}

bool CIDrive::SaveScanResults(const CKString &path) {
  auto hook = CKDriveHooks::Get().saveScanResults;
  return hook ? hook(*drive_, path) : false;
}

u64 CIDrive::GetMinVolumeSize(bool remount) { return drive_->GetMinVolumeSize(remount); }
u64 CIDrive::GetMaxVolumeSize(bool remount) { return drive_->GetMaxVolumeSize(remount); }
u64 CIDrive::SectorToCluster(u64 sector) { return drive_->SectorToCluster(sector); }
u64 CIDrive::ClusterToSector(u64 cluster) { return drive_->ClusterToSector(cluster); }

bool CIDrive::BuildBootSector(tBYTES &buffer, u64 &copySector) {
  buffer.SetCount(512);
  if (!buffer.Data() || buffer.BlockSize() < 512) return false;
  return drive_->BuildBootSector(buffer.Data(), copySector);
}
