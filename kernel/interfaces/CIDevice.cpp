/*
 * Adapts the kernel device object to the device interface. Simple queries and sector transfers go
 * straight to device_, while the usage check also asks the platform layer. Text arguments are
 * overwritten with the kernel's answer, and reasons that arrive as UTF-8 are converted to CKString
 * on the way out. Partitions and drives are handed out as freshly made wrappers around kernel
 * objects, so asking twice yields two wrappers for one object.
 */
#include <algorithm>

#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/interfaces/KernelInterfaces.h"
#include "kernel/devices/platform/Platform.h"

// The id is the kernel object's address: wrappers of the same device share it, and it means
// nothing once that object is gone or in another process.
i64 CIDevice::GetId() { return i64(reinterpret_cast<intptr_t>(device_)); }
void CIDevice::GetName(CKString &out) { out = device_->Name(); }
void CIDevice::GetDisplayName(CKString &out) { out = device_->DisplayName(); }
void CIDevice::GetSignatureText(CKString &out) { out = device_->IdentityText(4); }
u32 CIDevice::GetSignature() { return device_->DiskSignature(); }
void CIDevice::GetModel(CKString &out) { out = device_->Model(); }
void CIDevice::GetRevision(CKString &out) { out = device_->Revision(); }
void CIDevice::GetSerial(CKString &out) { out = device_->Serial(); }
void CIDevice::GetSystemName(CKString &out) { out = device_->SystemName(); }
int CIDevice::HasMedia() { return device_->HasMedia(); }
u8 CIDevice::GetArrayKind() { return device_->GetArrayKind(); }
u8 CIDevice::GetType() { return device_->Type(); }
int CIDevice::IsPartitioned() { return device_->IsPartitioned(); }
// The GPT answer rests on a header sector having been recorded; kNotSet stands for none.
int CIDevice::IsGpt() { return device_->GptHeaderSector() != kNotSet; }
int CIDevice::IsDynamic() { return device_->IsDynamic(); }
int CIDevice::IsEditable() { return device_->IsEditable(); }
u64 CIDevice::GetCylinders() { return device_->Cylinders(); }
u64 CIDevice::GetComputedCylinders() { return device_->ComputedCylinders(); }
u32 CIDevice::GetHeads() { return device_->Heads(); }
u32 CIDevice::GetSectorsPerTrack() { return device_->SectorsPerTrack(); }
u32 CIDevice::GetBytesPerSector() { return device_->BytesPerSector(); }
u64 CIDevice::GetTotalSectors() { return device_->TotalSectors(); }
u64 CIDevice::GetSizeBytes() { return device_->SizeBytes(); }
u64 CIDevice::GetUnallocatedSectors() { return device_->UnallocatedSectors(); }
u32 CIDevice::GetPartitionCount(u8 filter) { return device_->PartitionCount(filter); }

// The index counts within the partitions the filter admits, so use the same filter as for
// GetPartitionCount. Null when the kernel has no such partition.
Part *CIDevice::GetPartition(u32 index, u8 filter) {
  CKPartition *r = device_->Partition(index, filter);
  return r ? new CIPartition(r) : nullptr;
}

u32 CIDevice::GetDriveCount() { return device_->DriveCount(); }
Drive *CIDevice::GetDrive(u32 index) { return WrapKernelDrive(device_->Drive(index)); }
u16 CIDevice::ReadSector(u64 sector, tBYTES &buffer) { return device_->ReadSector(sector, buffer); }
u16 CIDevice::WriteSector(u64 sector, const tBYTES &buffer) { return device_->WriteSector(sector, buffer); }
u32 CIDevice::GetBlockSize() { return device_->GetBlockSize(); }

u16 CIDevice::ReadSectorDirect(u64 sector, tBYTES &buffer) {
  const u32 bps = device_->BytesPerSector();
  if (bps == 0 || !buffer.SetCount(bps) || buffer.Count() >= buffer.BlockSize() || !buffer.Data())
    return kErrInsufficientBuffer;
  // The first sector past the end is TotalSectors() itself: with 1000 sectors, 999 is read and
  // 1000 is refused. The buffer is zeroed first so that no stale bytes pass for sector data.
  if (sector >= device_->TotalSectors()) {
    std::fill(buffer.Data(), buffer.Data() + bps, u8(0));
    return kErrSectorNotFound;
  }
  return device_->ReadSectors(sector, 1, buffer.Data());
}

void CIDevice::GetIdentityData(tBYTES &out) {
  // Cleared before the length is known, so a device without identity data does not leave the
  // previous contents behind.
  out.Clear();
  const u16 n = device_->IdentityLength();
  if (n == 0 || !out.SetCount(n) || !out.Data()) return;
  std::copy(device_->Identity(), device_->Identity() + n, out.Data());
}

// The platform is asked by device number and sector range, with the sector size to give the range
// its scale in bytes. The reason is replaced even when the platform supplies no text.
u8 CIDevice::CheckInUse(u64 start, u64 sectors, CKString &reason) {
  std::string why;
  const u8 usage = CKPlatform::Get().PartitionUsage(device_->Number(), start, sectors, device_->BytesPerSector(), why);
  reason = CKString::FromUtf8(why);
  return usage;
}

u8 CIDevice::GetNumber() { return device_->Number(); }

// The error code is the answer; the reason only explains it and is overwritten on success too.
u16 CIDevice::CheckWriteAllowed(CKString &reason) {
  std::string why;
  const u16 error = device_->CheckWriteAllowed(why);
  reason = CKString::FromUtf8(why);
  return error;
}

void CIDevice::GetLastWriteFailure(CKString &out) { out = CKString::FromUtf8(device_->LastWriteFailure()); }

void CIDevice::GetFoundAreas(std::vector<sSectorSpan> &out) { out = device_->FoundAreas(); }
