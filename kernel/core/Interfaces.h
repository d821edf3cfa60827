// The abstract interfaces through which the application uses the kernel. Every
// operation that returns an interface pointer returns a new wrapper the caller deletes;
// deleting it never affects the kernel object behind it. A wrapper is stale after the
// next refresh of its device or of the root.
#pragma once
#include <vector>

#include "kernel/core/CKString.h"
#include "kernel/core/Events.h"
#include "kernel/core/GptState.h"
#include "kernel/core/SectorKind.h"
#include "kernel/core/sDateTime.h"
#include "kernel/core/tVECTOR.h"

class Devices;
class Device;
class Part;
class Drives;
class Image;
class Drive;    // kernel/filesystems/DriveInterfaces.h
class Folder;   // kernel/filesystems/DriveInterfaces.h
class File;     // kernel/filesystems/DriveInterfaces.h
class Scanner;  // kernel/scan/Scanner.h

// Partition record filter bits for GetPartitionCount / GetPartition: four pairs, a pair
// left entirely clear in a mask selects both of its sides (0 and 255 select everything).
inline constexpr u8 pfPrimary = 1;      // entry in the master boot record
inline constexpr u8 pfLogical = 2;      // entry in an extended boot record (or none)
inline constexpr u8 pfAllocated = 4;    // holds something (file system not 0)
inline constexpr u8 pfUnallocated = 8;  // an unallocated gap
inline constexpr u8 pfNotDynamic = 16;
inline constexpr u8 pfDynamic = 32;
inline constexpr u8 pfInTable = 64;     // not created for a drive found by a scan
inline constexpr u8 pfFound = 128;      // created for a drive found by a scan
inline constexpr u8 pfAll = 255;

// Option bits of sImageParams::options.
inline constexpr u32 kImageCompress = 1;     // ignored: images are written plain
inline constexpr u32 kImageReserved = 2;     // set: nothing is done (33)
inline constexpr u32 kImageLock = 4;         // lock the source's volumes while imaging
inline constexpr u32 kImageKeep = 8;         // write the description even after a stop
inline constexpr u32 kImageSingleFile = 16;  // the sectors go into the target itself

// What the image-creation operations take: the target, the maximum chunk size in bytes
// (0 chooses), the run (start and count from the object's start; count 0 to its end).
struct sImageParams {
  CKString fileName;
  u64 firstSector = 0;
  u64 sectorCount = 0;
  u32 options = 0;
  u64 chunkBytes = 0;
  CKString description;
};

// Options of RecoverPartition beyond start, size and file system.
struct sRecoverOptions {
  u8 typeByte = 0;               // 0: derived from the file system
  bool skipAlignment = true;     // the range as found; false: status 7 unless it is aligned to the geometry
  bool clearFirstSector = false; // zero the partition's first sector after the table is written
  bool active = false;
  u8 letter = kNoLetter;
  bool createExtended = false;
  u64 extendedStart = 0;
  u64 extendedSectors = 0;
};

// A run of sectors of a device.
struct sSectorSpan {
  u64 start = 0;
  u64 count = 0;
  u64 End() const { return start + count; }
  bool Overlaps(const sSectorSpan &o) const { return start < o.End() && o.start < End(); }
  bool Contains(u64 sector) const { return sector >= start && sector - start < count; }
};

// One sector an edit writes (or, in a dry run, would write).
struct sPlannedSector {
  u64 sector = 0;
  eSectorKind kind = eSectorKind::masterBootRecord;
  std::vector<u8> before;  // as it stood (zeros when it could not be read); empty when not known
  std::vector<u8> after;   // empty when not known
};

// What Device::SetWritePlan collects. A dry run fills it with the sectors the edits
// would write, later edits of the same run seeing the earlier ones; a real run adds
// what it wrote.
struct sWritePlan {
  std::vector<sPlannedSector> sectors;
  u32 signature = 0;  // the fresh disk signature drawn (dry run) or to be written (real run); 0: none
};

class Root {
public:
  virtual ~Root() = default;
  virtual Root *Create(Events *events, bool skipFloppies, bool skipHardDisks, bool skipCdRoms) = 0;
  virtual Devices *GetDevices() = 0;
  virtual Drives *GetDrives() = 0;
  virtual Image *GetImage() = 0;
  virtual u8 ReadRetries(u8 value) = 0;  // 0xFF only queries
  virtual int WriteHardwareReport(const CKString &applicationName, const CKString &fileName) = 0;
  virtual void GetKernelVersion(CKString &out) = 0;
  virtual void GetSystemName(CKString &out) = 0;
  virtual u32 CheckBootIni() = 0;
  virtual u32 FixBootIni(u32 &rewrittenMask) = 0;
  virtual int FileExists(const CKString &path) = 0;
  virtual u16 DeleteFile(const CKString &path) = 0;
  virtual int FolderExists(const CKString &path) = 0;
  virtual u16 CreateFolder(const CKString &path) = 0;
  virtual u16 CreateFolderEx(const CKString &path, u32 attributes, const sDateTime &created,
                             const sDateTime &accessed, const sDateTime &written) = 0;
};

class Devices {
public:
  virtual ~Devices() = default;
  virtual u32 GetCount() = 0;
  virtual Device *GetDevice(u32 index) = 0;
  virtual int Refresh() = 0;
  virtual u32 CloseImage(i64 deviceId) = 0;
  virtual Device *CreateStripe(u32 blockSectors, const tVECTOR<Device *> &members, const tVECTOR<u64> &starts,
                               const tVECTOR<u64> &sizes) = 0;
  virtual Device *CreateStripeOfParts(u32 blockSectors, const tVECTOR<Part *> &members, const tVECTOR<u64> &sizes) = 0;
  virtual Device *CreateSpan(const tVECTOR<Device *> &members, const tVECTOR<u64> &starts,
                             const tVECTOR<u64> &sizes) = 0;
  virtual Device *CreateSpanOfParts(const tVECTOR<Part *> &members, const tVECTOR<u64> &sizes) = 0;
  virtual Device *CreateMirror(const tVECTOR<Device *> &members, const tVECTOR<u64> &starts,
                               const tVECTOR<u64> &sizes) = 0;
  virtual Device *CreateMirrorOfParts(const tVECTOR<Part *> &members, const tVECTOR<u64> &sizes) = 0;
  virtual Device *CreateRaid5(u8 layout, u32 blockSectors, const tVECTOR<Device *> &members,
                              const tVECTOR<u64> &starts, const tVECTOR<u64> &sizes) = 0;
  virtual Device *CreateRaid5OfParts(u8 layout, u32 blockSectors, const tVECTOR<Part *> &members,
                                     const tVECTOR<u64> &sizes) = 0;
};

class Device {
public:
  virtual ~Device() = default;
  virtual i64 GetId() = 0;
  virtual void GetName(CKString &out) = 0;
  virtual void GetDisplayName(CKString &out) = 0;
  virtual void GetSignatureText(CKString &out) = 0;
  virtual u32 GetSignature() = 0;
  virtual void GetModel(CKString &out) = 0;
  virtual void GetRevision(CKString &out) = 0;
  virtual void GetSerial(CKString &out) = 0;
  virtual void GetSystemName(CKString &out) = 0;
  virtual int HasMedia() = 0;
  virtual u8 GetArrayKind() = 0;
  virtual u8 GetType() = 0;
  virtual int IsPartitioned() = 0;
  virtual int IsGpt() = 0;
  virtual int IsDynamic() = 0;
  virtual int IsEditable() = 0;
  virtual u64 GetCylinders() = 0;
  virtual u64 GetComputedCylinders() = 0;
  virtual u32 GetHeads() = 0;
  virtual u32 GetSectorsPerTrack() = 0;
  virtual u32 GetBytesPerSector() = 0;
  virtual u64 GetTotalSectors() = 0;
  virtual u64 GetSizeBytes() = 0;
  virtual u64 GetUnallocatedSectors() = 0;
  virtual u32 GetPartitionCount(u8 filter) = 0;
  virtual Part *GetPartition(u32 index, u8 filter) = 0;
  virtual u32 GetDriveCount() = 0;
  virtual Drive *GetDrive(u32 index) = 0;
  [[nodiscard]] virtual u16 ReadSector(u64 sector, tBYTES &buffer) = 0;
  [[nodiscard]] virtual u16 WriteSector(u64 sector, const tBYTES &buffer) = 0;
  virtual u32 FindData(u64 first, u64 count, const tBYTES &pattern) = 0;
  virtual u8 CreateImage(const sImageParams &params) = 0;
  [[nodiscard]] virtual int BackupPartitionInfo(const CKString &fileName) = 0;
  [[nodiscard]] virtual int RestorePartitionInfo(const CKString &fileName) = 0;
  [[nodiscard]] virtual u8 UpdateSystem() = 0;
  [[nodiscard]] virtual u8 FixMbr(bool replaceBootCode, bool clearTable, bool setSignature, u32 signature) = 0;
  [[nodiscard]] virtual u8 ConvertToMbr(bool replaceBootCode, bool setSignature, u32 signature) = 0;
  // The same, also entering partitions a scan of this device found (its drives): a GUID
  // table written over an MBR layout by mistake holds none of the volumes still there.
  [[nodiscard]] virtual u8 ConvertToMbrPlacing(bool replaceBootCode, bool setSignature, u32 signature,
                                               const std::vector<Drive *> &found) {
    (void)replaceBootCode, (void)setSignature, (void)signature, (void)found;
    return 3;
  }
  [[nodiscard]] virtual u8 ConvertToGpt(bool createReserved, bool replaceBootCode, bool setSignature, u32 signature) = 0;
  // A GUID disk: rewrites the damaged or disagreeing copy of the table from the sound one
  // (fromCopy: the copy wins where both are sound but disagree). 8: nothing to repair.
  [[nodiscard]] virtual u8 RepairGpt(bool fromCopy) = 0;
  // A GUID disk: both copies of its table as they stand; 0 when it has none that reads.
  virtual int GetGptState(sGptState &out) {
    (void)out;
    return 0;
  }
  [[nodiscard]] virtual u8 RecoverPartition(u64 start, u64 sectors, u8 fileSystem, const sRecoverOptions &options) = 0;
  [[nodiscard]] virtual u8 RecoverDrive(Drive *drive, bool repair, u8 letterIndex) = 0;
  [[nodiscard]] virtual u8 FormatPartition(u64 start, u8 fileSystem, u32 options, const CKString &label, u32 option) = 0;
  [[nodiscard]] virtual u8 SetPartitionType(u64 start, u8 fileSystem, u8 typeByte) = 0;
  [[nodiscard]] virtual u8 ResizeExtended(u64 newStart, u64 newSectors, bool skipAlignmentCheck) = 0;
  [[nodiscard]] virtual u8 SetActive(u64 start) = 0;  // kNotSet clears the active flag everywhere
  [[nodiscard]] virtual u8 DeletePartition(u64 start) = 0;
  [[nodiscard]] virtual u8 DeleteExtended(bool force) = 0;
  virtual int PeekState(const CKString &fileName, sDateTime &time, CKString &deviceName, u64 &sizeBytes,
                        u32 &flag) = 0;
  virtual u32 LoadState(const CKString &fileName) = 0;
  virtual u32 SaveState(const CKString &fileName) = 0;
  virtual Scanner *CreateScanner() = 0;
  virtual u32 GetBlockSize() = 0;
  // One sector straight from the device: no retry question, the buffer sized to one
  // sector and zero-filled where the read failed.
  virtual u16 ReadSectorDirect(u64 sector, tBYTES &buffer) { return ReadSector(sector, buffer); }
  // The raw identity block the device reported (empty when none).
  virtual void GetIdentityData(tBYTES &out) { out.Clear(); }
  // The partitions the scans of this disk hold found (their own runs and loaded
  // results): every write plan keeps table sectors and containers out of them.
  virtual void GetFoundAreas(std::vector<sSectorSpan> &out) { out.clear(); }
  // Whether the system uses the disk (start kNotSet) or the part of it from start for
  // sectors: 0 free, 1 it holds the root file system, 2 otherwise mounted, used as swap
  // or held by another block device. The reason names the device and what uses it.
  virtual u8 CheckInUse(u64 start, u64 sectors, CKString &reason) {
    (void)start;
    (void)sectors;
    reason = CKString();
    return kUsageFree;
  }
  static constexpr u8 kUsageFree = 0;
  static constexpr u8 kUsageHoldsRoot = 1;
  static constexpr u8 kUsageBusy = 2;
  // The BIOS-style number: 128 + i hard disks, 127 - i CD-ROM drives, 255 arrays.
  virtual u8 GetNumber() = 0;
  // Win32 error number; not 0 (with the reason) when the disk must not be written: a
  // partition of it is in use, or the device is read-only.
  [[nodiscard]] virtual u16 CheckWriteAllowed(CKString &reason) = 0;
  // The system's words for the last write to this device that failed (as "Read-only
  // file system"), or why it was refused; empty when the system gave none.
  virtual void GetLastWriteFailure(CKString &out) { out = CKString(); }
  // Until called again, the editing operations (RecoverPartition, RecoverDrive,
  // SetActive, DeletePartition, DeleteExtended, ResizeExtended, SetPartitionType, FixMbr,
  // RestoreBackup) collect into plan; with dryRun nothing is written, and a boot-sector
  // repair of RecoverDrive is not planned (only its table writes are). A real run writes
  // the plan's signature when a fresh one is needed. Null: no collecting.
  virtual void SetWritePlan(sWritePlan *plan, bool dryRun) = 0;
  // The backup of the present partitioning and of the sectors given in sectors (what a
  // write is about to change, so that restoring the file undoes all of it); sectors then
  // holds every sector of the file in file order. False with the reason.
  [[nodiscard]] virtual int BackupPartitionSectors(const CKString &fileName, std::vector<u64> &sectors, CKString &why) = 0;
  // Checks a backup file against this disk without writing: true when it may be
  // restored here; identity: the disk the file was made on, sameDisk whether this disk
  // reports that identity; checksummed whether the file carries a checksum (without one,
  // damage to it cannot be ruled out); records: the sectors it holds.
  [[nodiscard]] virtual int CheckBackupFile(const CKString &fileName, CKString &identity, int &sameDisk, int &checksummed,
                              u32 &records, CKString &why) = 0;
  // Writes a checked backup's sectors (no question about the identity): a table status
  // code (0 done, 9 written but the system kept the old table; others: failed, why).
  [[nodiscard]] virtual u8 RestoreBackupFile(const CKString &fileName, CKString &why) = 0;
};

class Part {
public:
  virtual ~Part() = default;
  virtual void GetDescription(CKString &out) = 0;
  virtual int HasMedia() = 0;
  virtual int IsPrimary() = 0;
  virtual int IsActive() = 0;
  virtual int HasDrive() = 0;
  virtual u8 GetFileSystem() = 0;
  virtual u8 GetTypeByte() = 0;
  virtual u64 GetTableSector() = 0;
  virtual u64 GetRelativeStart() = 0;
  virtual u64 GetStartSector() = 0;
  virtual u64 GetSectorCount() = 0;
  virtual u32 GetBytesPerSector() = 0;
  virtual u64 GetSizeBytes() = 0;
  virtual u32 GetLogicalCount() = 0;
  virtual Part *GetLogical(u32 index) = 0;
  virtual Drive *GetDrive() = 0;
  virtual Drive *GetDynamicDrive() = 0;
  virtual u32 GetDriveCount() = 0;
  virtual Drive *GetDriveAt(u32 index) = 0;
  [[nodiscard]] virtual u16 ReadSector(u64 relativeSector, tBYTES &buffer) = 0;
  [[nodiscard]] virtual u16 WriteSector(u64 relativeSector, const tBYTES &buffer) = 0;
  virtual u32 FindData(u64 first, u64 count, const tBYTES &pattern) = 0;
  virtual u8 CreateImage(const sImageParams &params) = 0;
  virtual Device *GetDevice() = 0;
  // Made for a drive a scan found (not an entry of the partition table).
  virtual int IsFound() { return 0; }
  // A GUID table's entry for the partition: non-zero with its type and unique GUIDs (as
  // "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") and its name; 0 for any other record.
  virtual int GetGptEntry(CKString &typeGuid, CKString &uniqueGuid, CKString &name) {
    (void)typeGuid, (void)uniqueGuid, (void)name;
    return 0;
  }
  // The same entry's attribute bits and its place (from 0) in the table's array.
  virtual int GetGptEntryPlace(u64 &attributes, u32 &entryIndex) {
    (void)attributes, (void)entryIndex;
    return 0;
  }
  // The label of its drive (a FAT drive reads it from its root folder), else its boot
  // sector's.
  virtual void GetLabel(CKString &out) = 0;
};

class Drives {
public:
  virtual ~Drives() = default;
  virtual u32 GetCount() = 0;
  virtual u32 GetLogicalDrives() = 0;
  virtual Drive *GetDrive(u32 index) = 0;
  virtual int FindDrive(const CKString &path) = 0;
};

class Image {
public:
  virtual ~Image() = default;
  virtual u32 Open(const CKString &fileName) = 0;
  virtual u32 GetInfo(sDateTime &created, u64 &a, u64 &b, u64 &c, CKString &name, u64 &d) = 0;
  virtual void GetDescription(CKString &out, int &flag) = 0;
  virtual u32 GetDeviceCount() = 0;
  virtual int IsDeviceValid(u32 index) = 0;
  virtual Device *GetDevice(u32 index) = 0;
  virtual u32 Check() = 0;
  virtual u32 Close(bool keep) = 0;
};

// The kernel's version text.
inline constexpr char16_t kKernelVersion[] = u"08.10.06";
