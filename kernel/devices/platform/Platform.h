// The platform layer: the only part of the kernel that talks to the operating system
// about disks. One process-wide object behind this neutral interface; a system's
// backends implement it (on Linux the machine's block devices or raw disk files given
// on the command line, see LinuxPlatform.h) and tests plug in fakes.
//
// Device numbers follow the kernel's BIOS-style numbering: hard disks 128, 129, ... in
// name order, CD-ROM drives 127 down. Linux has no floppies by letter and no drive
// letters at all: every letter index is kNoLetter (255).
//
// Texts at this boundary are operating-system text (UTF-8 std::string); the device layer
// converts them with CKString::FromUtf8. Every transfer returns a Win32 error number
// (0 success, kErrUnknown for an incomplete transfer).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kernel/core/KTypes.h"

// Bytes of an ATA IDENTIFY block (and the most identity data a device keeps).
inline constexpr u32 kIdentityBytes = 512;

// A device the platform can offer; the list is in enumeration order.
struct sPlatformDevice {
  u8 number = 0;                    // 128 + i hard disks, 127 - i CD-ROM drives
  eDeviceType type = dtHardDisk;    // Hard Disk, Removable Disk or CDRom Drive
  std::string systemName;           // "/dev/sda", or the disk file's path as given
};

// What GetDeviceInfo reports. Heads and sectors per track are never below 1.
struct sPlatformDeviceInfo {
  eDeviceType type = dtHardDisk;
  u64 totalSectors = 0;             // 0: no medium
  u32 bytesPerSector = 512;
  u32 heads = 255;
  u32 sectorsPerTrack = 63;
  u32 cylinders = 0;                // totalSectors / heads / sectorsPerTrack
  int rotational = -1;              // 1 spinning, 0 solid state, -1 unknown
  std::string systemName;           // "/dev/sda" or the file path
  std::string model, revision, serial;
  u16 identityLength = 0;           // 0, or up to kIdentityBytes of raw identity data
  u8 identity[kIdentityBytes] = {};
};

// One mounted volume (the Linux form of a drive-letter record).
struct sDriveInformation {
  bool inUse = true;
  u8 letter = kNoLetter;            // always none on Linux
  u8 kind = 2;                      // 2 fixed, 3 removable, 4 CD-ROM
  std::string path;                 // the mount point ("/home"); shown where a letter would be
  std::string source;               // the node that is mounted ("/dev/sda1")
  std::string fileSystemType;       // "ext4", "vfat", ...
  u8 deviceNumber = 255;            // the disk it lies on, 255 when unknown
  u64 start = 0;                    // in bytesPerSector units of that disk
  u64 sectors = 0;
  u32 bytesPerSector = 512;
  bool mediaPresent = true;
  bool dismounted = false;
};

// The answer of FindVolume. The letter stays kNoLetter; a volume without letter is
// reached through its table index, which is kept apart from any letter value.
struct sVolumeMatch {
  bool found = false;
  u8 letter = kNoLetter;
  u32 volumeIndex = 0xFFFFFFFFu;    // index into Volumes(), all bits set when no match
  std::string path;
};

// A partition as the system numbers it, handed to RereadPartitionTable so that a busy
// disk can be updated partition by partition: number 1-4 the primary slots, 5 and up the
// logical partitions in chain order (GPT: entry index + 1). Sectors of the device.
struct sPartitionSpan {
  u32 number = 0;
  u64 start = 0;
  u64 sectors = 0;
};

// Options of the disk-file backend (--disk FILE..., --geometry H/S, --sector-size).
struct sDiskFileOptions {
  std::vector<std::string> files;
  // Set when disks were named even if none of them is a raw file (they were image
  // descriptions, opened as images instead): the machine's block devices stay untouched.
  bool diskFilesOnly = false;
  u32 heads = 255;
  u32 sectorsPerTrack = 63;
  u32 bytesPerSector = 512;
};

class CKPlatform {
public:
  virtual ~CKPlatform() = default;

  // The process-wide object. Until Install is called it is the block-device backend.
  static CKPlatform &Get();
  // Replaces the process-wide object (closing the old one's handles); null restores
  // the default block-device backend. Only while no kernel object is using the old one
  // (before a root is created, or after it is gone).
  static void Install(std::unique_ptr<CKPlatform> platform);

  // 0 when ready (the root refuses to start otherwise).
  virtual u8 Status() = 0;
  // "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-13-amd64".
  virtual std::string SystemName() = 0;
  // True for the disk-file backend: no block device is touched.
  virtual bool UsesDiskFiles() = 0;

  // The devices to enumerate (hard disks first, then CD-ROM drives), and why a device
  // of the machine is missing from that list (one line each, for the caller to print).
  virtual std::vector<sPlatformDevice> ListDevices() = 0;
  virtual std::vector<std::string> MissingDeviceReasons() = 0;

  // Opens (and caches) the device; for writing only when asked, and only past the
  // pre-write guard (CheckWriteAllowed). A second open for reading reuses the cached
  // handle; an open for writing upgrades it.
  virtual u16 OpenDevice(u8 number, bool write) = 0;
  virtual void CloseDevice(u8 number) = 0;
  virtual void CloseAll() = 0;

  // Geometry, identity and kind of an open (or openable) device.
  virtual u16 GetDeviceInfo(u8 number, sPlatformDeviceInfo &out) = 0;

  // count sectors of bytesPerSector bytes at first; the device is opened as needed
  // (writes open it for writing and pass the pre-write guard first). A transfer that
  // moves fewer bytes than asked, or lies past the end of the device, gives kErrUnknown;
  // a read keeps whatever bytes did arrive. bytesPerSector 0, and a device without
  // medium (size 0), give kErrNotReady.
  virtual u16 ReadSectors(u8 number, u64 first, u32 count, void *buffer, u32 bytesPerSector) = 0;
  virtual u16 WriteSectors(u8 number, u64 first, u32 count, const void *buffer, u32 bytesPerSector) = 0;
  // The system's words for the last write to the device (or open for writing) that
  // failed, as "Read-only file system", or the reason it was refused; empty when none
  // failed since the device was opened.
  virtual std::string LastWriteFailure(u8 number) {
    (void)number;
    return {};
  }
  // While a batch is open (defer true; batches of several writers on one disk are
  // counted) the device's writes are not flushed one by one, and its pre-write guard runs
  // once before the first write. Closing a batch (defer false) flushes everything written
  // so far, whatever batches stay open, and returns the flush's result: a file system
  // closes and reopens its batch wherever the order of its writes on disk matters.
  virtual u16 DeferSync(u8 number, bool defer) {
    (void)number, (void)defer;
    return 0;
  }
  // A hint: the system may start reading count sectors at first in the background.
  virtual void ReadAhead(u8 number, u64 first, u64 count, u32 bytesPerSector) {
    (void)number, (void)first, (void)count, (void)bytesPerSector;
  }
  // Percent of the sectors in [first, first + count) that the system already holds in
  // memory, found without reading any; -1 when it cannot tell.
  virtual int ResidentPercent(u8 number, u64 first, u64 count, u32 bytesPerSector) {
    (void)number, (void)first, (void)count, (void)bytesPerSector;
    return -1;
  }

  // The mounted volumes. RefreshVolumes re-reads the mount table; Volumes returns the
  // table as last read.
  virtual u16 RefreshVolumes() = 0;
  virtual const std::vector<sDriveInformation> &Volumes() = 0;
  // The first volume on deviceNumber that starts at start (sectors of the device).
  virtual sVolumeMatch FindVolume(u8 deviceNumber, u64 start, u32 bytesPerSector) = 0;

  // Refuses (kErrAccessDenied, with the reason) a write to a disk that has a mounted,
  // swapped-on or held partition, or is itself mounted; to a disk file that backs such a
  // loop device; to any block device while the test suite runs (TARNWELL_TEST). 0 when
  // writing may go ahead.
  virtual u16 CheckWriteAllowed(u8 number, std::string &reason) = 0;
  // Whether the system uses the part of the disk from start for sectors (the disk's
  // own sectors; start kNotSet: the whole disk): 0 free, 1 it holds the root file
  // system, 2 otherwise in use (mounted, swap, held), with the reason. The default
  // judges the whole disk by the pre-write guard.
  virtual u8 PartitionUsage(u8 number, u64 start, u64 sectors, u32 bytesPerSector, std::string &reason) {
    (void)start;
    (void)sectors;
    (void)bytesPerSector;
    return CheckWriteAllowed(number, reason) == 0 ? 0 : 2;
  }
  // Holds an exclusive flock on the whole disk while a partition table is written; opens
  // the disk for writing (after the pre-write guard) so the lock stays with the writer.
  virtual u16 BeginTableWrite(u8 number) = 0;
  virtual void EndTableWrite(u8 number) = 0;
  // Asks the system to re-read the partition table (a no-op success for disk files);
  // call it after EndTableWrite, as it closes the disk's descriptor first.
  // When the disk is busy, layout (the new partitions) lets the busy-safe partitions be
  // updated one by one; the result is then 0 only when every change was taken.
  virtual u16 RereadPartitionTable(u8 number, const std::vector<sPartitionSpan> &layout) = 0;

  // Volume locking by table index: true when no one else holds the volume.
  virtual bool LockVolume(u32 volumeIndex) = 0;
  virtual bool UnlockVolume(u32 volumeIndex) = 0;
  // Never unmounts what the user mounted: true only when the volume is not mounted.
  virtual bool DismountVolume(u32 volumeIndex) = 0;
  // Linux has no call that relabels any mounted file system: always false, and a label
  // is written into an unmounted volume by its own driver instead.
  virtual bool SetVolumeLabel(u32 volumeIndex, const std::string &label) {
    (void)volumeIndex;
    (void)label;
    return false;
  }

  // Drive letters do not exist here: both give kErrInvalidFunction with the text below,
  // except that assigning or releasing "no letter" (kNoLetter) succeeds.
  virtual u16 AssignLetter(u8 number, u64 byteOffset, u8 letter) = 0;
  virtual u16 ReleaseLetter(u8 letter) = 0;
};

// The text the caller shows (message kind mkNotAvailable) for letter operations.
inline constexpr const char *kLettersNotAvailable = "not available on this system";

// "H/S" (--geometry) into heads 1-255 and sectors per track 1-63; false when malformed.
bool ParseGeometry(const std::string &text, u32 &heads, u32 &sectorsPerTrack);

// Installs the backend a run asks for (implemented by the system's backends): disk
// files when any are given, else the machine's disks. False (with the reason) when the disk-file options cannot be used.
bool ConfigurePlatform(const sDiskFileOptions &options, std::string &error);

// Cross-instance exclusion: an flock on "tarnwell.lock" in the runtime folder (empty:
// $XDG_RUNTIME_DIR, else /tmp). True when this process now holds it; false when another
// instance does or the file cannot be made.
bool AcquireInstanceLock(const std::string &runtimeFolder = {});
void ReleaseInstanceLock();
