// A small in-memory kernel behind the real interfaces, for tests of the node model that
// need shapes no outside tool makes on demand (10,000 entries, validity bits, found
// drives with given evidence). Wrappers are new objects over shared data, like the
// kernel's own.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/core/Interfaces.h"
#include "kernel/filesystems/DriveInterfaces.h"
#include "kernel/scan/Scanner.h"

namespace fake {

inline CKString K(const std::string &s) { return CKString::FromUtf8(s); }

// One node type serves files and folders, told apart by the folder flag. Ownership runs downwards
// through children and there is no pointer back up, so a tree frees itself with its root.
struct Entry {
  std::string name;
  bool folder = false;
  bool deleted = false;
  // 0 means the root folder, as IsRoot() tests just this, so every other folder needs an id of its
  // own above 0.
  u64 id = 0;
  // Not derived from children: a test that links an entry into a folder must also set this if the
  // code it tests reads the parent.
  u64 parentId = 0;
  u64 size = 0;
  u32 attributes = 0;
  u8 validity = 0;
  std::string sharing;
  sDateTime created, modified, accessed;
  // Files and folders may be mixed here. The wrappers number each kind separately, in the order of
  // this list.
  std::vector<std::shared_ptr<Entry>> children;
};
using EntryP = std::shared_ptr<Entry>;

// Leaves size, times, parentId and validity at their defaults and attaches the entry to nothing;
// the caller adds it to a children list.
inline EntryP MakeEntry(const std::string &name, bool folder, u64 id, bool deleted = false) {
  auto e = std::make_shared<Entry>();
  e->name = name;
  e->folder = folder;
  e->id = id;
  e->deleted = deleted;
  return e;
}

// Needed ahead of its definition because a drive can name its disk, while the disk reaches its
// drives through PartData and Found.
struct DeviceData;

// State of a volume, shared by all wrappers made for it. The values are independent: totalBytes is
// 1000 sectors * 512 = 512000 by default, but changing sectors alone does not change it.
struct DriveData {
  std::string shortName = "C:";
  std::string label;
  std::string serial = "1234-ABCD";
  u8 fs = fsFAT32;
  u8 deviceType = dtLocalDisk;
  u64 start = 63;
  u64 sectors = 1000;
  u64 totalBytes = 512000;
  // Must not exceed totalBytes, since the used size is an unsigned difference: 512000 - 12000 =
  // 500000.
  u64 freeBytes = 12000;
  bool accessible = true;
  // The id 0 is what makes this entry the root. A null pointer here plays a volume whose root
  // folder cannot be had.
  EntryP root = MakeEntry("", true, 0);
  // Counts the calls of GetRootFolder(), failed ones included, so a test can tell whether the root
  // was read again or kept.
  int rootFetches = 0;
  std::shared_ptr<DeviceData> device;  // the disk a found drive names (none: no disk)
};
using DriveP = std::shared_ptr<DriveData>;

// A partition record. It holds no link to its disk, so FakePart carries the disk along separately;
// a null drive means a record without a volume, such as unallocated space.
struct PartData {
  std::string description = "Primary";
  bool primary = true;
  u8 fs = fsUnallocated;
  u64 start = 0;
  u64 sectors = 0;
  DriveP drive;
  // Separate from DeviceData::records. A logical partition that should be seen both in the flat
  // list of the disk and under its extended partition has to be put into both.
  std::vector<std::shared_ptr<PartData>> logicals;
};
using PartP = std::shared_ptr<PartData>;

// One result of a scan. Either drive may be null, and the scanner then returns null for it.
struct Found {
  u32 flags = 1;
  u8 quality = qGood;
  DriveP drive;
  DriveP existing;
};

// State of a disk, shared by its wrappers. The default geometry agrees with the sector count, 10 *
// 255 * 63 = 160650, but nothing recomputes one from the other, so a test that changes one should
// change both.
struct DeviceData {
  std::string name = "80h";
  std::string model = "FAKE DISK";
  std::string systemName = "/dev/fake";
  u8 type = dtHardDisk;
  u8 arrayKind = 0;
  u32 heads = 255, sectorsPerTrack = 63, bytesPerSector = 512;
  u64 cylinders = 10;
  u64 totalSectors = 160650;
  bool media = true;
  std::vector<PartP> records;  // every record in order, logicals included
  std::vector<Found> found;    // what a scan of any range finds
  // Runs inside Scan() before the results are counted, so a test can change found or act in the
  // middle of a scan. It may be left empty.
  std::function<void()> onScan;
  int scans = 0;
  // Counts real recoveries only; a dry run leaves it alone.
  int recoverDrives = 0;
};
using DeviceP = std::shared_ptr<DeviceData>;

// The top of the shared state. A test keeps this pointer and can change the devices while the code
// under test holds its wrappers.
struct Machine {
  std::vector<DeviceP> devices;
  bool failCreate = false;
  int creates = 0;
};
using MachineP = std::shared_ptr<Machine>;

// Holds a share in the entry, so it stays usable after the entry is taken out of the tree, and a
// later change to the entry shows through it at once.
class FakeFile : public File {
public:
  explicit FakeFile(EntryP e) : e_(std::move(e)) {}
  u64 GetId() override { return e_->id; }
  CKString GetName() override { return K(e_->name); }
  CKString GetShortName() override { return CKString(); }
  CKString GetFolderPath() override { return K("\\"); }
  // Paths are flat: a file b inside a folder a reports \b, not \a\b. Tests that depend on depth
  // have to go by ids instead.
  CKString GetPath() override { return K("\\" + e_->name); }
  CKString GetExtension() override { return CKString(); }
  u64 GetSize() override { return e_->size; }
  u64 GetAllocatedSize() override { return e_->size; }
  u32 GetAttributes() override { return e_->attributes; }
  sDateTime GetCreated() override { return e_->created; }
  sDateTime GetModified() override { return e_->modified; }
  sDateTime GetAccessed() override { return e_->accessed; }
  bool IsDeleted() override { return e_->deleted; }
  u8 GetValidity() override { return e_->validity; }
  CKString GetSharingPath() override { return K(e_->sharing); }
  // The tree has no upward links, so only GetParentId() tells where an entry belongs.
  Folder *GetParent() override { return nullptr; }
  u64 GetParentId() override { return e_->parentId; }
  Drive *GetDrive() override { return nullptr; }
  // Reports success without writing, and leaves the recovery state as it was given.
  bool Recover(const CKString &) override { return true; }
  bool Recover(const CKString &, sRecoveryState &) override { return true; }
  bool GetExtents(tVECTOR<u64> &, tVECTOR<u64> &) override { return false; }
  bool ReadData(u64, u32, tBYTES &) override { return false; }
  // There is one stream, with the size of the file itself. Reads fail and the readable size is 0,
  // as an entry carries no contents.
  u32 GetStreamCount() override { return 1; }
  CKString GetStreamName(u32) override { return CKString(); }
  u64 GetStreamSize(u32) override { return e_->size; }
  u64 GetStreamAllocatedSize(u32) override { return e_->size; }
  bool GetStreamExtents(u32, tVECTOR<u64> &, tVECTOR<u64> &) override { return false; }
  bool ReadStreamData(u32, u64, u32, tBYTES &) override { return false; }
  u64 GetStreamReadableSize(u32) override { return 0; }

private:
  EntryP e_;
};

// Serves the folder side of the same Entry type. Its two list calls differ in what they count: the
// totals can leave out deleted entries, while the index runs over deleted ones too.
class FakeFolder : public Folder {
public:
  explicit FakeFolder(EntryP e) : e_(std::move(e)) {}
  u64 GetId() override { return e_->id; }
  CKString GetName() override { return K(e_->name); }
  CKString GetShortName() override { return CKString(); }
  CKString GetFolderPath() override { return K("\\"); }
  CKString GetPath() override { return K("\\" + e_->name); }
  CKString GetExtension() override { return CKString(); }
  // Sizes are not summed over the children, so a folder reports 0 even when its files have sizes.
  u64 GetTotalSize() override { return 0; }
  u64 GetAllocatedSize() override { return 0; }
  u32 GetAttributes() override { return e_->attributes; }
  sDateTime GetCreated() override { return e_->created; }
  sDateTime GetModified() override { return e_->modified; }
  sDateTime GetAccessed() override { return e_->accessed; }
  bool IsDeleted() override { return e_->deleted; }
  u8 GetValidity() override { return e_->validity; }
  CKString GetSharingPath() override { return K(e_->sharing); }
  Folder *GetParent() override { return nullptr; }
  u64 GetParentId() override { return e_->parentId; }
  Drive *GetDrive() override { return nullptr; }
  bool Recover(const CKString &, bool, bool) override { return true; }
  bool Recover(const CKString &, sRecoveryState &) override { return true; }
  u32 GetFolderCount(bool includeDeleted) override { return Count(true, includeDeleted); }
  // With a deleted folder b and a live folder c, the count without deleted entries is 1, yet index
  // 0 is b and index 1 is c. A full walk therefore has to use the count that includes deleted
  // entries. The new wrapper is kept nowhere here, so it belongs to the caller.
  Folder *GetFolder(u32 index) override {
    EntryP e = Nth(true, index);
    return e ? new FakeFolder(e) : nullptr;
  }
  i32 FindFolder(const CKString &) override { return -1; }
  u32 GetFileCount(bool includeDeleted) override { return Count(false, includeDeleted); }
  File *GetFile(u32 index) override {
    EntryP e = Nth(false, index);
    return e ? new FakeFile(e) : nullptr;
  }
  i32 FindFile(const CKString &) override { return -1; }
  // Direct children of both kinds, deleted ones included, without descending into subfolders.
  u64 GetEntryCount() override { return e_->children.size(); }
  void Collapse() override {}
  u64 GetFilesSize(bool) override { return 0; }
  bool IsRoot() override { return e_->id == 0; }

private:
  u32 Count(bool folders, bool includeDeleted) {
    u32 n = 0;
    for (auto &c : e_->children)
      if (c->folder == folders && (includeDeleted || !c->deleted)) ++n;
    return n;
  }
  // Returns null when the index is past the last entry of that kind.
  EntryP Nth(bool folders, u32 index) {
    // The index goes down only on entries of the wanted kind, because && does not reach it for the
    // others. Each call starts from the front, so walking 10,000 files by index takes about 50
    // million steps.
    for (auto &c : e_->children)
      if (c->folder == folders && index-- == 0) return c;
    return nullptr;
  }
  EntryP e_;
};

// Answers from DriveData, with fixed values for what a test cannot set. There are no sectors
// behind it: reads and writes end with an error code, so code that needs real data must be tested
// elsewhere.
class FakeDrive : public Drive {
public:
  explicit FakeDrive(DriveP d) : d_(std::move(d)) {}
  // The address of the shared data, not of the wrapper, so two wrappers for one volume give the
  // same value and can be recognised as the same drive.
  u64 GetKernelObject() override { return u64(reinterpret_cast<uintptr_t>(d_.get())); }
  CKString GetShortName() override { return K(d_->shortName); }
  CKString GetDisplayName() override { return K(d_->shortName); }
  CKString GetVolumeName() override { return K(d_->label); }
  CKString GetLabel() override { return K(d_->label); }
  bool SetLabel(const CKString &) override { return false; }
  CKString GetSerialText() override { return K(d_->serial); }
  bool IsAccessible() override { return d_->accessible; }
  bool HasNoPartition() override { return false; }
  bool StartsAtContainerStart() override { return false; }
  u64 GetStartSector() override { return d_->start; }
  // Equal to the start sector, which is how a primary partition looks. A drive that records a
  // smaller gap, as a logical one does, cannot be set up through DriveData.
  u64 GetHiddenSectors() override { return d_->start; }
  u64 GetPartitionSectors() override { return d_->sectors; }
  u64 GetTotalSectors() override { return d_->sectors; }
  u64 GetTotalBytes() override { return d_->totalBytes; }
  // Fixed, and independent of bytesPerSector in DeviceData.
  u32 GetBytesPerSector() override { return 512; }
  u32 GetBytesPerCluster() override { return 4096; }
  u64 GetFreeBytes() override { return d_->freeBytes; }
  u64 GetUsedBytes() override { return d_->totalBytes - d_->freeBytes; }
  u64 GetHighestCluster() override { return 0; }
  u8 GetFileSystem() override { return d_->fs; }
  u8 GetPartitionKind() override { return 0x0C; }
  u8 GetDeviceType() override { return d_->deviceType; }
  u8 GetActiveCopy() override { return 1; }
  bool Mount(u8) override { return true; }
  bool GetContentsMode(u8 &mode) override {
    mode = 2;
    return true;
  }
  u16 Open(u8) override { return 0; }
  bool IsChanged() override { return false; }
  Folder *GetRootFolder() override {
    // Counted before the null test, so a failed attempt is counted too.
    ++d_->rootFetches;
    return d_->root ? new FakeFolder(d_->root) : nullptr;
  }
  u16 ReadSector(u64, tBYTES &) override { return kErrInvalidFunction; }
  u16 WriteSector(u64, const tBYTES &) override { return kErrAccessDenied; }
  u16 ReadBootSector(bool, tBYTES &) override { return kErrInvalidFunction; }
  u16 WriteBootSector(bool, const tBYTES &, bool) override { return kErrAccessDenied; }
  u16 ReadCluster(u64, tBYTES &) override { return kErrInvalidFunction; }
  u16 WriteCluster(u64, const tBYTES &) override { return kErrAccessDenied; }
  bool IsClusterFree(u64) override { return false; }
  u64 GetHighestUsedCluster() override { return 0; }
  u32 FindData(u64, u64, const tBYTES &) override { return 0; }
  u8 CreateImage(const sImageParams &) override { return 1; }
  bool LockVolume() override { return true; }
  bool DismountVolume() override { return true; }
  bool UnlockVolume() override { return true; }
  bool SetDriveLetter(u8) override { return false; }
  Device *GetDevice() override;
  Part *GetPartition() override { return nullptr; }
  bool LoadScanResults(const CKString &) override { return false; }
  bool SaveScanResults(const CKString &) override { return false; }
  u64 GetMinVolumeSize(bool) override { return 0; }
  u64 GetMaxVolumeSize(bool) override { return 0; }
  // Sectors and clusters map one to one here, although the sizes reported above would make 4096 /
  // 512 = 8 sectors to a cluster.
  u64 SectorToCluster(u64 s) override { return s; }
  u64 ClusterToSector(u64 c) override { return c; }
  bool BuildBootSector(tBYTES &, u64 &) override { return false; }

private:
  DriveP d_;
};

class FakeDevice;

// Carries the disk next to the record, so that GetDevice() works and a logical partition can be
// given the same disk.
class FakePart : public Part {
public:
  FakePart(PartP p, DeviceP device) : p_(std::move(p)), device_(std::move(device)) {}
  void GetDescription(CKString &out) override { out = K(p_->description); }
  int HasMedia() override { return 1; }
  int IsPrimary() override { return p_->primary; }
  int IsActive() override { return 0; }
  int HasDrive() override { return p_->drive != nullptr; }
  u8 GetFileSystem() override { return p_->fs; }
  u8 GetTypeByte() override { return 0; }
  u64 GetTableSector() override { return 0; }
  u64 GetRelativeStart() override { return 0; }
  u64 GetStartSector() override { return p_->start; }
  u64 GetSectorCount() override { return p_->sectors; }
  u32 GetBytesPerSector() override { return 512; }
  // Uses 512 like GetBytesPerSector() above, even when the disk is set to another sector size.
  u64 GetSizeBytes() override { return p_->sectors * 512; }
  u32 GetLogicalCount() override { return u32(p_->logicals.size()); }
  Part *GetLogical(u32 index) override {
    // An index past the end gives null. The logical partition inherits the disk of this one.
    return index < p_->logicals.size() ? new FakePart(p_->logicals[index], device_) : nullptr;
  }
  Drive *GetDrive() override { return p_->drive ? new FakeDrive(p_->drive) : nullptr; }
  Drive *GetDynamicDrive() override { return nullptr; }
  u32 GetDriveCount() override { return p_->drive ? 1 : 0; }
  // A record has at most one drive, so only index 0 can give one, and even that is null when the
  // record has no volume.
  Drive *GetDriveAt(u32 i) override { return i == 0 ? GetDrive() : nullptr; }
  u16 ReadSector(u64, tBYTES &) override { return kErrInvalidFunction; }
  u16 WriteSector(u64, const tBYTES &) override { return kErrAccessDenied; }
  u32 FindData(u64, u64, const tBYTES &) override { return 0; }
  u8 CreateImage(const sImageParams &) override { return 1; }
  Device *GetDevice() override;
  int IsFound() override { return 0; }
  void GetLabel(CKString &out) override { out = CKString(); }

private:
  PartP p_;
  DeviceP device_;
};

// The order of use is SetOptions(), Scan(), then the partition calls. The options and the result
// count live in this object, while the finds and the scan counter live in DeviceData and are
// shared with other scanners of the disk.
class FakeScanner : public Scanner {
public:
  explicit FakeScanner(DeviceP d) : d_(std::move(d)) {}
  Device *GetDevice() override;
  int PeekResults(const CKString &, CKString &, u8 &, u32 &, sDateTime &, sDateTime &, u8 &, u32 &, u32 &, u64 &,
                  u64 &, u64 &) override {
    return 0;
  }
  int LoadResults(const CKString &) override { return 0; }
  // Keeps the arguments that tests look at and drops the unnamed ones. The range is recorded but
  // does not filter what Scan() finds.
  void SetOptions(u8 kind, u32, u64 start, u64 count, u8 fileSystems, u32, u32, u8 ignoreBad) override {
    lastKind = kind;
    lastStart = start;
    lastCount = count;
    lastFileSystems = fileSystems;
    lastIgnoreBad = ignoreBad;
    // Hides the finds of an earlier run: the partition count is 0 again until Scan() is called.
    results = 0;
  }
  void GetOptions(u8 &, u32 &, u64 &, u64 &, u8 &, u32 &, u32 &, u32 &) override {}
  void Reserved(u32, u32) override {}
  u8 Scan() override {
    ++d_->scans;
    // Called after the counter and before the results are taken, so the hook sees its own scan
    // counted and anything it adds to found is included.
    if (d_->onScan) d_->onScan();
    // A snapshot of the count: finds added after this point stay out of GetPartitionCount() until
    // the next scan.
    results = u32(d_->found.size());
    return 0;
  }
  u64 GetProcessed() override { return 0; }
  int AddPartition(u8, u64, u64) override { return -1; }
  u32 GetFileCount() override { return 0; }
  File *GetFile(u32) override { return nullptr; }
  Folder *GetFolder(u64) override { return nullptr; }
  u32 GetPartitionCount() override { return results; }
  // The index is not tested here or in the two drive calls below, so it must be less than
  // GetPartitionCount().
  u32 GetPartitionInfo(u32 index, u8 &quality) override {
    quality = d_->found[index].quality;
    return d_->found[index].flags;
  }
  Drive *GetDrive(u32 index) override {
    return d_->found[index].drive ? new FakeDrive(d_->found[index].drive) : nullptr;
  }
  Drive *GetExistingDrive(u32 index) override {
    return d_->found[index].existing ? new FakeDrive(d_->found[index].existing) : nullptr;
  }
  int SaveResults(const CKString &) override { return 0; }
  int GetPartitionPlace(u32, u64 &, u64 &, u8 &, CKString &) override { return 0; }
  void GetRunState(sDateTime &, sDateTime &, int &) override {}
  int GetPartitionSource(u32, u8 &, u32 &, u32 &) override { return 0; }

  // Public so that a test can read what the code under test asked for. A new scanner starts again
  // from these values.
  u8 lastKind = 0xFF, lastFileSystems = 0, lastIgnoreBad = 0;
  u64 lastStart = 0, lastCount = 0;
  u32 results = 0;

private:
  DeviceP d_;
};

// Answers from DeviceData. The calls that would change the disk touch nothing; RecoverDrive() only
// counts, and whether it does depends on the plan given to this very wrapper.
class FakeDevice : public Device {
public:
  explicit FakeDevice(DeviceP d) : d_(std::move(d)) {}
  // Taken from the shared data, so the id stays the same however many wrappers are made, and
  // differs between disks that exist together.
  i64 GetId() override { return i64(reinterpret_cast<intptr_t>(d_.get())); }
  void GetName(CKString &out) override { out = K(d_->name); }
  void GetDisplayName(CKString &out) override { out = K("Hard Disk 0"); }
  void GetSignatureText(CKString &out) override { out = CKString(); }
  u32 GetSignature() override { return 0; }
  void GetModel(CKString &out) override { out = K(d_->model); }
  void GetRevision(CKString &out) override { out = K("1.0"); }
  void GetSerial(CKString &out) override { out = K("SN1"); }
  void GetSystemName(CKString &out) override { out = K(d_->systemName); }
  int HasMedia() override { return d_->media; }
  u8 GetArrayKind() override { return d_->arrayKind; }
  u8 GetType() override { return d_->type; }
  int IsPartitioned() override { return 1; }
  int IsGpt() override { return 0; }
  int IsDynamic() override { return 0; }
  int IsEditable() override { return 1; }
  u64 GetCylinders() override { return d_->cylinders; }
  u64 GetComputedCylinders() override { return d_->cylinders; }
  u32 GetHeads() override { return d_->heads; }
  u32 GetSectorsPerTrack() override { return d_->sectorsPerTrack; }
  u32 GetBytesPerSector() override { return d_->bytesPerSector; }
  u64 GetTotalSectors() override { return d_->totalSectors; }
  // The sector count is 64 bits wide, so the product is too: 160650 * 512 = 82252800 by default.
  u64 GetSizeBytes() override { return d_->totalSectors * d_->bytesPerSector; }
  u64 GetUnallocatedSectors() override { return 0; }
  // The argument is ignored, so every kind of request sees the whole flat list, logical partitions
  // included.
  u32 GetPartitionCount(u8) override { return u32(d_->records.size()); }
  Part *GetPartition(u32 index, u8) override {
    return index < d_->records.size() ? new FakePart(d_->records[index], d_) : nullptr;
  }
  u32 GetDriveCount() override { return 0; }
  Drive *GetDrive(u32) override { return nullptr; }
  u16 ReadSector(u64, tBYTES &) override { return kErrInvalidFunction; }
  u16 WriteSector(u64, const tBYTES &) override { return kErrAccessDenied; }
  u32 FindData(u64, u64, const tBYTES &) override { return 0; }
  u8 CreateImage(const sImageParams &) override { return 1; }
  int BackupPartitionInfo(const CKString &) override { return 0; }
  int RestorePartitionInfo(const CKString &) override { return 0; }
  u8 UpdateSystem() override { return 0; }
  u8 FixMbr(bool, bool, bool, u32) override { return 1; }
  u8 ConvertToMbr(bool, bool, u32) override { return 1; }
  u8 ConvertToGpt(bool, bool, bool, u32) override { return 1; }
  u8 RepairGpt(bool) override { return 1; }
  u8 RecoverPartition(u64, u64, u8, const sRecoverOptions &) override { return 1; }
  // Under a dry run it returns before counting, so a test can show that planning alone recovered
  // nothing: recoverDrives is still 0 then, and goes to 1 with the real call.
  u8 RecoverDrive(Drive *, bool, u8, u64) override {
    if (dryRun_) return 0;  // a dry run plans nothing on the fake disk
    ++d_->recoverDrives;
    return 1;
  }
  u8 FormatPartition(u64, u8, u32, const CKString &, u32) override { return 1; }
  u8 SetPartitionType(u64, u8, u8) override { return 1; }
  u8 ResizeExtended(u64, u64, bool) override { return 1; }
  u8 SetActive(u64) override { return 1; }
  u8 DeletePartition(u64) override { return 1; }
  u8 DeleteExtended(bool) override { return 1; }
  int PeekState(const CKString &, sDateTime &, CKString &, u64 &, u32 &) override { return 0; }
  u32 LoadState(const CKString &) override { return 0; }
  u32 SaveState(const CKString &) override { return 0; }
  Scanner *CreateScanner() override { return new FakeScanner(d_); }
  u32 GetBlockSize() override { return 0; }
  u8 GetNumber() override { return 128; }
  u16 CheckWriteAllowed(CKString &) override { return 0; }
  // A dry run needs both a plan and the flag, so passing a null plan always ends it.
  void SetWritePlan(sWritePlan *plan, bool dryRun) override { dryRun_ = plan && dryRun; }
  int BackupPartitionSectors(const CKString &, std::vector<u64> &, CKString &) override { return 0; }
  int CheckBackupFile(const CKString &, CKString &, int &, int &, u32 &, CKString &) override { return 0; }
  u8 RestoreBackupFile(const CKString &, CKString &) override { return 1; }

private:
  DeviceP d_;
  // Belongs to this wrapper and not to the disk: a second FakeDevice over the same data is not in
  // a dry run.
  bool dryRun_ = false;
};

// These three stand outside their classes because they create a FakeDevice, which is complete only
// from here on. They are inline so that several test sources can include the header without
// defining them twice.
inline Device *FakePart::GetDevice() { return new FakeDevice(device_); }
// A drive without a disk gives null, so callers have to be ready for that, unlike with a partition
// or a scanner.
inline Device *FakeDrive::GetDevice() { return d_->device ? new FakeDevice(d_->device) : nullptr; }
inline Device *FakeScanner::GetDevice() { return new FakeDevice(d_); }

// Reads the machine's list at each call, so a disk added or removed by a test shows up in the next
// GetCount() without a refresh. An index past the end gives null.
class FakeDevices : public Devices {
public:
  explicit FakeDevices(MachineP m) : m_(std::move(m)) {}
  u32 GetCount() override { return u32(m_->devices.size()); }
  Device *GetDevice(u32 i) override { return i < m_->devices.size() ? new FakeDevice(m_->devices[i]) : nullptr; }
  // Has nothing to reread, because the list is always current.
  int Refresh() override { return 1; }
  u32 CloseImage(i64) override { return 0; }
  // Arrays cannot be built on the fake machine: this and the calls below for spans, mirrors and
  // RAID 5 return null.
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
  MachineP m_;
};

// The entry point: Create() gives the root, GetDevices() the list, and from there each wrapper
// hands on its share of the same Machine. Drives and images are not offered at this level and come
// back as null.
class FakeRoot : public Root {
public:
  explicit FakeRoot(MachineP m) : m_(std::move(m)) {}
  // Returns this same object and not a new one, so both pointers name one root. The attempt is
  // counted before failCreate is looked at, so failed attempts count as well, and the events
  // object is not used.
  Root *Create(Events *, bool, bool, bool) override {
    ++m_->creates;
    return m_->failCreate ? nullptr : this;
  }
  Devices *GetDevices() override { return new FakeDevices(m_); }
  Drives *GetDrives() override { return nullptr; }
  Image *GetImage() override { return nullptr; }
  u8 ReadRetries(u8) override { return 0; }
  int WriteHardwareReport(const CKString &, const CKString &) override { return 0; }
  // Takes the constant from the real headers, so a comparison with kKernelVersion holds.
  void GetKernelVersion(CKString &out) override { out = CKString(kKernelVersion); }
  void GetSystemName(CKString &out) override { out = K("Test"); }
  u32 CheckBootIni() override { return 0; }
  // Clears the caller's variable and returns the same 0.
  u32 FixBootIni(u32 &m) override { return m = 0; }
  int FileExists(const CKString &) override { return 0; }
  u16 DeleteFile(const CKString &) override { return 0; }
  int FolderExists(const CKString &) override { return 0; }
  u16 CreateFolder(const CKString &) override { return 0; }
  u16 CreateFolderEx(const CKString &, u32, const sDateTime &, const sDateTime &, const sDateTime &) override {
    return 0;
  }

private:
  MachineP m_;
};

}  // namespace fake
