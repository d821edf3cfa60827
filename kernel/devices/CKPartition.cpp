/*
 * Settles which file system a partition holds and gets a drive opened on it. A record built from
 * the table reads its boot sector, plus a copy for NTFS and FAT32, weighs both against the table's
 * claim and then asks the installed host for a drive; one given a drive or marked found skips
 * that. Sector calls add StartSector() and go on to the device. AttachDrive, ReleaseDrive and the
 * destructor share drive_ and tell the host of each change. An extended record keeps no list of
 * its own and asks the device for its logical records.
 */
#include "kernel/devices/CKPartition.h"

#include <algorithm>
#include <vector>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/BootSector.h"
#include "kernel/devices/CKDevice.h"
#include "kernel/devices/DeviceHooks.h"
#include "kernel/devices/DriveHost.h"

// Built on the first call, so a module can install its hooks during static initialisation in any
// order.
CKDeviceHooks &CKDeviceHooks::Get() {
  static CKDeviceHooks hooks;
  return hooks;
}

CKPartition::CKPartition(CKDevice &device, bool active, u64 tableSector, u64 relativeStart, u64 size,
                         u8 fileSystem, u8 typeByte, CKDrive *drive)
    : device_(&device),
      active_(active),
      tableSector_(tableSector),
      relativeStart_(relativeStart),
      size_(size),
      fileSystem_(fileSystem),
      tableFileSystem_(fileSystem),
      typeByte_(typeByte) {
  // Skipping the check leaves boot_ at its default and fileSystem_ as the caller gave it.
  if (drive) {
    found_ = true;
    AttachDrive(drive);
    return;
  }
  // Runs during construction, so the virtual ReadSectors reached from here is this class's own,
  // even for a derived record.
  CheckAndOpen();
}

CKPartition::CKPartition(CKDevice &device, u64 tableSector, u64 relativeStart, u64 size, u8 fileSystem,
                         u8 typeByte, FoundTag)
    : device_(&device),
      active_(false),
      tableSector_(tableSector),
      relativeStart_(relativeStart),
      size_(size),
      fileSystem_(fileSystem),
      tableFileSystem_(fileSystem),
      typeByte_(typeByte),
      found_(true) {}

namespace {
// A record holds a drive only when a host opened it (or handed it over), so a held
// drive always has a host to give it back to.
void DropDrive(CKDrive *drive) {
  CKDriveHost *host = CKDriveHost::Installed();
  if (!drive || !host) return;
  // Detached comes first, so the host handles the drive while the object still exists.
  host->Detached(drive);
  host->Destroy(drive);
}
}  // namespace

CKPartition::~CKPartition() {
  DropDrive(drive_);
  drive_ = nullptr;
}

void CKPartition::AttachDrive(CKDrive *drive) {
  // Without this return, attaching the held drive again would destroy it and then store the dead
  // pointer.
  if (drive == drive_) return;
  DropDrive(drive_);
  drive_ = drive;
  if (drive_ && CKDriveHost::Installed()) CKDriveHost::Installed()->Attached(drive_);
}

// The host hears Detached but not Destroy: the caller owns the result, and the destructor finds
// null.
CKDrive *CKPartition::ReleaseDrive() {
  CKDrive *d = drive_;
  if (d && CKDriveHost::Installed()) CKDriveHost::Installed()->Detached(d);
  drive_ = nullptr;
  return d;
}

u16 CKPartition::ReadSectors(u64 relativeSector, u32 count, void *buffer) {
  return device_->ReadSectors(StartSector() + relativeSector, count, buffer);
}

void CKPartition::ReadAhead(u64 relativeSector, u64 count) {
  // Clamps to the record: with size_ 100, a request for 20 sectors at 90 becomes 10. The test also
  // keeps the subtraction from wrapping.
  if (relativeSector < size_) device_->ReadAhead(StartSector() + relativeSector, std::min(count, size_ - relativeSector));
}

u16 CKPartition::WriteSectors(u64 relativeSector, u32 count, const void *buffer) {
  return device_->WriteSectors(StartSector() + relativeSector, count, buffer);
}

u64 CKPartition::SizeBytes() const { return size_ * device_->BytesPerSector(); }

u8 CKPartition::ClassBits() const {
  // Takes one bit from each of four pairs.
  return u8((tableSector_ == 0 ? pfPrimary : pfLogical) | (fileSystem_ != fsUnallocated ? pfAllocated : pfUnallocated) |
            (fileSystem_ == fsDynamic ? pfDynamic : pfNotDynamic) | (found_ ? pfFound : pfInTable));
}

bool CKPartition::SameEntry(bool active, u64 tableSector, u64 relativeStart, u64 size, u8 tableFileSystem) const {
  // Compares the table's file system, not fileSystem_, which CheckAndOpen may have changed. An
  // entry marked FAT16 whose boot sector proved to be FAT32 therefore still matches at the next
  // refresh and keeps its drive. Found records never match, so the merge drops them.
  return !found_ && active_ == active && tableSector_ == tableSector && relativeStart_ == relativeStart &&
         size_ == size && tableFileSystem_ == tableFileSystem;
}

CKString CKPartition::Description() const {
  if (fileSystem_ == fsUnallocated || fileSystem_ == fsExtended) return FileSystemName(fileSystem_);
  if (fileSystem_ == fsDynamic) {
    CKString text(u"Dynamic ");
    text.Append(name_);
    return text;
  }
  // Where another system would show a drive letter, this one shows the mount point.
  bool mounted = !mountPoint_.IsEmpty();
  if (fileSystem_ == fsUnknown && mounted) {
    CKString text(u"(");
    text.Append(mountPoint_);
    text.Append(u")");
    return text;
  }
  CKString text(tableSector_ == 0 ? u"Primary " : u"Logical ");
  text.Append(FileSystemName(fileSystem_));
  if (mounted) {
    text.Append(u" (");
    text.Append(mountPoint_);
    text.Append(u")");
  }
  return text;
}

u32 CKPartition::LogicalCount() const { return IsExtended() ? device_->PartitionCount(pfLogical) : 0; }

CKPartition *CKPartition::Logical(u32 index) const {
  return IsExtended() ? device_->Partition(index, pfLogical) : nullptr;
}

u32 CKPartition::DriveCount() const {
  if (!IsExtended()) return drive_ ? 1 : 0;
  u32 n = 0;
  for (u32 i = 0; i < LogicalCount(); ++i) n += Logical(i)->Drive() != nullptr;
  return n;
}

CKDrive *CKPartition::DriveAt(u32 index) const {
  if (!IsExtended()) return index == 0 ? drive_ : nullptr;
  // The index counts only logical records that hold a drive: if the first has none and the next
  // two do, index 1 gives the third record's drive.
  for (u32 i = 0; i < LogicalCount(); ++i) {
    CKDrive *d = Logical(i)->Drive();
    if (!d) continue;
    if (index == 0) return d;
    --index;
  }
  return nullptr;
}

namespace {

// One sector parsed; a read error leaves it unrecognised. A partition-table sector found
// where a boot sector belongs is no file system either: taking its code would turn the
// record into an extended partition.
sBootInfo ReadBootInfo(CKPartition &record, u64 relativeSector) {
  sBootInfo info;
  u32 bps = record.Device().BytesPerSector();
  std::vector<u8> sector(bps < 512 ? 512 : bps, 0);
  if (bps >= 512 && record.ReadSectors(relativeSector, 1, sector.data()) == 0) {
    ParseBootSector(ByteView(sector.data(), sector.size()), info);
  }
  if (info.fileSystem == fsExtended) info.Clear();
  return info;
}

void Report(const CKString &text) { CKNotifier::Get().Message(mkChoiceTaken, text); }

}  // namespace

void CKPartition::CheckAndOpen() {
  // This comes before any read, since there is no medium to read from.
  if (StartSector() == 0 && size_ == 0 && !device_->HasMedia()) {
    // A medium of unknown size: the FAT driver finds out what it holds.
    sBootInfo none;
    OpenDrive(fsFAT12, none);
    return;
  }
  // Records on such a device keep the table's file system and get no drive here.
  if (device_->Type() == dtBackup) return;

  u64 copySector = kNotSet;
  switch (fileSystem_) {
    // The NTFS copy sits in the record's last sector, 999 for a size of 1000; a size of 0 would
    // wrap, so it means no copy.
    case fsNTFS: copySector = size_ ? size_ - 1 : kNotSet; break;
    case fsFAT32: copySector = 6; break;
    case fsFAT12:
    case fsFAT16:
    case fsUDF: break;
    case fsUnallocated:
    case fsExtended:
    case fsCDFS:
    case fsDynamic: return;
    default:
      // With an unknown file system and a zero type byte, nothing is read and no drive is opened.
      if (typeByte_ == 0) return;
      break;
  }

  u8 f = fileSystem_;
  sBootInfo primary = ReadBootInfo(*this, 0);
  // Without a copy to read, the primary stands in for it, so the comparisons below need no
  // separate case.
  sBootInfo copy = copySector != kNotSet ? ReadBootInfo(*this, copySector) : primary;

  // Probed only when neither sector parsed, so a recognised boot sector outranks the UDF check.
  if (f != fsUDF && !primary.IsRecognised() && !copy.IsRecognised()) {
    auto probe = CKDeviceHooks::Get().isUdfVolume;
    if (probe && probe(*device_, StartSector())) f = fsUDF;
  }
  if (f == fsUDF) {
    // Returns before boot_ is set and before any boot sector message.
    fileSystem_ = fsUDF;
    OpenDrive(fsUDF, primary);
    return;
  }

  CKString sizeText = SizeText(i64(SizeBytes()));
  // When both sectors agree, they outrank the table: an entry marked FAT16 over a FAT32 boot
  // sector is reported and opened as FAT32, while tableFileSystem_ still says FAT16.
  if (primary.SameParameters(copy)) {
    if (primary.fileSystem != f) {
      CKString text = KernelMessage(kMsgBootFileSystemDiffersFromTable);
      text.FillS(FileSystemName(primary.fileSystem));
      text.FillS(FileSystemName(f));
      text.FillS(device_->Name());
      text.FillS(sizeText);
      text.FillD(StartSector());
      Report(text);
      f = primary.fileSystem;
    }
  } else if (!primary.IsRecognised() && !copy.IsRecognised()) {
    CKString text = KernelMessage(kMsgBothBootSectorsInvalid);
    text.FillS(device_->Name());
    text.FillS(sizeText);
    text.FillD(StartSector());
    Report(text);
    // Unknown is not among the types opened at the end, so the record stays without a drive.
    f = fsUnknown;
  } else {
    CKString text = KernelMessage(kMsgBootSectorCopyDiffers);
    text.FillS(device_->Name());
    text.FillS(sizeText);
    text.FillD(StartSector());
    text.FillS(FileSystemName(f));
    text.FillS(FileSystemName(primary.fileSystem));
    text.FillS(FileSystemName(copy.fileSystem));
    bool takePrimary;
    // With only one sector recognised there is nothing to ask, so that one is taken and the
    // difference reported.
    if (!primary.IsRecognised() || !copy.IsRecognised()) {
      Report(text);
      takePrimary = primary.IsRecognised();
    } else {
      // Copied before the outcome is appended, so the question and the final report share the same
      // opening text.
      CKString question = text;
      question.Append(KernelMessage(kMsgAskUseBootSector));
      // Any answer other than yes selects the copy.
      takePrimary = CKNotifier::Get().Ask(mkReadReport, question, kAnswerYes | kAnswerNo) == kAnswerYes;
      text.Append(KernelMessage(takePrimary ? kMsgPrimaryBootSectorUsed : kMsgBootSectorCopyUsed));
      Report(text);
    }
    // From here on, primary means the chosen sector, whichever it was.
    if (!takePrimary) primary = copy;
    f = primary.fileSystem;
  }
  fileSystem_ = f;
  // Stored before OpenDrive, so a host that queries the record while opening sees the settled
  // values.
  boot_ = primary;
  if (f == fsFAT12 || f == fsFAT16 || f == fsFAT32 || f == fsNTFS) OpenDrive(f, primary);
}

void CKPartition::OpenDrive(u8 fs, const sBootInfo &boot) {
  CKDriveHost *host = CKDriveHost::Installed();
  // With no host, or a volume the host declines, the record remains valid and merely has no drive.
  CKDrive *drive = host ? host->Open(*this, fs, boot) : nullptr;
  if (drive) AttachDrive(drive);
}
