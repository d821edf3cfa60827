// The thin classes behind the kernel interfaces: each holds one pointer to the kernel
// object and forwards. Every interface pointer they return is a new wrapper that the
// caller deletes; deleting one never touches the kernel object.
#pragma once
#include "kernel/core/Interfaces.h"
#include "kernel/editing/BootIniFiles.h"
#include "kernel/editing/DeviceEditing.h"

// Names are enough here, because this header handles these types as pointers or passes them on by
// reference. Code that looks inside them needs their own headers.
class CKDevice;
class CKPartition;
class CKDeviceList;
class CKDrive;
class CKDriveList;

// Partition-table status returned by operations this build does not offer.
inline constexpr u8 kStatusNotSupported = 3;

// The kernel as a whole. Create registers the events, then (platform ready) builds the
// device list and enumerates; the destructor forgets the events and releases
// everything.
class CIRoot : public Root {
public:
  ~CIRoot() override;
  Root *Create(Events *events, bool skipFloppies, bool skipHardDisks, bool skipCdRoms) override;
  Devices *GetDevices() override;
  Drives *GetDrives() override;
  Image *GetImage() override;  // kernel/interfaces/CIImage.cpp
  u8 ReadRetries(u8 value) override;
  int WriteHardwareReport(const CKString &applicationName, const CKString &fileName) override;
  void GetKernelVersion(CKString &out) override { out = kKernelVersion; }
  void GetSystemName(CKString &out) override;
  // This call and the next go straight to free functions and use nothing stored in the root, so
  // their result does not depend on Create having run.
  u32 CheckBootIni() override { return CheckBootIniFiles(); }
  u32 FixBootIni(u32 &rewrittenMask) override { return FixBootIniFiles(rewrittenMask); }
  int FileExists(const CKString &path) override;
  u16 DeleteFile(const CKString &path) override;
  int FolderExists(const CKString &path) override;
  u16 CreateFolder(const CKString &path) override;
  u16 CreateFolderEx(const CKString &path, u32 attributes, const sDateTime &created, const sDateTime &accessed,
                     const sDateTime &written) override;
};

// Gives access to a device list that it borrows. The list must outlive the wrapper. The calls that
// would build arrays are answered right here and do not reach the list.
class CIDevices : public Devices {
public:
  explicit CIDevices(CKDeviceList *list) : list_(list) {}
  u32 GetCount() override;
  Device *GetDevice(u32 index) override;
  int Refresh() override;
  u32 CloseImage(i64 deviceId) override;  // kernel/interfaces/CIImage.cpp
  // Like the other Create calls for stripes, spans, mirrors and RAID 5, returns null whatever it
  // is given, so a caller must test the result before using it. The parameters have no names
  // because nothing is read from them.
  Device *CreateStripe(u32, const tVECTOR<Device *> &, const tVECTOR<u64> &, const tVECTOR<u64> &) override {
    return nullptr;
  }
  Device *CreateStripeOfParts(u32, const tVECTOR<Part *> &, const tVECTOR<u64> &) override { return nullptr; }
  Device *CreateSpan(const tVECTOR<Device *> &, const tVECTOR<u64> &, const tVECTOR<u64> &) override {
    return nullptr;
  }
  Device *CreateSpanOfParts(const tVECTOR<Part *> &, const tVECTOR<u64> &) override { return nullptr; }
  Device *CreateMirror(const tVECTOR<Device *> &, const tVECTOR<u64> &, const tVECTOR<u64> &) override {
    return nullptr;
  }
  Device *CreateMirrorOfParts(const tVECTOR<Part *> &, const tVECTOR<u64> &) override { return nullptr; }
  Device *CreateRaid5(u8, u32, const tVECTOR<Device *> &, const tVECTOR<u64> &, const tVECTOR<u64> &) override {
    return nullptr;
  }
  Device *CreateRaid5OfParts(u8, u32, const tVECTOR<Part *> &, const tVECTOR<u64> &) override { return nullptr; }

private:
  // Borrowed; the class has no destructor that would release it.
  CKDeviceList *list_;
};

// Pairs a borrowed kernel device with the edit run of this wrapper. Table edits are free functions
// that receive the device and, where a write plan applies, run_ as well. Since run_ lives here and
// not in the CKDevice, two wrappers of the same device can work under different plans.
class CIDevice : public Device {
public:
  explicit CIDevice(CKDevice *device) : device_(device) {}
  // The way back from the interface to the object behind it. The caller gets no ownership and must
  // not use the pointer beyond the life of the device.
  CKDevice *Kernel() const { return device_; }

  i64 GetId() override;
  void GetName(CKString &out) override;
  void GetDisplayName(CKString &out) override;
  void GetSignatureText(CKString &out) override;
  u32 GetSignature() override;
  void GetModel(CKString &out) override;
  void GetRevision(CKString &out) override;
  void GetSerial(CKString &out) override;
  void GetSystemName(CKString &out) override;
  int HasMedia() override;
  u8 GetArrayKind() override;
  u8 GetType() override;
  int IsPartitioned() override;
  int IsGpt() override;
  int IsDynamic() override;
  int IsEditable() override;
  u64 GetCylinders() override;
  u64 GetComputedCylinders() override;
  u32 GetHeads() override;
  u32 GetSectorsPerTrack() override;
  u32 GetBytesPerSector() override;
  u64 GetTotalSectors() override;
  u64 GetSizeBytes() override;
  u64 GetUnallocatedSectors() override;
  u32 GetPartitionCount(u8 filter) override;
  Part *GetPartition(u32 index, u8 filter) override;
  u32 GetDriveCount() override;
  Drive *GetDrive(u32 index) override;
  u16 ReadSector(u64 sector, tBYTES &buffer) override;
  u16 WriteSector(u64 sector, const tBYTES &buffer) override;
  // Searches nothing: the result is 0 for any range and any pattern, so it says nothing about what
  // the device holds.
  u32 FindData(u64, u64, const tBYTES &) override { return 0; }
  u8 CreateImage(const sImageParams &params) override;  // kernel/interfaces/CIImage.cpp
  int BackupPartitionInfo(const CKString &f) override { return EditBackupPartitionInfo(*device_, f); }
  // Gets the device alone, without run_, so the plan and dry-run setting of this wrapper are not
  // handed to it. RestoreBackupFile further down does receive them.
  int RestorePartitionInfo(const CKString &f) override { return EditRestorePartitionInfo(*device_, f); }
  // Table editing (kernel/editing).
  u8 UpdateSystem() override { return EditUpdateSystem(*device_); }
  // Passes run_ along with the device, as do the conversions and record edits below. A plan
  // therefore has to be set with SetWritePlan on this same wrapper before the edit is called.
  u8 FixMbr(bool b, bool c, bool g, u32 v) override { return EditFixMbr(*device_, run_, b, c, g, v); }
  u8 ConvertToMbr(bool b, bool g, u32 v) override { return EditConvertToMbr(*device_, run_, b, g, v); }
  // Takes the same switches as ConvertToMbr and in addition the drives in found, passed on as a
  // list of plain pointers that must stay valid during the call.
  u8 ConvertToMbrPlacing(bool b, bool g, u32 v, const std::vector<Drive *> &found) override {
    return EditConvertToMbrPlacing(*device_, run_, b, g, v, found);
  }
  u8 ConvertToGpt(bool r, bool b, bool g, u32 v) override { return EditConvertToGpt(*device_, run_, r, b, g, v); }
  u8 RepairGpt(bool fromCopy) override { return EditRepairGpt(*device_, run_, fromCopy); }
  int GetGptState(sGptState &out) override;  // kernel/interfaces/CIDeviceGpt.cpp
  u8 RecoverPartition(u64 s, u64 n, u8 f, const sRecoverOptions &o) override {
    return EditRecoverPartition(*device_, run_, s, n, f, o);
  }
  u8 RecoverDrive(Drive *d, bool r, u8 l) override { return EditRecoverDrive(*device_, run_, d, r, l); }
  // Refused in place: neither the device nor run_ is used, and the caller sees a status code like
  // that of the other edits.
  u8 FormatPartition(u64, u8, u32, const CKString &, u32) override { return kStatusNotSupported; }
  u8 SetPartitionType(u64 s, u8 f, u8 t) override { return EditSetPartitionType(*device_, run_, s, f, t); }
  u8 ResizeExtended(u64 s, u64 n, bool a) override { return EditResizeExtended(*device_, run_, s, n, a); }
  u8 SetActive(u64 s) override { return EditSetActive(*device_, run_, s); }
  u8 DeletePartition(u64 s) override { return EditDeletePartition(*device_, run_, s); }
  u8 DeleteExtended(bool force) override { return EditDeleteExtended(*device_, run_, force); }
  u8 GetNumber() override;
  u16 CheckWriteAllowed(CKString &reason) override;
  void GetLastWriteFailure(CKString &out) override;
  // Replaces both parts of the run together. The plan is stored as a pointer, so it has to stay
  // alive until it is replaced or the wrapper is gone. dryRun counts just with a plan: a plan with
  // true gives a dry run, while null with true stores false, so clearing the plan also ends the
  // dry run.
  void SetWritePlan(sWritePlan *plan, bool dryRun) override { run_ = {plan, plan && dryRun}; }
  int BackupPartitionSectors(const CKString &f, std::vector<u64> &sectors, CKString &why) override {
    return EditBackupPartitionSectors(*device_, f, sectors, why);
  }
  int CheckBackupFile(const CKString &f, CKString &identity, int &sameDisk, int &checksummed, u32 &records,
                      CKString &why) override {
    return EditCheckBackupFile(*device_, f, identity, sameDisk, checksummed, records, why);
  }
  // Takes run_, unlike CheckBackupFile and BackupPartitionSectors, which are given the device and
  // the file but no run.
  u8 RestoreBackupFile(const CKString &f, CKString &why) override {
    return EditRestoreBackupFile(*device_, run_, f, why);
  }
  // Scan state (kernel/scan fills these in).
  int PeekState(const CKString &, sDateTime &, CKString &, u64 &, u32 &) override;  // kernel/scan
  u32 LoadState(const CKString &) override;
  u32 SaveState(const CKString &) override;
  Scanner *CreateScanner() override;  // kernel/scan/DeviceScanSource.cpp
  u32 GetBlockSize() override;
  u16 ReadSectorDirect(u64 sector, tBYTES &buffer) override;
  void GetIdentityData(tBYTES &out) override;
  void GetFoundAreas(std::vector<sSectorSpan> &out) override;
  u8 CheckInUse(u64 start, u64 sectors, CKString &reason) override;

private:
  // Borrowed. Many methods dereference it without a test, so a wrapper must not be made for a null
  // device.
  CKDevice *device_;
  // Shared by the edits of this wrapper that pass it on; SetWritePlan is where this header changes
  // it.
  sEditRun run_;
};

// Stands for one partition record that it does not own. Sector numbers given to its read and write
// calls count from the record, whereas those of CIDevice count from the start of the device.
class CIPartition : public Part {
public:
  explicit CIPartition(CKPartition *record) : record_(record) {}
  // Hands out the record for use inside the kernel; ownership stays where it is, and the pointer
  // is good for as long as the record exists.
  CKPartition *Kernel() const { return record_; }
  int IsFound() override;
  void GetLabel(CKString &out) override;

  void GetDescription(CKString &out) override;
  int HasMedia() override;
  int IsPrimary() override;
  int IsActive() override;
  int HasDrive() override;
  u8 GetFileSystem() override;
  u8 GetTypeByte() override;
  u64 GetTableSector() override;
  u64 GetRelativeStart() override;
  u64 GetStartSector() override;
  u64 GetSectorCount() override;
  u32 GetBytesPerSector() override;
  u64 GetSizeBytes() override;
  u32 GetLogicalCount() override;
  Part *GetLogical(u32 index) override;
  Drive *GetDrive() override;
  // Null in every case, so a caller has to be ready for no drive here even if GetDrive finds one.
  Drive *GetDynamicDrive() override { return nullptr; }
  u32 GetDriveCount() override;
  Drive *GetDriveAt(u32 index) override;
  u16 ReadSector(u64 relativeSector, tBYTES &buffer) override;
  u16 WriteSector(u64 relativeSector, const tBYTES &buffer) override;
  // The same fixed answer as CIDevice::FindData: no sector is read and the result is 0.
  u32 FindData(u64, u64, const tBYTES &) override { return 0; }
  u8 CreateImage(const sImageParams &params) override;  // kernel/interfaces/CIImage.cpp
  Device *GetDevice() override;
  int GetGptEntry(CKString &typeGuid, CKString &uniqueGuid, CKString &name) override;
  int GetGptEntryPlace(u64 &attributes, u32 &entryIndex) override;

private:
  // Borrowed, so the wrapper must not be used after its record has been removed.
  CKPartition *record_;
};

// Gives access to a borrowed drive list, which has to outlive the wrapper.
class CIDrives : public Drives {
public:
  explicit CIDrives(CKDriveList *list) : list_(list) {}
  u32 GetCount() override;
  u32 GetLogicalDrives() override { return 0; }  // no drive letters on this system
  Drive *GetDrive(u32 index) override;
  int FindDrive(const CKString &path) override;

private:
  CKDriveList *list_;
};

// The wrapper of a kernel drive (null for null); filled in by the file systems.
Drive *WrapKernelDrive(CKDrive *drive);
