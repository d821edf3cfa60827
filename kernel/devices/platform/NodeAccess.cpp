#include "kernel/devices/platform/NodeAccess.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "kernel/devices/platform/LinuxPlatform.h"

bool UnderTestSuite() { return std::getenv("TARNWELL_TEST") != nullptr; }

namespace {

bool IsDeviceMode(mode_t mode) { return S_ISBLK(mode) || S_ISCHR(mode); }

bool BelowDev(const std::string &path) {
  char resolved[PATH_MAX];
  std::string real = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  return real == "/dev" || real.rfind("/dev/", 0) == 0;
}

}  // namespace

bool IsDeviceNode(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && IsDeviceMode(st.st_mode)) return true;
  return BelowDev(path);
}

namespace {

// A recovery tool reads where it chooses: read-ahead would only drag neighbouring (maybe
// unreadable) sectors into every request.
void NoReadAhead(int fd) { posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM); }

}  // namespace

int OpenForReading(const std::string &path, bool noBlock, u16 &error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (noBlock ? O_NONBLOCK : 0));
  error = fd < 0 ? Win32FromErrno(errno) : u16(kErrSuccess);
  if (fd >= 0) NoReadAhead(fd);
  return fd;
}

int OpenForWriting(const std::string &path, u16 &error) {
  const bool guarded = UnderTestSuite();
  if (guarded && IsDeviceNode(path)) {
    error = kErrAccessDenied;
    return -1;
  }
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = Win32FromErrno(errno);
    return -1;
  }
  // The path may have been swapped for a device between the check and the open.
  struct stat st {};
  if (guarded && (fstat(fd, &st) != 0 || IsDeviceMode(st.st_mode))) {
    close(fd);
    error = kErrAccessDenied;
    return -1;
  }
  NoReadAhead(fd);
  error = kErrSuccess;
  return fd;
}

bool SizeOfDescriptor(int fd, u64 &bytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    bytes = st.st_size < 0 ? 0 : u64(st.st_size);
    return true;
  }
  if (S_ISBLK(st.st_mode)) {
    uint64_t size = 0;
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) return false;
    bytes = size;
    return true;
  }
  return false;
}

sDiskNode ProbeDiskNode(const std::string &path) {
  sDiskNode node;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return node;
  if (S_ISREG(st.st_mode)) {
    node.kind = sDiskNode::eKind::file;
    return node;
  }
  if (!S_ISBLK(st.st_mode)) {
    node.kind = sDiskNode::eKind::other;
    return node;
  }
  node.kind = sDiskNode::eKind::block;
  node.major = major(st.st_rdev);
  node.minor = minor(st.st_rdev);
  int fd = OpenForReading(path, false, node.openError);
  int size = 0;
  if (fd >= 0 && ioctl(fd, BLKSSZGET, &size) == 0 && size > 0) node.sectorSize = u32(size);
  if (fd >= 0) close(fd);
  return node;
}

u16 TransferAt(int fd, bool write, u64 first, u32 count, void *buffer, u32 bytesPerSector, u64 deviceBytes) {
  if (bytesPerSector == 0) return kErrNotReady;
  if (count == 0 || buffer == nullptr) return kErrUnknown;
  if (fd < 0) return kErrInvalidHandle;
  const u64 length = u64(count) * bytesPerSector;
  if (first > (u64(INT64_MAX) - length) / bytesPerSector) return kErrUnknown;  // the position cannot be reached
  const u64 offset = first * bytesPerSector;
  u64 inside = offset >= deviceBytes ? 0 : deviceBytes - offset;
  if (inside > length) inside = length;
  if (write && inside < length) return kErrUnknown;

  u8 *bytes = static_cast<u8 *>(buffer);
  u64 done = 0;
  while (done < inside) {
    size_t chunk = size_t(inside - done);
    ssize_t n = write ? pwrite(fd, bytes + done, chunk, off_t(offset + done))
                      : pread(fd, bytes + done, chunk, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Win32FromErrno(errno);
    }
    if (n == 0) break;
    done += u64(n);
  }
  return done == length ? kErrSuccess : kErrUnknown;
}

void AdviseWillNeed(int fd, u64 offset, u64 length) {
  if (fd < 0 || length == 0 || offset > u64(INT64_MAX) - length) return;
  // The system answers the hint by looking up every page of the window, which for pages
  // already in memory (and come in one by one) costs a sixth of copying them out. When
  // the window's first and last pages are held, the rest almost always is: those windows
  // are read as they stand.
  if (ResidentPercentOf(fd, offset, 1) == 100 && ResidentPercentOf(fd, offset + length - 1, 1) == 100) return;
  (void)posix_fadvise(fd, off_t(offset), off_t(length), POSIX_FADV_WILLNEED);
}

int ResidentPercentOf(int fd, u64 offset, u64 length) {
  const long page = sysconf(_SC_PAGESIZE);
  if (fd < 0 || length == 0 || page <= 0 || offset > u64(INT64_MAX) - length) return -1;
  const u64 first = offset / u64(page) * u64(page);
  const u64 bytes = offset + length - first;
  const u64 pages = (bytes + u64(page) - 1) / u64(page);
  if (pages > (u64(1) << 20)) return -1;  // windows this large are not asked for
  // A mapping is only looked at, never touched: no page is read and no fault can come.
  void *map = mmap(nullptr, size_t(bytes), PROT_READ, MAP_SHARED, fd, off_t(first));
  if (map == MAP_FAILED) return -1;
  std::vector<unsigned char> state(static_cast<size_t>(pages));
  int result = -1;
  if (mincore(map, size_t(bytes), state.data()) == 0) {
    u64 resident = 0;
    for (unsigned char s : state) resident += s & 1;
    result = int(resident * 100 / pages);
  }
  munmap(map, size_t(bytes));
  return result;
}
