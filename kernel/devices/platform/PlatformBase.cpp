/*
 * Caches one descriptor per device number and routes sector reads, writes, read-ahead and cache
 * queries through it. OpenDevice fills a slot on demand and upgrades it from reading to writing,
 * so transfers need no open call beforehand. Writes are checked by CheckWriteAllowed, whose result
 * a batch can reuse, and are flushed at once unless DeferSync has postponed the flush. A refused
 * or failed write can leave a text for LastWriteFailure. Volume locks are separate descriptors,
 * matched to the volume table by index.
 */
#include "kernel/devices/platform/PlatformBase.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/devices/platform/NodeAccess.h"
#include "kernel/devices/platform/SystemName.h"

namespace {

// The products are taken in 128 bits because a 64-bit sector number times its unit can overflow.
// Sector 2048 of 512 bytes equals sector 256 of 4096 bytes: both start at byte 1,048,576.
bool SameByteOffset(u64 a, u32 aUnit, u64 b, u32 bUnit) {
  return static_cast<unsigned __int128>(a) * aUnit == static_cast<unsigned __int128>(b) * bUnit;
}

}  // namespace

CKPlatformBase::~CKPlatformBase() {
  CloseAll();
  for (int fd : volumeLocks_)
    if (fd >= 0) close(fd);
}

std::string CKPlatformBase::SystemName() {
  if (systemName_.empty()) systemName_ = DescribeSystem(osReleasePath_);
  return systemName_;
}

u16 CKPlatformBase::OpenDevice(u8 number, bool write) {
  Handle &h = handles_[number];
  // A writable descriptor also serves reads, so only a closed slot or a read-only one asked to
  // write goes on from here.
  if (h.fd >= 0 && (h.writable || !write)) return kErrSuccess;
  std::string path;
  bool noBlock = false;
  if (!PathOf(number, path, noBlock)) return kErrFileNotFound;
  if (write) {
    // A disk in use is not even opened for writing.
    std::string reason;
    if (u16 refused = CheckWriteAllowed(number, reason)) return WriteFailed(number, refused, 0, reason);
  }
  u16 error = kErrSuccess;
  // Cleared so that a refusal made without a failing system call does not pick up an old errno as
  // its reason.
  errno = 0;
  int fd = write ? OpenForWriting(path, error) : OpenForReading(path, noBlock, error);
  if (fd < 0 && write)
    return WriteFailed(number, error, errno,
                       error == kErrAccessDenied && UnderTestSuite() && IsDeviceNode(path)
                           ? "no device is written while the test suite runs"
                           : std::string());
  if (fd < 0) return error;
  u64 bytes = 0;
  // An unknown size is kept as 0, which makes the transfer methods measure again before they
  // report that no medium is present.
  if (!SizeOfDescriptor(fd, bytes)) bytes = 0;
  if (h.fd >= 0) {
    // An upgrade to writing: a table-write lock moves to the new descriptor.
    if (h.tableLocked) {
      // Locks taken through two separate opens conflict even within one process, so the old
      // descriptor must let go before the new one can lock.
      flock(h.fd, LOCK_UN);
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        h.tableLocked = false;
        close(fd);
        return kErrBusy;
      }
    }
    close(h.fd);
  }
  // Only these three fields change, so an upgrade in the middle of a batch keeps its depth and
  // pending flush.
  h.fd = fd;
  h.writable = write;
  h.bytes = bytes;
  return kErrSuccess;
}

void CKPlatformBase::CloseDevice(u8 number) {
  Handle &h = handles_[number];
  // What a batch wrote reaches the disk before the descriptor goes.
  if (h.fd >= 0 && h.syncPending) fdatasync(h.fd);
  if (h.fd >= 0) close(h.fd);
  // The reset also forgets batch depth and the table lock, so a later open of this number starts
  // afresh.
  h = Handle{};
}

// Batches nest by depth, but each closing call flushes what is pending. After two opening calls
// and a write, the first closing call already flushes, with the depth still at 1, and the next
// batched write is checked again.
u16 CKPlatformBase::DeferSync(u8 number, bool defer) {
  Handle &h = handles_[number];
  if (defer) {
    ++h.deferDepth;
    return kErrSuccess;
  }
  if (h.deferDepth != 0) --h.deferDepth;
  h.batchChecked = false;
  if (!h.syncPending) return kErrSuccess;
  // Cleared before the flush, so one failure is reported by one call and not again by the next.
  h.syncPending = false;
  if (h.fd >= 0 && fdatasync(h.fd) != 0) {
    const int systemError = errno;
    return WriteFailed(number, Win32FromErrno(systemError), systemError);
  }
  return kErrSuccess;
}

// An explicit reason wins over the system's text; with neither, the old text is cleared so that it
// cannot be taken for this failure's.
u16 CKPlatformBase::WriteFailed(u8 number, u16 error, int systemError, const std::string &reason) {
  if (!reason.empty()) writeFailures_[number] = reason;
  else if (systemError != 0) writeFailures_[number] = std::strerror(systemError);
  else writeFailures_[number].clear();
  return error;
}

void CKPlatformBase::CloseAll() {
  // The counter is wider than u8 because a u8 would wrap from 255 to 0 and never reach 256.
  for (u32 n = 0; n < handles_.size(); ++n) CloseDevice(u8(n));
}

u64 CKPlatformBase::Remeasure(u8 number) {
  Handle &h = handles_[number];
  u64 bytes = 0;
  // When measuring fails, the last known size stays in place and is returned.
  if (h.fd >= 0 && SizeOfDescriptor(h.fd, bytes)) h.bytes = bytes;
  return h.bytes;
}

u16 CKPlatformBase::ReadSectors(u8 number, u64 first, u32 count, void *buffer, u32 bytesPerSector) {
  if (bytesPerSector == 0) return kErrNotReady;
  if (u16 error = OpenDevice(number, false)) return error;
  // An empty drive (or an empty disk file) holds no medium.
  if (DeviceBytes(number) == 0 && Remeasure(number) == 0) return kErrNotReady;
  return TransferAt(Descriptor(number), false, first, count, buffer, bytesPerSector, DeviceBytes(number));
}

u16 CKPlatformBase::WriteSectors(u8 number, u64 first, u32 count, const void *buffer, u32 bytesPerSector) {
  if (bytesPerSector == 0) return kErrNotReady;
  const bool batched = handles_[number].deferDepth != 0;
  // Outside a batch the check runs before each write, even when the device is already open for
  // writing, since OpenDevice then returns without checking.
  if (!batched || !handles_[number].batchChecked) {
    std::string reason;
    if (u16 error = CheckWriteAllowed(number, reason)) return WriteFailed(number, error, 0, reason);
  }
  if (u16 error = OpenDevice(number, true)) return error;
  if (batched) handles_[number].batchChecked = true;
  if (DeviceBytes(number) == 0 && Remeasure(number) == 0)
    return WriteFailed(number, kErrNotReady, 0, "the device holds no medium");
  const u64 end = DeviceBytes(number) / bytesPerSector;
  // Subtracting instead of adding first and count avoids overflow. With 1000 sectors on the
  // device, first 990 leaves room for 10, so a count of 20 is refused.
  if (first >= end || count > end - first)
    return WriteFailed(number, kErrUnknown, 0, "the sectors lie past the end of the device");
  // With errno cleared, a transfer that ends early without a system error leaves 0, which selects
  // the "stopped short" text below.
  errno = 0;
  u16 error = TransferAt(Descriptor(number), true, first, count, const_cast<void *>(buffer), bytesPerSector,
                         DeviceBytes(number));
  int systemError = errno;
  if (error == kErrSuccess && batched) {
    handles_[number].syncPending = true;
  } else if (error == kErrSuccess && fdatasync(Descriptor(number)) != 0) {
    systemError = errno;
    error = Win32FromErrno(systemError);
  }
  if (error != kErrSuccess)
    return WriteFailed(number, error, systemError, systemError ? std::string() : "the write stopped short");
  // Success removes the text of an earlier failure, so LastWriteFailure speaks of the latest
  // attempt.
  writeFailures_[number].clear();
  return error;
}

namespace {

// The part of [first, first + count) sectors that lies on the device, in bytes; false
// when none does.
bool ByteWindow(u64 first, u64 count, u32 bytesPerSector, u64 deviceBytes, u64 &offset, u64 &length) {
  if (bytesPerSector == 0 || count == 0 || first >= deviceBytes / bytesPerSector) return false;
  offset = first * bytesPerSector;
  u64 room = deviceBytes - offset;
  // Dividing the room avoids overflow for a huge count. On a 10,000-byte device with 4096-byte
  // sectors, first 1 leaves 5904 bytes: count 1 gives 4096, and count 2 gives all 5904, partial
  // tail included.
  length = count > room / bytesPerSector ? room : count * bytesPerSector;
  return length != 0;
}

}  // namespace

// Purely a hint: an unopenable device or a range off its end is passed over silently.
void CKPlatformBase::ReadAhead(u8 number, u64 first, u64 count, u32 bytesPerSector) {
  if (OpenDevice(number, false) != kErrSuccess) return;
  u64 offset = 0, length = 0;
  if (ByteWindow(first, count, bytesPerSector, DeviceBytes(number), offset, length))
    AdviseWillNeed(Descriptor(number), offset, length);
}

// Returns -1 when there is nothing to measure, which keeps that case apart from a real 0 percent.
int CKPlatformBase::ResidentPercent(u8 number, u64 first, u64 count, u32 bytesPerSector) {
  if (OpenDevice(number, false) != kErrSuccess) return -1;
  u64 offset = 0, length = 0;
  if (!ByteWindow(first, count, bytesPerSector, DeviceBytes(number), offset, length)) return -1;
  return ResidentPercentOf(Descriptor(number), offset, length);
}

sVolumeMatch CKPlatformBase::FindVolume(u8 deviceNumber, u64 start, u32 bytesPerSector) {
  sVolumeMatch match;
  for (u32 i = 0; i < volumes_.size(); ++i) {
    const sDriveInformation &v = volumes_[i];
    // Device number 255 matches no volume, even if a table entry carries the same number.
    if (!v.inUse || v.deviceNumber != deviceNumber || deviceNumber == 255) continue;
    // Compare in bytes: the volume table counts in the disk's own sectors.
    if (SameByteOffset(v.start, v.bytesPerSector, start, bytesPerSector)) {
      match.found = true;
      match.volumeIndex = i;
      match.path = v.path;
      return match;
    }
  }
  return match;
}

// Takes the exclusive lock with up to 50 tries 100 ms apart, about five seconds in all, before
// giving up with kErrBusy. A repeated call returns at once because tableLocked is already set, so
// locks do not nest and one EndTableWrite releases them.
u16 CKPlatformBase::BeginTableWrite(u8 number) {
  // Open for writing before locking: the lock belongs to the descriptor that writes.
  std::string reason;
  if (u16 error = CheckWriteAllowed(number, reason)) return WriteFailed(number, error, 0, reason);
  if (u16 error = OpenDevice(number, true)) return error;
  Handle &h = handles_[number];
  if (h.tableLocked) return kErrSuccess;
  // udev only probes a disk it can lock shared; another instance holds it exclusive. A
  // short wait covers a probe in progress; longer means someone else is writing.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (flock(h.fd, LOCK_EX | LOCK_NB) == 0) {
      h.tableLocked = true;
      return kErrSuccess;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return WriteFailed(number, Win32FromErrno(errno), errno);
    usleep(100000);
  }
  return WriteFailed(number, kErrBusy, 0, "another program holds the disk's partition table lock");
}

void CKPlatformBase::EndTableWrite(u8 number) {
  Handle &h = handles_[number];
  if (h.fd >= 0 && h.tableLocked) flock(h.fd, LOCK_UN);
  h.tableLocked = false;
}

bool CKPlatformBase::LockVolume(u32 volumeIndex) {
  if (volumeIndex >= volumes_.size()) return false;
  // New slots get -1, as 0 is a valid descriptor. Slots go by index, so a held lock belongs to
  // whatever volume had that index when it was taken.
  if (volumeLocks_.size() < volumes_.size()) volumeLocks_.resize(volumes_.size(), -1);
  if (volumeLocks_[volumeIndex] >= 0) return true;
  // A mounted file system holds its device exclusively, so an exclusive open (which
  // reads nothing and writes nothing) fails exactly while someone else uses the volume.
  int fd = open(volumes_[volumeIndex].source.c_str(), O_RDONLY | O_CLOEXEC | O_EXCL);
  if (fd < 0) return false;
  // The exclusive claim lasts only as long as this descriptor stays open, so it is stored until
  // UnlockVolume or the destructor closes it.
  volumeLocks_[volumeIndex] = fd;
  return true;
}

bool CKPlatformBase::UnlockVolume(u32 volumeIndex) {
  if (volumeIndex >= volumeLocks_.size() || volumeLocks_[volumeIndex] < 0) return false;
  close(volumeLocks_[volumeIndex]);
  volumeLocks_[volumeIndex] = -1;
  return true;
}

bool CKPlatformBase::DismountVolume(u32 volumeIndex) {
  // A volume in the table is mounted; unmounting the user's file systems is left to him.
  return volumeIndex < volumes_.size() && volumes_[volumeIndex].dismounted;
}

// Letters cannot be assigned here: asking for none succeeds trivially, and a real letter is
// refused.
u16 CKPlatformBase::AssignLetter(u8, u64, u8 letter) { return letter == kNoLetter ? kErrSuccess : kErrInvalidFunction; }

u16 CKPlatformBase::ReleaseLetter(u8 letter) { return letter == kNoLetter ? kErrSuccess : kErrInvalidFunction; }
