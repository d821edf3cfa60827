#include "kernel/filesystems/system/CKHandleXXX.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/core/KernelFiles.h"

CKHandleXXX::~CKHandleXXX() {
  if (fd_ >= 0) close(fd_);
}

u16 CKHandleXXX::Read(u64 offset, u32 count, void *buffer) {
  if (offset > size_ || count > size_ - offset) return kErrHandleEof;
  if (fd_ < 0) {
    // Never through a link, and never blocking on a pipe put where the file was.
    const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Win32FromErrno(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return kErrAccessDenied;
    }
    fd_ = fd;
  }
  u8 *out = static_cast<u8 *>(buffer);
  u32 done = 0;
  while (done < count) {
    const ssize_t n = pread(fd_, out + done, count - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::memset(out + done, 0, count - done);
      return Win32FromErrno(errno);
    }
    if (n == 0) {
      // The file became shorter since it was listed.
      std::memset(out + done, 0, count - done);
      return kErrHandleEof;
    }
    done += u32(n);
  }
  return kErrSuccess;
}
