/*
 * Presents one partition record: values are read from the record at the time of the call, and
 * media state and sector size from the device it lies on. Sector reads and writes take positions
 * relative to the record's start. Logical partitions, drives and the device come back in wrappers,
 * while table and label queries copy text out.
 */
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/filesystems/CKDrive.h"
#include "kernel/interfaces/KernelInterfaces.h"

void CIPartition::GetDescription(CKString &out) { out = record_->Description(); }
int CIPartition::HasMedia() { return record_->Device().HasMedia(); }
int CIPartition::IsPrimary() { return record_->IsPrimary(); }
int CIPartition::IsActive() { return record_->IsActive(); }
int CIPartition::HasDrive() { return record_->Drive() != nullptr; }
u8 CIPartition::GetFileSystem() { return record_->FileSystem(); }
u8 CIPartition::GetTypeByte() { return record_->TypeByte(); }
u64 CIPartition::GetTableSector() { return record_->TableSector(); }
u64 CIPartition::GetRelativeStart() { return record_->RelativeStart(); }
u64 CIPartition::GetStartSector() { return record_->StartSector(); }
u64 CIPartition::GetSectorCount() { return record_->SectorCount(); }
u32 CIPartition::GetBytesPerSector() { return record_->Device().BytesPerSector(); }
u64 CIPartition::GetSizeBytes() { return record_->SizeBytes(); }
u32 CIPartition::GetLogicalCount() { return record_->LogicalCount(); }

// An index without a logical record gives null. The logical record gets the same kind of wrapper
// as its parent, so callers treat both alike.
Part *CIPartition::GetLogical(u32 index) {
  CKPartition *r = record_->Logical(index);
  return r ? new CIPartition(r) : nullptr;
}

// A null drive is passed on as it is; HasDrive tests the same pointer beforehand.
Drive *CIPartition::GetDrive() { return WrapKernelDrive(record_->Drive()); }
u32 CIPartition::GetDriveCount() { return record_->DriveCount(); }
Drive *CIPartition::GetDriveAt(u32 index) { return WrapKernelDrive(record_->DriveAt(index)); }

// One sector relative to the record, with the device's retry dialogue.
u16 CIPartition::ReadSector(u64 relativeSector, tBYTES &buffer) {
  // With a start of 2048, relative sector 5 is device sector 2053. The sum goes straight to the
  // device, so staying below GetSectorCount is up to the caller.
  return record_->Device().ReadSector(record_->StartSector() + relativeSector, buffer);
}
u16 CIPartition::WriteSector(u64 relativeSector, const tBYTES &buffer) {
  // Uses the same mapping as ReadSector, so a sector read at one relative number is written back
  // to the same place.
  return record_->Device().WriteSector(record_->StartSector() + relativeSector, buffer);
}

Device *CIPartition::GetDevice() { return new CIDevice(&record_->Device()); }
int CIPartition::IsFound() { return record_->IsFound(); }

// WrapKernelDrive lives with the drive wrappers (kernel/filesystems/CIDrive.cpp).

int CIPartition::GetGptEntry(CKString &typeGuid, CKString &uniqueGuid, CKString &name) {
  const sTableLabel &label = record_->TableLabel();
  // On 0 the outputs keep their former contents, so callers must test the result before using
  // them.
  if (!label.Present()) return 0;
  typeGuid = CKString::FromAscii(label.typeGuid.c_str());
  uniqueGuid = CKString::FromAscii(label.uniqueGuid.c_str());
  name = label.name;
  return 1;
}

int CIPartition::GetGptEntryPlace(u64 &attributes, u32 &entryIndex) {
  const sTableLabel &label = record_->TableLabel();
  // Tests the same label as GetGptEntry, so for an unchanged record both calls succeed or both
  // return 0.
  if (!label.Present()) return 0;
  attributes = label.attributes;
  entryIndex = label.entryIndex;
  return 1;
}

void CIPartition::GetLabel(CKString &out) {
  const CKDrive *drive = record_->Drive();
  // An attached drive wins even if its label is empty; the boot information is used only when
  // there is no drive.
  out = drive ? drive->GetLabel() : record_->BootInfo().Label();
}
